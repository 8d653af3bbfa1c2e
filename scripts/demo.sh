#!/usr/bin/env bash
# Shows the client at work without a real service: starts the test service on
# 127.0.0.1:8266 over a small demo tree with a fresh key, points the built
# client at it through ZEMClient.settings.json beside the executable, and
# starts the client. The stand-in mod loader goes into the client's pml folder,
# so "启动PML并安装Mod" connects to it and its report reaches the run log. The
# service stops when the client exits, and a settings file or pml folder that
# was there before is put back.
#
#   scripts/demo.sh           the client on the desktop, for trying it by hand
#   scripts/demo.sh --check   the client under Xvfb: presses "启动PML并安装Mod",
#                             waits until the loader has been sent the game folder
#                             and saves a picture of the window with the loader's
#                             report in the log (build/screenshots/demo-mod-loader.png)
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
[ "${1:-}" = "--check" ] && check=true

port=8266
scripts/install-deps.sh
command -v openssl >/dev/null || { echo "demo: openssl is needed for a fresh key" >&2; exit 1; }
# The test service is built with the tests.
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DZEM_BUILD_TESTS=ON >/dev/null
cmake --build build --target ZEMClient zem-test-service zem-standin-modloader >/dev/null

demo=$(mktemp -d)
settings=build/bin/ZEMClient.settings.json
pml=build/bin/pml
service=""
restore() {
    if [ -n "$service" ]; then
        kill "$service" 2>/dev/null || true
        wait "$service" 2>/dev/null || true
    fi
    if [ -f "$demo/settings.before" ]; then
        mv "$demo/settings.before" "$settings"
    else
        rm -f "$settings"
    fi
    rm -rf "$pml"
    [ -d "$demo/pml.before" ] && mv "$demo/pml.before" "$pml"
    rm -rf "$demo"
}
trap restore EXIT
[ -f "$settings" ] && cp "$settings" "$demo/settings.before"
[ -d "$pml" ] && mv "$pml" "$demo/pml.before"

# The stand-in mod loader: it connects to the client's pipe, reports a patch
# and its completion, and reads what the client sends until the client ends.
# An empty "mods" folder lets a downloaded mod archive install itself there.
mkdir -p "$pml/mods"
cp build/tests/support/zem-standin-modloader "$pml/palewireModLoader.exe"
export ZEM_LOADER_SCRIPT=$'connect\nwrite 正在应用补丁：更快的传送带\\r\\n\nwrite PATCH_COMPLETE\\r\\n\nreadall\n'
export ZEM_LOADER_RECORD="$demo/loader-record.txt"

# The tree the service serves: a mod folder, a mod-loader folder, a few files.
tree="$demo/files"
mod="$demo/archives/更快的传送带"
loader="$demo/archives/palewireModLoader"
mkdir -p "$tree/模组/合集" "$tree/模组加载器" "$mod" "$loader"
printf '{"patches": []}\n' >"$mod/codepatches.json"
printf '传送带速度提高一倍。\n' >"$mod/说明.txt"
printf 'stand-in for the mod loader\n' >"$loader/palewireModLoader.exe"
(cd "$mod" && cmake -E tar cf "$tree/模组/更快的传送带.zip" --format=zip codepatches.json 说明.txt)
(cd "$loader" && cmake -E tar cf "$tree/模组加载器/palewireModLoader-2.3.1.zip" --format=zip palewireModLoader.exe)
printf '第一季模组合集的说明。\n' >"$tree/模组/合集/合集说明.txt"
printf '欢迎使用 ZEM 客户端。\n先在“模组加载器”中下载加载器，再到“模组”中挑选模组。\n' >"$tree/新手指南.txt"
head -c 1536000 /dev/zero >"$tree/示例存档.sav"

announcement=$'【演示公告】\n这是本机上的演示服务，文件列表和公告都来自一个临时文件夹。\n双击文件夹即可进入，双击“返回上一级”回到上一层。'

key=$(openssl rand -base64 32)
build/tests/support/zem-test-service --root "$tree" --key "$key" --port "$port" --notification "$announcement" >"$demo/port" &
service=$!
for _ in $(seq 50); do
    [ -s "$demo/port" ] && break
    kill -0 "$service" 2>/dev/null || { echo "demo: the test service did not start (is port $port in use?)" >&2; exit 1; }
    sleep 0.1
done
[ -s "$demo/port" ] || { echo "demo: the test service did not report its port" >&2; exit 1; }

printf '{"serverUrl": "http://127.0.0.1:%s", "clientKeyBase64": "%s"}\n' "$port" "$key" >"$settings"
# A sanitizer build would report at exit what the system's libraries keep.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
if ! $check; then
    echo "demo: service on http://127.0.0.1:$port over $tree; close the client to stop it"
    build/bin/ZEMClient
    exit 0
fi

mkdir -p build/screenshots
picture=$(realpath -m build/screenshots/demo-mod-loader.png)
export QT_QPA_PLATFORM=xcb
xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24" bash -euo pipefail -c '
    record=$1
    picture=$2
    build/bin/ZEMClient & client=$!
    trap "kill \$client 2>/dev/null || true; wait \$client 2>/dev/null || true" EXIT
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --name "^YEM 客户端\$" 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "demo: the client showed no main window" >&2; exit 1; }
    # At 900 x 600 the button sits at the start of the second row of commands.
    xdotool windowsize --sync "$window" 900 600
    sleep 1
    xdotool mousemove --window "$window" 90 120 click 1
    for _ in $(seq 100); do
        grep -q "^line: _zemcmsg_gamepath " "$record" 2>/dev/null && break
        sleep 0.1
    done
    grep "^line: " "$record" 2>/dev/null | sed "s/^/demo: the loader read /" || true
    grep -q "^line: _zemcmsg_gamepath " "$record" 2>/dev/null || { echo "demo: the loader was not sent the game folder" >&2; exit 1; }
    sleep 1
    import -window "$window" "$picture"
    echo "demo: saved $picture"
' demo "$ZEM_LOADER_RECORD" "$picture"
