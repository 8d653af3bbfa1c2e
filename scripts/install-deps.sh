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

# Wine runs the Windows tests headless; its recommended packages (fonts,
# desktop integration, 32-bit parts) are not needed for that.
wine_packages=(wine wine64)

missing_of() {
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$package"
        fi
    done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_wine < <(missing_of "${wine_packages[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_wine[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]} ${missing_wine[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ ${#missing_wine[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing_wine[@]}" >/dev/null
fi
