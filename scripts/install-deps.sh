#!/usr/bin/env bash
# Installs every Debian package that building, testing and screenshots need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
    build-essential clang-16 libclang-rt-16-dev cmake ninja-build git pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qcoro-qt6-dev
    libssl-dev zlib1g-dev libzip-dev libcurl4-openssl-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev googletest
    libcpp-httplib-dev curl openssl zip unzip
    g++-mingw-w64-x86-64-posix
    xvfb x11-utils imagemagick fonts-wqy-microhei fonts-inter
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
