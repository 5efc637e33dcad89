#!/usr/bin/env bash
# Vantrel's conversion against LibreOffice's own PDF export of the same documents, one warm
# engine, median of three runs each; prints both times side by side.
#   scripts/benchmark.sh [DOCUMENT...]   (default: the .docx files of ../shared/corpus/docx)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-dependencies.sh >/dev/null
bash scripts/build.sh release >/dev/null
if [ "$#" -eq 0 ]; then
  set -- ../shared/corpus/docx/*.docx
fi
exec build/tests/engine_benchmark --runs 3 "$@"
