#!/usr/bin/env bash
# Compiles the Windows side of platform/ with mingw-w64 (posix threads), so that
# code which only runs on Windows is at least built on every change.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for source in platform/*_win.cpp; do
    "$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -I. -c "$source" -o "$out/$(basename "$source").o"
done
echo "platform/ compiles for Windows: $(ls platform/*_win.cpp | wc -l) files"
