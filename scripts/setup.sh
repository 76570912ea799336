#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build and the tests need.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache mold make pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libzstd-dev libssl-dev libfast-float-dev pigz zstd rapidjson-dev libjsoncpp-dev
  lldb lua5.4 liblua5.4-dev luajit time
  python3-libtorrent transmission-cli mktorrent jq libtorrent-rasterbar-dev
  clang
  libpcre3-dev libpcre2-dev pcregrep
  libcurl4-openssl-dev libc-ares-dev nginx dnsmasq-base curl openssl
  libzip-dev zip unzip xxd aria2 transmission-daemon rsync util-linux desktop-file-utils
  libgumbo-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth dbus dbus-x11 imagemagick xdotool trayer python3-gi gir1.2-webkit2-4.1 desktop-file-utils
  librsvg2-common
  python3-html5lib python3-soupsieve python3-lxml python3-cssselect
  python3-bs4
  tzdata libcivetweb-dev
  libx11-dev libxrandr-dev x11-utils
  strace iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
