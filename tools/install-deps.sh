#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and their
# peers and the demo need, when any
# is missing. Runs as root (or through sudo when available).
set -euo pipefail

packages=(
  build-essential libtsan2 cmake ninja-build pkg-config
  qt6-base-dev qt6-declarative-dev libgl-dev
  libminizip-dev zlib1g-dev libsqlite3-dev libssl-dev
  libxcb1-dev libxcb-xtest0-dev xvfb xauth x11-utils fonts-dejavu-core
  libgtest-dev libgmock-dev googletest libbenchmark-dev qt6-l10n-tools gettext
  clang libclang-rt-14-dev clang-format-14
  zip unzip 7zip libarchive-tools
  imagemagick xdotool
  strace
  libsystemd-dev dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
