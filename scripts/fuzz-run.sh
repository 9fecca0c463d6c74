#!/usr/bin/env bash
# Builds the libFuzzer configuration (clang; every library instrumented, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every fuzz target
# from its seed corpus for a few seconds, several at a time. A target that
# cannot run at all, or fails within its seconds, fails the stage; what it
# found is kept as build/fuzz/findings/<name>-crash-<hash> (or leak-,
# timeout-, oom-), to be rerun with build/fuzz/fuzz/fuzz_<name> <file>.
#
#   bash scripts/fuzz-run.sh                 # every target, 5 s each
#   FUZZ_SECONDS=30 bash scripts/fuzz-run.sh url pem_store
#
# FUZZ_SECONDS (default 5) is each target's run, FUZZ_JOBS (default: the
# cores) how many run at once; names after the options pick targets.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

seconds=${FUZZ_SECONDS:-5}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build/fuzz}

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVPN_LIBFUZZER=ON -DVPN_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ $# -gt 0 ]; then
    names=("$@")
else
    names=()
    for corpus in fuzz/corpus/*/; do
        names+=("$(basename "$corpus")")
    done
fi

findings=$build/findings
mkdir -p "$findings"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: new inputs go into a scratch directory of its own, so the seed
# corpus in the tree is only read.
run_target() {
    local name=$1 target=$build/fuzz/fuzz_$1
    local work=$build/work/$1
    if [ ! -x "$target" ]; then
        echo "fuzz_$name: no such target" >"$build/logs/$name.log"
        return 1
    fi
    rm -rf "$work" && mkdir -p "$work"
    "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/$name-" "$work" "fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
}
export -f run_target
export build seconds findings

rm -rf "$build/logs" && mkdir -p "$build/logs"
start=$(date +%s)
failed=()
# xargs ends with status 123 when a run failed: each failure is read from its
# log instead, so that every target runs.
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {} || touch "$build/logs/{}.failed"' || true
for name in "${names[@]}"; do
    if [ -e "$build/logs/$name.failed" ]; then
        failed+=("$name")
        echo "---- fuzz_$name failed:"
        tail -n 40 "$build/logs/$name.log"
    fi
done
echo "fuzzed ${#names[@]} targets for ${seconds} s each in $(( $(date +%s) - start )) s, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
