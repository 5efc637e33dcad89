#!/usr/bin/env bash
# Installs everything Vantrel needs to build, run and test on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest
  zlib1g-dev libpng-dev libfreetype-dev libfontconfig-dev fontconfig
  libpodofo-dev libssl-dev libpolyclipping-dev
  qpdf libqpdf-dev poppler-utils libpoppler-private-dev libcpp-httplib-dev libmicrohttpd-dev libgnutls28-dev
  libreoffice-writer libreoffice-dev
  nats-server libnats-dev
  qt6-base-dev xvfb xauth
  fonts-liberation2 fonts-liberation fonts-crosextra-carlito fonts-crosextra-caladea fonts-dejavu-core
  fonts-droid-fallback fonts-symbola fonts-lohit-deva fonts-tlwg-garuda-ttf fonts-urw-base35
  libharfbuzz-dev libfribidi-dev
  bubblewrap openssl icc-profiles-free python3-pikepdf
  libpdfbox2-java libactivation-java libjaxb-api-java default-jre-headless
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm for the browser tests: Debian's, unless the machine has them already (from
# elsewhere: Debian's npm would not go beside another node).
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ "${#missing[@]}" -eq 0 ]; then
  echo "All packages are installed."
else
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' driver (puppeteer-core, the version tests/browser/package.json names).
browser="$(dirname "$0")/../tests/browser"
if [ ! -d "$browser/node_modules/puppeteer-core" ]; then
  echo "Installing the browser tests' puppeteer-core"
  (cd "$browser" && npm install --no-audit --no-fund --silent)
fi
