#!/usr/bin/env bash
# Installs the dependencies, builds Vantrel and shows what it makes of the bundled samples.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
scripts/build.sh release
echo
build/cli/vantrel inspect resources/samples/*
