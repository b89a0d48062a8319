#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kestrino need, and the page's
# npm packages. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential
  ca-certificates
  clang
  cmake
  ffmpeg
  fonts-wqy-microhei
  git
  imagemagick
  img2pdf  # the baseline of bench/export_pdf_bench
  libbenchmark-dev
  libbrotli-dev
  libclang-rt-14-dev
  libcurl4-openssl-dev
  libdeflate-dev
  libepoxy-dev
  libfmt-dev
  libgif-dev
  libgmock-dev
  libgtest-dev
  libgtk-4-dev
  libharfbuzz-dev
  libicu-dev
  libjpeg62-turbo-dev
  libmpv-dev
  libopenexr-dev
  libpng-dev
  libqoi-dev
  libsodium-dev
  libspng-dev
  libsquish-dev
  libssl-dev
  libtiff-dev
  libturbojpeg0-dev
  libwebkitgtk-6.0-dev
  libwebp-dev
  libx11-dev
  ninja-build
  nlohmann-json3-dev
  nodejs
  npm
  openssl
  pkg-config
  poppler-utils
  python3
  qpdf
  webkit2gtk-driver
  x11-utils
  xauth
  xdotool
  xvfb
  zlib1g-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# node and npm may come from outside Debian on a developer's machine; a working node is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f "$top/web/package-lock.json" ]]; then
  (cd "$top/web" && npm ci --no-audit --no-fund --loglevel=error)
fi
