#!/usr/bin/env bash
# Compiles every product source file for Windows with mingw-w64, without
# linking. No Qt for Windows is packaged here, but Qt's headers are the same on
# every system apart from the build's configuration and the mkspec, so the
# Debian Qt headers with Qt's win32-g++ mkspec show whether the Windows
# branches of the client build. Moc's output for each header that declares a
# meta-object and the resource scripts are compiled as well. The files come
# from the repository itself, so a new one is checked without touching this
# script. The first file that does not compile stops the check, with the
# compiler's errors.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix
moc=/usr/lib/qt6/libexec/moc
qt=/usr/include/x86_64-linux-gnu/qt6
qt_modules=(Core Gui Widgets Concurrent Svg)
mkspec=/usr/lib/x86_64-linux-gnu/qt6/mkspecs/win32-g++
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# /usr/include itself holds glibc's headers, which would be taken for mingw's,
# so the compiler sees only the folders of the libraries the client uses; curl's
# and OpenSSL's configuration live in the architecture's folder.
libraries=$work/include
mkdir -p "$libraries/common" "$libraries/arch" "$work/generated"
ln -s /usr/include/openssl /usr/include/nlohmann /usr/include/zlib.h /usr/include/zconf.h "$libraries/common/"
ln -s /usr/include/x86_64-linux-gnu/curl /usr/include/x86_64-linux-gnu/openssl "$libraries/arch/"

version=$(sed -n 's/^project(ZEMClient VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake -DSOURCE_DIR="$PWD" -DOUTPUT="$work/generated/BuildInfo.h" -DTEMPLATE="$PWD/cmake/BuildInfo.h.in" \
    -DVERSION="$version" -P cmake/WriteBuildInfo.cmake

# What the CMake build gives every library, with what Qt's package adds for a
# Windows target.
definitions=(QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER UNICODE _UNICODE WIN32 WIN64)
system_includes=("$libraries/common" "$libraries/arch" "$qt" /usr/include/qcoro6 /usr/include/qcoro6/qcoro
    /usr/include/qcoro6/QCoro "$mkspec")
for module in "${qt_modules[@]}"; do
    definitions+=("QT_${module^^}_LIB")
    system_includes+=("$qt/Qt$module")
done

# One argument a line; GCC reads quotes in its response files, moc does not.
quoted() { printf "'%s'\n" "${1//\'/\'\\\'\'}"; }
{
    printf '%s\n' -std=c++20 -Wall -Wextra -Wpedantic -Werror
    for definition in "${definitions[@]}"; do quoted "-D$definition"; done
    quoted "-I$PWD"
    quoted "-I$work/generated"
    for folder in "${system_includes[@]}"; do
        echo -isystem
        quoted "$folder"
    done
} >"$work/compile.rsp"
# Moc reads the same conditions as the compiler, mingw's own macros included.
"$compiler" -std=c++20 -dM -E -x c++ /dev/null >"$work/moc_predefs.h"
{
    for definition in "${definitions[@]}"; do echo "-D$definition"; done
    for folder in "$PWD" "$work/generated" "${system_includes[@]}"; do echo "-I$folder"; done
    echo --include
    echo "$work/moc_predefs.h"
} >"$work/moc.rsp"

product_folders=(app service steam modloader text views)
mapfile -d '' qt_sources < <(git ls-files -z --cached --others --exclude-standard -- "${product_folders[@]/%//*.cpp}")
mapfile -d '' platform_sources < <(git ls-files -z --cached --others --exclude-standard -- 'platform/*_win.cpp')
mapfile -d '' resource_scripts < <(git ls-files -z --cached --others --exclude-standard -- "${product_folders[@]/%//*.rc}")
mapfile -d '' headers < <(git ls-files -z --cached --others --exclude-standard -- "${product_folders[@]/%//*.h}" |
    xargs -0 grep -lZE '^\s*Q_(OBJECT|GADGET|NAMESPACE)\b' || true)

ninja_path() {
    local path=${1//\$/\$\$}
    path=${path// /\$ }
    printf '%s' "${path//:/\$:}"
}
shell_word() {
    local word
    printf -v word '%q' "$1"
    printf '%s' "${word//\$/\$\$}"
}

moc_output() { printf '%s' "$work/moc/$(dirname "$1")/moc_$(basename "${1%.h}").cpp"; }

# As the CMake build does, the moc output of one library's headers is compiled
# as one file that includes them all.
declare -A moc_outputs
for header in "${headers[@]}"; do
    folder=$(dirname "$header")
    moc_outputs[$folder]+=" $(ninja_path "$(moc_output "$header")")"
    mkdir -p "$work/moc/$folder"
    echo "#include \"$(moc_output "$header")\"" >>"$work/moc/$folder/mocs_compilation.cpp"
done

# The Qt and QCoro headers that nearly every file reads are parsed once, into a
# precompiled header, which halves the time. A file that leaves out one of
# their includes passes here; the Linux build is the one that notices.
mkdir -p "$work/pch"
printf '#include <QWidget>\n#include <QCoro/QCoroTask>\n' >"$work/pch/Qt.h"
pch=$(ninja_path "$work/pch/Qt.h.gch")

# GCC's front end only: that decides whether the code is C++ for Windows.
# This GCC (12) crashes generating code for one of the coroutines, and the
# build refuses a GCC before 14 for its coroutine code anyway.
{
    echo "builddir = $(ninja_path "$work")"
    echo "rule pch"
    echo "  command = $compiler @$(shell_word "$work/compile.rsp") -x c++-header \$in -o \$out"
    echo "  description = \$in"
    echo "rule cxx"
    echo "  command = $compiler @$(shell_word "$work/compile.rsp") -fsyntax-only \$in && touch \$out"
    echo "  description = \$in"
    echo "rule cxx_qt"
    echo "  command = $compiler @$(shell_word "$work/compile.rsp") -Winvalid-pch -include $(shell_word "$work/pch/Qt.h")" \
        "-fsyntax-only \$in && touch \$out"
    echo "  description = \$in"
    echo "rule rc"
    echo "  command = x86_64-w64-mingw32-windres -O coff \$in -o \$out"
    echo "  description = \$in"
    echo "rule moc"
    echo "  command = $moc @$(shell_word "$work/moc.rsp") -f \$in -o \$out \$in"
    echo "  description = moc \$in"
    echo "build $pch: pch $(ninja_path "$work/pch/Qt.h")"
    for source in "${qt_sources[@]}"; do
        echo "build $(ninja_path "$work/checked/$source"): cxx_qt $(ninja_path "$source") | $pch"
    done
    for source in "${platform_sources[@]}"; do
        echo "build $(ninja_path "$work/checked/$source"): cxx $(ninja_path "$source")"
    done
    for script in "${resource_scripts[@]}"; do
        echo "build $(ninja_path "$work/checked/$script.res"): rc $(ninja_path "$script")"
    done
    for header in "${headers[@]}"; do
        echo "build $(ninja_path "$(moc_output "$header")"): moc $(ninja_path "$header")"
    done
    for folder in "${!moc_outputs[@]}"; do
        echo "build $(ninja_path "$work/checked/moc/$folder"): cxx_qt $(ninja_path "$work/moc/$folder/mocs_compilation.cpp") | $pch${moc_outputs[$folder]}"
    done
} >"$work/build.ninja"

ninja -f "$work/build.ninja" -j "$jobs" --quiet
sources=$((${#qt_sources[@]} + ${#platform_sources[@]}))
echo "Compiled $((sources + ${#headers[@]} + ${#resource_scripts[@]})) files for Windows with mingw-w64, not linked:" \
    "$sources product sources, the moc output of ${#headers[@]} headers, ${#resource_scripts[@]} resource script(s)"
