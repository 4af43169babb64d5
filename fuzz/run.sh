#!/usr/bin/env bash
# Builds the kernel and batch fuzzers with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer), replays the committed
# regression inputs, then fuzzes for a bounded time (two thirds of it the
# kernels, one third the batch calls).
#   fuzz/run.sh [--seconds N] [--build-dir DIR] [--jobs N] [--seed N]
# Exits 77 (skipped) when clang or libFuzzer cannot be had.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
seconds=60 build_dir=$source_dir/build/fuzz jobs=1 seed=${VEKNOR_FUZZ_SEED:-1}
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done

find_clang() {
    for candidate in clang++-14 clang++; do
        command -v "$candidate" > /dev/null || continue
        # libFuzzer comes with the compiler's runtime libraries.
        if echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
            "$candidate" -x c++ -fsanitize=fuzzer,address - -o /dev/null 2> /dev/null; then
            echo "$candidate"
            return
        fi
    done
}

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)  # the fuzzers run from inside it

clangxx=$(find_clang)
if [ -z "$clangxx" ] && [ "$(id -u)" -eq 0 ] && command -v apt-get > /dev/null; then
    echo "installing clang-14 and libclang-rt-14-dev for the fuzzer"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev; } \
        > /dev/null 2>&1 || true
    clangxx=$(find_clang)
fi
if [ -z "$clangxx" ]; then
    echo "SKIPPED: no clang with libFuzzer (install clang-14 and libclang-rt-14-dev)"
    exit 77
fi
clang=${clangxx/clang++/clang}

# The library's own build, with clang and the sanitizers. A directory that
# another source tree configured (the fuzzer once had a project of its own)
# starts afresh.
mkdir -p "$build_dir"
if [ -f "$build_dir/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$source_dir" "$build_dir/CMakeCache.txt"; then
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_C_COMPILER="$clang" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKNOR_SANITIZE=address,undefined -DVEKNOR_BUILD_FUZZER=ON \
    -DVEKNOR_BUILD_TESTS=OFF -DVEKNOR_BUILD_DEMO=OFF -DVEKNOR_BUILD_NODE_ADDON=OFF \
    > "$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
grep -- '-- veknor level' "$build_dir/configure.log" || true
cmake --build "$build_dir" --target veknor_kernel_fuzzer veknor_batch_fuzzer -j "${VEKNOR_FUZZ_BUILD_JOBS:-$(nproc)}" \
    > "$build_dir/build.log" 2>&1 || { cat "$build_dir/build.log"; exit 1; }
fuzzer=$build_dir/fuzz/veknor_kernel_fuzzer

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export VEKNOR_FUZZ_STATS=1

# Every input that once found a fault, run once each.
regressions=("$source_dir"/fuzz/regressions/*)
[ -e "${regressions[0]}" ] || regressions=()
if [ ${#regressions[@]} -gt 0 ]; then
    "$fuzzer" -error_exitcode=1 "${regressions[@]}" 2>&1 | tail -n 3
    echo "replayed ${#regressions[@]} regression inputs"
fi

# The kernel fuzzer takes two thirds of the time, the batch fuzzer
# (veknor_cdist and veknor_knn through the driver) the rest.
batch_seconds=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
kernel_seconds=$(( seconds - batch_seconds > 0 ? seconds - batch_seconds : 1 ))
status=0
run_fuzzer() {  # name executable seconds [inputs...]
    local name=$1 executable=$2 duration=$3
    shift 3
    local corpus=$build_dir/corpus${name:+-$name} artifacts=$build_dir/artifacts${name:+-$name}/
    local log=$build_dir/fuzz${name:+-$name}.log fuzz_status=0
    mkdir -p "$corpus" "$artifacts"
    (
        cd "$build_dir"  # parallel jobs write their logs here
        rm -f fuzz-*.log
        parallel=()
        [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
        "$executable" -error_exitcode=1 -max_total_time="$duration" -seed="$seed" -timeout=20 -rss_limit_mb=4096 \
            -max_len=16384 -print_final_stats=1 -artifact_prefix="$artifacts" ${parallel[@]+"${parallel[@]}"} \
            "$corpus" "$@" > "$log" 2>&1 || exit $?
        if [ "$jobs" -gt 1 ]; then cat fuzz-*.log >> "$log" 2> /dev/null || true; fi
    ) || fuzz_status=$?
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|kernel fuzzer:|Done [0-9]+ runs' "$log" || true
    echo "corpus: $(ls "$corpus" | wc -l) inputs in $corpus"
    if [ $fuzz_status -ne 0 ]; then
        # From the first report on: the fuzzer's own message or a sanitizer's.
        awk '/: got |did not write|wrote outside|differs|status|was written|ERROR: |runtime error:/ { found = 1 } found && shown++ < 40' "$log"
        echo "the ${name:-kernel} fuzzer failed (status $fuzz_status); the input is in $artifacts"
        status=1
    fi
}
run_fuzzer "" "$fuzzer" "$kernel_seconds" ${regressions[0]:+"$source_dir/fuzz/regressions"}
run_fuzzer batch "$build_dir/fuzz/veknor_batch_fuzzer" "$batch_seconds"
exit $status
