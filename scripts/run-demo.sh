#!/usr/bin/env bash
# Installs the dependencies, builds Vantrel, converts the bundled Word document and shows
# what it makes of the bundled metafile samples.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
scripts/build.sh release
work="$(mktemp -d)"
echo
build/cli/vantrel convert resources/documents/numbered-list.docx -o "$work/numbered-list.pdf" --force
echo
echo "Wrote $work/numbered-list.pdf:"
pdfinfo "$work/numbered-list.pdf" | sed -n '1,/^Page size/p'
echo
echo "Its text begins:"
pdftotext -l 1 "$work/numbered-list.pdf" - | head -12
echo
build/cli/vantrel inspect resources/samples/*
out="$work/samples.pdf"
build/cli/vantrel render resources/samples/* -o "$out" --header "Page ~page NO~" --title "Vantrel samples"
echo
echo "Wrote $out:"
pdfinfo "$out" | sed -n '1,/^Pages/p'
