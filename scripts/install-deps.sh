#!/usr/bin/env bash
# Installs what Orvane needs to build, run and test on Debian.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-mysql qt6-qpa-plugins
  libudev-dev libcurl4-openssl-dev libgif-dev libsqlite3-dev
  libgtest-dev libgmock-dev
  fonts-liberation
  python3 python3-pyftpdlib mariadb-server
  iproute2 util-linux procps
  dpkg-dev file desktop-file-utils lintian
  xvfb x11-apps x11-utils imagemagick jwm
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
