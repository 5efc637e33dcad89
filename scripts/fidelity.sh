#!/usr/bin/env bash
# Renders every EMF and WMF of the shared corpus with vantrel and scores the pages against
# LibreOffice's own metafile renderer (../shared/tools). Prints one line per picture, worst
# first, and the mean. Usage: scripts/fidelity.sh [OUTDIR]   (default build/fidelity)
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-build/fidelity}"
corpus="${VANTREL_CORPUS:-../shared/corpus}"
tools="$corpus/../tools"
# The measuring tools run on Debian's own Python with its UNO bridge.
need=(python3-uno python3-numpy python3-pil libreoffice-draw poppler-utils)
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
"$tools/fidelity.py" "$out/reference" "$out/ours" --list
