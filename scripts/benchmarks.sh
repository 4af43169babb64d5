#!/usr/bin/env bash
# Runs every benchmark and regenerates docs/benchmarks.md and its chart:
# the native benchmark against OpenBLAS, Eigen and plain loops, the batch
# benchmark (cdist and knn against sgemm, oneDNN, FAISS, scipy, scikit-learn
# and loops of pairwise calls), the accuracy report, and the JavaScript
# benchmark against pure-JS loops and npm packages.
#
#   scripts/benchmarks.sh            full run (about 25 minutes on a 15-core Zen 4 guest)
#   scripts/benchmarks.sh --quick    fewer repetitions and shorter runs, for a first look
#   scripts/benchmarks.sh --pages=small   operands on 4 KiB pages instead of huge pages
#   scripts/benchmarks.sh --runs=N   N runs of the native benchmark: the page's tables from the first,
#                                    the spread of the headline ratios from all; the runs after the
#                                    first time only n = 1536 (VEKNOR_BENCH_RUNS_FILTER, a regular
#                                    expression over the case names, default '/1536$'), beside the
#                                    first on processor VEKNOR_BENCH_RUNS_CPU if set, else after it
#   scripts/benchmarks.sh --no-batch without the batch benchmark; the page keeps its batch section
#   scripts/benchmarks.sh --dask     also veknor.dask.knn with 1, 2 and 4 worker processes
#                                    (bench/python/dask_knn.py: about 5 minutes on the four
#                                    processors VEKNOR_DASK_CPUS, default the last four this
#                                    shell may use); without it the page keeps its Dask section
#
# Installs what it needs from Debian's packages (Google Benchmark, OpenBLAS,
# Eigen, gnuplot) and the JavaScript baselines into bench/javascript/node_modules.
# Builds in build-bench/, where the raw results stay (build-bench/benchmarks/).
# VEKNOR_BENCH_NOTE, if set, is printed at the top of the page.
# The native benchmark runs pinned to one processor (VEKNOR_BENCH_CPU, default
# the last one this shell may use): migrations between cores of a shared host
# move single figures by 10 % and more. Node.js keeps its helper threads and
# is not pinned.
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=7
min_time=0.05
js_flags=()
pages=huge
run_dask=no dask_flags=()
batch_rounds=7
runs=1 run_batch=yes
for argument in "$@"; do
    case "$argument" in
    --quick) repetitions=3 min_time=0.01 js_flags=(--quick) dask_flags=(--quick) batch_rounds=3 ;;
    --dask) run_dask=yes ;;
    --runs=*) runs=${argument#--runs=} ;;
    --no-batch) run_batch=no ;;
    --pages=*) pages=${argument#--pages=} ;;
    *) echo "unknown option: $argument" >&2; exit 2 ;;
    esac
done

scripts/setup.sh
wanted=()
[ -e /usr/include/benchmark/benchmark.h ] || wanted+=(libbenchmark-dev)
[ -e /usr/include/x86_64-linux-gnu/openblas-pthread/cblas.h ] || wanted+=(libopenblas-dev)
[ -e /usr/include/eigen3/Eigen/Core ] || wanted+=(libeigen3-dev)
command -v gnuplot > /dev/null || wanted+=(gnuplot-nox)
if [ ${#wanted[@]} -gt 0 ]; then
    echo "installing: ${wanted[*]}"
    runner=()
    [ "$(id -u)" -eq 0 ] || runner=(sudo)
    "${runner[@]}" apt-get update -qq
    "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wanted[@]}" > /dev/null
fi

cmake -S . -B build-bench -DVEKNOR_BUILD_BENCHMARKS=ON -DVEKNOR_BUILD_TESTS=OFF > /dev/null
cmake --build build-bench --target veknor veknor_bench veknor_accuracy -j 6 > /dev/null

pin=()
if command -v taskset > /dev/null; then
    cpu=${VEKNOR_BENCH_CPU:-$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')}
    pin=(taskset -c "$cpu")
fi

out=build-bench/benchmarks
mkdir -p "$out"
{
    echo "CPU:       $(lscpu | sed -n 's/^Model name: *//p'), family $(lscpu | sed -n 's/^CPU family: *//p') model $(lscpu | sed -n 's/^Model: *//p') ($(getconf _NPROCESSORS_ONLN) cores online, L3 $(lscpu | sed -n 's/^L3 cache: *//p'))"
    echo "Features:  $(grep -m1 -o -w -E 'avx2|fma|f16c|avx512f|avx512bw|avx512vnni|avx512_vnni|avx512_bf16|avx512_fp16|avx512_vpopcntdq|avx512_vp2intersect' /proc/cpuinfo | sort -u | tr '\n' ' ')"
    echo "System:    $(uname -sr), $(grep -m1 -o 'hypervisor' /proc/cpuinfo > /dev/null && echo virtual machine || echo bare metal)"
    echo "Memory:    $(free -g | awk '/^Mem/ {print $2}') GiB"
    echo "Compiler:  $(g++ --version | head -1)"
    echo "Node.js:   $(node --version 2>/dev/null || echo none)"
    echo "OpenBLAS:  $(dpkg-query -W -f '${Version}' libopenblas-dev 2>/dev/null || echo none)"
    echo "Eigen:     $(dpkg-query -W -f '${Version}' libeigen3-dev 2>/dev/null || echo none)"
    echo "Benchmark: Google Benchmark $(dpkg-query -W -f '${Version}' libbenchmark-dev 2>/dev/null || echo '?')"
    echo "Pinned:    ${pin[*]:-no} (native benchmark)${VEKNOR_BENCH_RUNS_CPU:+; runs 2 to $runs on processor $VEKNOR_BENCH_RUNS_CPU}"
    echo "Date:      $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
} > "$out/machine.txt"
cat "$out/machine.txt"

# The runs after the first: n = 1536 only (by default), which stays in the
# level-1 cache, so that they may run beside the first on another processor
# (VEKNOR_BENCH_RUNS_CPU) without touching its memory-bound figures.
more_runs=()
for (( run = 2; run <= runs; ++run )); do more_runs+=("$out/native-$run.json"); done
native_runs() {
    local run
    for (( run = 2; run <= runs; ++run )); do
        "$@" build-bench/bench/veknor_bench --pages="$pages" --benchmark_filter="${VEKNOR_BENCH_RUNS_FILTER:-/1536\$}" \
            --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
            --benchmark_report_aggregates_only=true --benchmark_min_time="$min_time" \
            --benchmark_context=repetitions="$repetitions" \
            --benchmark_out="$out/native-$run.json" --benchmark_out_format=json > "$out/native-$run.txt"
    done
}
beside=
if [ "$runs" -gt 1 ] && [ -n "${VEKNOR_BENCH_RUNS_CPU:-}" ]; then
    echo "native benchmark, runs 2 to $runs on processor $VEKNOR_BENCH_RUNS_CPU: ${VEKNOR_BENCH_RUNS_FILTER:-/1536\$}"
    native_runs taskset -c "$VEKNOR_BENCH_RUNS_CPU" &
    beside=$!
fi

echo "native benchmark: $repetitions interleaved repetitions of every case"
"${pin[@]}" build-bench/bench/veknor_bench --pages="$pages" \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time="$min_time" \
    --benchmark_context=repetitions="$repetitions" \
    --benchmark_out="$out/native.json" --benchmark_out_format=json > "$out/native.txt"
if [ -n "$beside" ]; then
    wait "$beside"
elif [ "$runs" -gt 1 ]; then
    echo "native benchmark, runs 2 to $runs: ${VEKNOR_BENCH_RUNS_FILTER:-/1536\$}"
    native_runs "${pin[@]}"
fi

# The batch benchmark pins its cells of one thread to one processor itself
# (the last of VEKNOR_BATCH_CPUS, default every processor this shell may
# use) and runs its threads cell on all of them.
batch_results=()
if [ "$run_batch" = yes ]; then
    echo "batch benchmark: $batch_rounds interleaved rounds of every cell"
    cmake --build build-bench --target veknor_batch_bench -j 6 > /dev/null
    batch_pin=()
    if command -v taskset > /dev/null && [ -n "${VEKNOR_BATCH_CPUS:-}" ]; then batch_pin=(taskset -c "$VEKNOR_BATCH_CPUS"); fi
    "${batch_pin[@]}" build-bench/bench/veknor_batch_bench --rounds="$batch_rounds" --out="$out/batch.json" > "$out/batch.txt"
    batch_results=(--batch "$out/batch.json")
    if /usr/bin/python3 -c 'import numpy, scipy, sklearn' 2> /dev/null; then
        "${pin[@]}" /usr/bin/python3 bench/batch_peers.py --library build-bench/Release/veknor.node \
            --rounds "$(( batch_rounds < 3 ? batch_rounds : 3 ))" --out "$out/batch_peers.json" > "$out/batch_peers.txt"
        batch_results+=(--batch-peers "$out/batch_peers.json")
    else
        echo "note: Debian's python3-numpy, python3-scipy and python3-sklearn are missing: scipy and scikit-learn skipped"
    fi
fi

echo "accuracy report"
build-bench/bench/veknor_accuracy > "$out/accuracy.json"

js_results=()
if command -v node > /dev/null; then
    echo "JavaScript benchmark"
    (cd bench/javascript && npm install --no-audit --no-fund --silent)
    VEKNOR_ADDON="$PWD/build-bench/Release/veknor.node" node bench/javascript/bench.js "${js_flags[@]}" --out "$out/javascript.json" > "$out/javascript.txt"
    js_results=(--javascript "$out/javascript.json")
fi

dask_results=()
if [ "$run_dask" = yes ]; then
    cmake --build build-bench --target veknor_python -j 6 > /dev/null
    cpus=${VEKNOR_DASK_CPUS:-$(/usr/bin/python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-4:])))')}
    echo "Dask benchmark on processors $cpus"
    VEKNOR_PYTHON_BUILD="$PWD/build-bench/python" taskset -c "$cpus" /usr/bin/python3 bench/python/dask_knn.py \
        "${dask_flags[@]}" --out "$out/dask.json" > "$out/dask.txt" 2>&1
    dask_results=(--dask "$out/dask.json")
fi

mkdir -p docs
python3 bench/report.py --native "$out/native.json" --native-runs "${more_runs[@]}" --accuracy "$out/accuracy.json" \
    --accuracy-page docs/accuracy.md "${js_results[@]}" "${dask_results[@]}" "${batch_results[@]}" \
    --machine "$out/machine.txt" --output docs/benchmarks.md --chart docs/benchmarks-throughput.png \
    --workdir "$out" --command "scripts/benchmarks.sh $*" --note "${VEKNOR_BENCH_NOTE:-}"
echo "wrote docs/benchmarks.md, docs/accuracy.md and docs/benchmarks-throughput.png"
