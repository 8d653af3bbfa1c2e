#!/usr/bin/env bash
# Starts the client under Xvfb, checks that it shows its main window, and saves
# pictures of the main window, with sample rows at the start and the smallest
# size, and of an info, an error and a question dialog, in the light and the
# dark scheme, into a folder (build/screenshots by default).
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(realpath -m "${1:-build/screenshots}")
scripts/install-deps.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build --parallel 4 --target ZEMClient zem_screenshot_helper >/dev/null
mkdir -p "$out/dark"

export QT_QPA_PLATFORM=xcb
# Pictures, not a leak check: a sanitizer build would report what the X11 and D-Bus libraries keep.
export ASAN_OPTIONS=detect_leaks=0
xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24" bash -euo pipefail -c '
    out=$1
    build/bin/ZEMClient & client=$!
    window=""
    for _ in $(seq 100); do
        window=$(xwininfo -root -tree | grep -F "\"YEM 客户端\"" | awk "{print \$1}" | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "build/bin/ZEMClient showed no main window" >&2
        kill "$client"
        exit 1
    fi
    sleep 1
    import -window "$window" "$out/client.png"
    echo "saved $out/client.png (build/bin/ZEMClient as it starts)"
    kill "$client"
    wait "$client" || true
    build/tests/views/main/zem_screenshot_helper "$out" light
    build/tests/views/main/zem_screenshot_helper "$out/dark" dark
' screenshot "$out"
