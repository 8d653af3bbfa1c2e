#!/usr/bin/env bash
# Builds the Windows side of platform/ and its tests with mingw-w64 and runs
# them under Wine, from scratch: a fresh build folder and Wine prefix in a temp
# folder, removed afterwards. Headless: no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each test program may run this long before CTest ends it.
test_time_limit=120
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

work=$(mktemp -d)
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No .NET or HTML engine: their installers would ask for a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

server_started=0
cleanup() {
    if [ "$server_started" -eq 1 ]; then
        wineserver -k 2>/dev/null || true
        timeout 30 wineserver -w 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cmake -S cmake/windows -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$work/build" --parallel "$jobs"

echo "Creating the Wine prefix"
mkdir -p "$WINEPREFIX"
server_started=1
# One server for the prefix and every test program, instead of one started
# and stopped for each.
wineserver -p
timeout 300 wineboot --init

set +e
ctest --test-dir "$work/build" --output-on-failure --parallel "$jobs" --timeout "$test_time_limit" --no-tests=error \
    | tee "$work/ctest.log"
status=${PIPESTATUS[0]}
set -e
if ! grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$work/ctest.log"; then
    echo "The Windows tests did not all run and pass" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
