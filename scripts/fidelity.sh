#!/usr/bin/env bash
# Renders every EMF and WMF of the shared corpus with vantrel and scores the pages against
# LibreOffice's own metafile renderer (../shared/tools). Prints one line per picture, worst
# first, and the mean. With --panel, Inkscape's importer renders a second reference too and
# each picture scores the better of the two (no reference is always right; Inkscape draws
# a dual EMF+ picture from its GDI records, which GDI+ itself wrote).
# Usage: scripts/fidelity.sh [--panel] [OUTDIR]   (default build/fidelity)
set -euo pipefail
cd "$(dirname "$0")/.."

panel=0
if [ "${1:-}" = --panel ]; then panel=1; shift; fi
out="${1:-build/fidelity}"
corpus="${VANTREL_CORPUS:-../shared/corpus}"
tools="$corpus/../tools"
# The measuring tools run on Debian's own Python with its UNO bridge.
need=(python3-uno python3-numpy python3-pil libreoffice-draw poppler-utils)
[ "$panel" = 1 ] && need+=(inkscape)
missing=()
for p in "${need[@]}"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p"); done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ -x build/cli/vantrel ] || scripts/build.sh release

mkdir -p "$out/reference" "$out/ours"
files=("$corpus"/emf/*.emf "$corpus"/wmf/*.wmf)
[ -n "$(ls -A "$out/reference" 2>/dev/null)" ] || "$tools/lo-reference.py" "$out/reference" "${files[@]}" >/dev/null
for f in "${files[@]}"; do
  n="$(basename "${f%.*}")"
  build/cli/vantrel render "$f" -o "$out/ours/$n.pdf" --force -q || echo "$n: not rendered" >&2
done
if [ "$panel" = 0 ]; then
  "$tools/fidelity.py" "$out/reference" "$out/ours" --list
  exit 0
fi
mkdir -p "$out/inkscape"
[ -n "$(ls -A "$out/inkscape" 2>/dev/null)" ] || "$tools/ink-reference.sh" "$out/inkscape" "${files[@]}" >/dev/null
"$tools/fidelity.py" "$out/reference" "$out/ours" --list > "$out/libreoffice.txt"
"$tools/fidelity.py" "$out/inkscape" "$out/ours" --list > "$out/inkscape.txt"
# name, LibreOffice's score, Inkscape's, the better: worst first, then the means.
awk 'FNR == 1 { file++ } NF == 3 && $1 ~ /^[0-9.]+$/ { score[file, $3] = $1; names[$3] = 1 }
     END {
       for (n in names) {
         lo = ((1, n) in score) ? score[1, n] : -1; ink = ((2, n) in score) ? score[2, n] : -1
         best = lo > ink ? lo : ink; total += best; count++
         printf "%.3f  %-48s libreoffice %s  inkscape %s\n", best, n, lo < 0 ? "-" : lo, ink < 0 ? "-" : ink
       }
       printf "%d files: panel ink F1 mean %.3f\n", count, total / count > "/dev/stderr"
     }' "$out/libreoffice.txt" "$out/inkscape.txt" | sort -n
