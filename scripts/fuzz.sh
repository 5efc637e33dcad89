#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a while, seeded from
# the shared corpus and the bundled samples. Inputs that make a target fail are copied to
# tests/fuzz-regressions/TARGET/, which the test suite replays.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]      (default 300 s, targets load play capture job layout)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-300}"
shift || true
targets=("$@")
[ "${#targets[@]}" -eq 0 ] && targets=(load play capture job layout)

scripts/install-dependencies.sh
# libFuzzer comes with clang and its runtime libraries.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/%/_fuzzer}"

corpus="${VANTREL_CORPUS:-../shared/corpus}"
for target in "${targets[@]}"; do
  work="build-fuzz/corpus-$target"
  mkdir -p "$work" "build-fuzz/crashes-$target"
  rm -f "build-fuzz/crashes-$target"/*  # earlier findings are kept in tests/ already
  # Seeds: every metafile we have for the metafile targets (our own recorded pages with
  # their font programs, actual text and compressed colours among them), the kept PDFs for
  # capture and layout, the kept job messages for job.
  if [ "$target" = capture ] || [ "$target" = job ] || [ "$target" = layout ]; then
    cp -n tests/fuzz-regressions/"$target"/* "$work/" 2>/dev/null || true
  else
    cp -n tests/fuzz-regressions/play/* "$work/" 2>/dev/null || true
    find resources/samples "$corpus" -type f \( -iname '*.emf' -o -iname '*.wmf' -o -iname '*.gz' \
         -o -iname '*.emz' -o -iname '*.wmz' \) -exec cp -n {} "$work/" \; 2>/dev/null || true
  fi
  # Playing is costlier than loading: smaller inputs keep it at hundreds of runs a second.
  max_len=262144
  [ "$target" = play ] && max_len=65536
  echo "== $target: $seconds s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    "build-fuzz/fuzz/${target}_fuzzer" "$work" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
      -rss_limit_mb=4096 -artifact_prefix="build-fuzz/crashes-$target/" -print_final_stats=1 \
      2>&1 | tee "build-fuzz/$target.log" | grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|ERROR|SUMMARY' || true
  for crash in build-fuzz/crashes-"$target"/*; do
    [ -f "$crash" ] || continue
    cp "$crash" "tests/fuzz-regressions/$target/"
    echo "failing input kept: tests/fuzz-regressions/$target/$(basename "$crash")"
  done
done
