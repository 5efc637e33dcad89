#!/usr/bin/env bash
# Times `vantrel render` of this build against another vantrel binary (an earlier build, to
# see that a change did not make drawing slower), side by side in one run: every corpus
# metafile into one PDF, and each metafile into a PDF of its own; median of five runs each.
#   scripts/compare-render.sh OTHER_VANTREL [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
other="$1"
runs="${2:-5}"
ours=build/cli/vantrel
[ -x "$ours" ] || { echo "build first: scripts/build.sh" >&2; exit 2; }
mapfile -t files < <(find ../shared/corpus/emf ../shared/corpus/wmf -type f -not -path '*/malformed/*' \( -name '*.emf' -o -name '*.wmf' \) | sort)
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_one() {  # binary, mode
  local start end
  start=$(date +%s.%N)
  if [ "$2" = together ]; then
    "$1" render -q --force "${files[@]}" -o "$out/all.pdf" 2>/dev/null || true
  else
    for f in "${files[@]}"; do "$1" render -q --force "$f" -o "$out/one.pdf" 2>/dev/null || true; done
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}

printf '%-34s %10s %10s\n' "${#files[@]} metafiles, median of $runs" "this build" "other"
for mode in together each; do
  a=(); b=()
  for _ in $(seq "$runs"); do
    a+=("$(time_one "$ours" "$mode")")
    b+=("$(time_one "$other" "$mode")")
  done
  printf '%-34s %9.2fs %9.2fs\n' "render, $mode" "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)"
done
