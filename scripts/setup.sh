#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-charts-dev
  libqt6opengl6-dev libgl-dev
  libmodbus-dev mbpoll
  # The history store: Qt SQL's drivers, and the server its tests start on loopback.
  libqt6sql6-sqlite libqt6sql6-psql postgresql
  # The heat statement: workbooks, a font with Cyrillic to embed in its PDF, and the
  # tools its tests read a PDF and a workbook back with.
  libxlsxwriter-dev fonts-dejavu-core poppler-utils unzip
  socat xvfb xauth
  clang libclang-rt-dev
  fonts-wine qt6-translations-l10n
  # lrelease, for the Russian help texts.
  qt6-l10n-tools
  # The Debian package and the check of an installed copy; with libfile-mimeinfo-perl
  # xdg-mime tells a file's type from the MIME database, not from its content alone.
  dpkg-dev desktop-file-utils xdg-utils shared-mime-info libfile-mimeinfo-perl
  libglib2.0-bin libxml2-utils man-db groff-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run (the Windows setup in a second shell) holds the lock for a while; wait for it.
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
