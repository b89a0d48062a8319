#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kestrino need, and the page's
# npm packages (with a Node new enough for them). Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential
  ca-certificates
  clang
  cmake
  ffmpeg
  fonts-noto-cjk
  fonts-noto-core
  fonts-wqy-microhei
  git
  imagemagick
  img2pdf  # the baseline of bench/export_pdf_bench
  libbenchmark-dev
  libavcodec-dev  # libavformat's packets (frame times)
  libavformat-dev  # frame times from the container
  libavutil-dev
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
  libre2-dev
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

# One dpkg-query for the whole list keeps a run with nothing missing quick.
declare -A installed=()
while read -r status package; do
  [[ $status == ii ]] && installed[$package]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -n ${installed[$package]-} ]] || missing+=("$package")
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

# A Node new enough for the page's toolchain (installed into .tools/node when the one on PATH is
# older), and the page's npm packages when its lock file changed.
source "$(dirname "$0")/page-tools.sh"
use_supported_node
install_page_packages
