#!/usr/bin/env bash
# Builds every fuzz target (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 30).
# Corpora grow outside the tree, in $ZEM_FUZZ_WORK (default
# ~/.cache/zemclient-fuzz/<target>); the seeds are the target's own corpus in
# tests/fuzz/corpus/<target> and the conformance files in ../shared/testdata.
# Any finding fails the run and names the input that shows it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
work=${ZEM_FUZZ_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/zemclient-fuzz}
testdata=$(cd .. && pwd)/shared/testdata

scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEM_SANITIZE=ON -DZEM_FUZZ=ON -DZEM_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)"

# The header values of the Content-Disposition table, one seed file each.
header_seeds() {
    local out=$1 id hex
    mkdir -p "$out"
    [ -f "$testdata/content-disposition/tc2231.tsv" ] || return 0
    while IFS=$'\t' read -r id _ _ hex _; do
        case "$id" in '#'* | id | '') continue ;; esac
        printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")" >"$out/$id"
    done <"$testdata/content-disposition/tc2231.tsv"
}

# Extra seed folders for a target, from the conformance material.
shared_seeds() {
    case "$1" in
    json_reply | body_text) echo "$testdata/jsontestsuite/test_parsing" ;;
    vdf | steam_files) find "$testdata/vdf" -mindepth 1 -type d ;;
    archive) find "$testdata/zip-slip" -mindepth 1 -type d ;;
    content_disposition)
        header_seeds "$work/content_disposition/tc2231"
        echo "$work/content_disposition/tc2231"
        ;;
    esac
}

failed=()
printf '%-22s %12s %10s  %s\n' target executions per-second outcome
for binary in build-fuzz/fuzz/fuzz_*; do
    name=${binary##*/fuzz_}
    corpus="$work/$name/corpus"
    findings="$work/$name/findings"
    mkdir -p "$corpus" "$findings"
    seeds=("tests/fuzz/corpus/$name")
    while IFS= read -r folder; do
        [ -d "$folder" ] && seeds+=("$folder")
    done < <(shared_seeds "$name")
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1
        -artifact_prefix="$findings/")
    [ -f "tests/fuzz/dict/$name.dict" ] && options+=(-dict="tests/fuzz/dict/$name.dict")
    log="$work/$name/last-run.log"
    # A run that hangs past its time is a finding too.
    if timeout --kill-after=10 $((seconds + 120)) "$binary" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        outcome=ok
    else
        outcome="FINDING: see $log"
        failed+=("$name")
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    printf '%-22s %12s %10s  %s\n' "$name" "${runs:-0}" "${speed:-0}" "$outcome"
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]}" >&2
    for name in "${failed[@]}"; do
        grep -m 3 -E 'property broken|ERROR|SUMMARY' "$work/$name/last-run.log" >&2 || true
    done
    exit 1
fi
