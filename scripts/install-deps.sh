#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test, then the front end's npm
# packages. Safe to run again: apt-get and npm ci only do what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev nlohmann-json3-dev libsimdjson-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev
  libsodium-dev zlib1g-dev libbrotli-dev libpcre2-dev libfmt-dev libexpected-dev libcpp-httplib-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libx11-dev
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-tur tesseract-ocr-rus
  xvfb xauth dbus-x11 gnome-keyring at-spi2-core
  chromium fonts-dejavu-core
  openssl minisign
)
# Packages a later change needs are listed in this file, one a line, so they install with the rest.
if [ -f "$here/scripts/packages.txt" ]; then
  while read -r p; do
    p="${p%%#*}"; p="$(echo "$p" | xargs)"
    [ -n "$p" ] && packages+=("$p")
  done < "$here/scripts/packages.txt"
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/web/package-lock.json" ]; then
  (cd "$here/web" && npm ci --no-audit --no-fund --prefer-offline)
elif [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm install --no-audit --no-fund --prefer-offline)
fi
