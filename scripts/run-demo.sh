#!/usr/bin/env bash
# Installs the dependencies, builds Vantrel and shows what it makes of the bundled samples.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
scripts/build.sh release
echo
build/cli/vantrel inspect resources/samples/*
out="$(mktemp -d)/samples.pdf"
build/cli/vantrel render resources/samples/* -o "$out" --header "Page ~page NO~" --title "Vantrel samples"
echo
echo "Wrote $out:"
pdfinfo "$out" | sed -n '1,/^Pages/p'
