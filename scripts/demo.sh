#!/usr/bin/env bash
# Shows the client at work without a real service: starts the test service on
# 127.0.0.1:8266 over a small demo tree with a fresh key, points the built
# client at it through ZEMClient.settings.json beside the executable, and
# starts the client. The service stops when the client exits, and a settings
# file that was there before is put back.
set -euo pipefail
cd "$(dirname "$0")/.."

port=8266
scripts/install-deps.sh
command -v openssl >/dev/null || { echo "demo: openssl is needed for a fresh key" >&2; exit 1; }
# The test service is built with the tests.
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DZEM_BUILD_TESTS=ON >/dev/null
cmake --build build --target ZEMClient zem-test-service >/dev/null

demo=$(mktemp -d)
settings=build/bin/ZEMClient.settings.json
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
    rm -rf "$demo"
}
trap restore EXIT
[ -f "$settings" ] && cp "$settings" "$demo/settings.before"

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
echo "demo: service on http://127.0.0.1:$port over $tree; close the client to stop it"
# A sanitizer build would report at exit what the system's libraries keep.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} build/bin/ZEMClient
