#!/usr/bin/env bash
# Installs the dependencies, then builds and runs the whole test suite twice: in the
# normal build and in the sanitizer build (ASan + UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh

jobs="$(nproc)"
for mode in release sanitize; do
  echo "== $mode build"
  scripts/build.sh "$mode"
  dir=build; [ "$mode" = sanitize ] && dir=build-sanitize
  if [ "$mode" = release ]; then
    echo "== folder layers"
    python3 scripts/check-layers.py "$dir"
  fi
  echo "== $mode tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
