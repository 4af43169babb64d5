"""veknor.dask.knn with 1, 2 and 4 worker processes against a plain veknor.knn.

k nearest neighbours of a few queries in a database of float32 rows (by
default k = 10, 300 queries, 4,000,000 x 128, the euclidean distance), in
row chunks held by 1, 2 and 4 worker processes of one thread each: one local
cluster of 4 workers, each computation held to the workers that hold its
copy of the database (an idle worker costs the others nothing; idle clusters
beside it would); beside them, one veknor.knn call on the whole database in
this process, with one thread and with as many threads as the cluster has
workers. Every round times
each candidate once, in a shuffled order, and checks that every result
equals the single call's exactly. Figures: the median over the rounds of each
candidate's time, and of the ratios within a round (speed-up over one
worker; one worker against the plain call), with their lowest and highest.

The database is written once to a .npy file in a temporary directory and
mapped by every process (each worker maps its own chunks), so that the
clusters share one copy in the page cache instead of holding three. The
first round warms the mappings and is not counted. Pin the run to the
processors it may use; the clusters' workers inherit the mask:

    taskset -c 10-13 /usr/bin/python3 bench/python/dask_knn.py [--quick] [--out results.json]

veknor is imported from the build tree first ($VEKNOR_PYTHON_BUILD, default
build/python), for this process and the workers.
"""

import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import argparse
import contextlib
import json
import logging
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

repository = Path(__file__).resolve().parents[2]
build_python = Path(os.environ.get("VEKNOR_PYTHON_BUILD") or repository / "build" / "python")
sys.path.insert(0, str(build_python))
# The workers are new processes: they find the same veknor through PYTHONPATH.
os.environ["PYTHONPATH"] = os.pathsep.join([str(build_python)] + [p for p in [os.environ.get("PYTHONPATH")] if p])

import dask  # noqa: E402
import dask.array as da  # noqa: E402
import distributed  # noqa: E402
import numpy as np  # noqa: E402

import veknor  # noqa: E402
import veknor.dask  # noqa: E402


def write_database(path, rows, columns, seed):
    """Uniform float32 rows in a .npy file, written in slices of a bounded size."""
    database = np.lib.format.open_memmap(path, mode="w+", dtype=np.float32, shape=(rows, columns))
    rng = np.random.default_rng(seed)
    step = max(1, (64 << 20) // (4 * columns))
    for first in range(0, rows, step):
        database[first:first + step] = rng.random((min(step, rows - first), columns), dtype=np.float32)
    database.flush()
    del database


def mapped_rows(path, first, last):
    return np.load(path, mmap_mode="r")[first:last]


def mapped_database(client, workers, path, rows, columns, chunk):
    """The .npy file as a Dask array of chunks mapped by these workers, the
    same number on each (consecutive chunks on one worker), where they stay."""
    firsts = range(0, rows, chunk)
    blocks = []
    for number, first in enumerate(firsts):
        last = min(rows, first + chunk)
        worker = workers[number * len(workers) // len(firsts)]
        future = client.submit(mapped_rows, path, first, last, workers=[worker], pure=False)
        blocks.append(da.from_delayed(future, shape=(last - first, columns), dtype=np.float32))
    database = da.concatenate(blocks, axis=0)
    distributed.wait(blocks)
    return database


TICK = os.sysconf("SC_CLK_TCK")


def busy_seconds(processors):
    """Seconds so far each of these processors ran anything: {processor: seconds}."""
    with open("/proc/stat") as f:
        fields = {line.split()[0]: list(map(int, line.split()[1:])) for line in f if line.startswith("cpu")}
    return {p: (sum(fields["cpu%d" % p]) - fields["cpu%d" % p][3] - fields["cpu%d" % p][4]) / TICK
            for p in processors}  # all but idle and iowait


def busy(processors, seconds=2.0):
    """The fraction of time each processor ran anything, over a few seconds."""
    before = busy_seconds(processors)
    time.sleep(seconds)
    after = busy_seconds(processors)
    return {p: round((after[p] - before[p]) / seconds, 2) for p in processors}


def process_tree(root):
    """root and every process descended from it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    tree, grown = {root}, True
    while grown:
        grown = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grown = True
    return sorted(tree)


def process_seconds(pids):
    """Processor seconds used so far by these processes, all their threads."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICK


def thread_seconds(threads):
    """Seconds these threads, (process, thread) ids, have so far run on a
    processor and spent runnable but waiting for one (the kernel's schedstat)."""
    running = waiting = 0
    for pid, tid in threads:
        with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
            fields = f.read().split()
        running, waiting = running + int(fields[0]), waiting + int(fields[1])
    return running / 1e9, waiting / 1e9


def computing_thread():
    """The process and thread that run this worker's tasks (it has one)."""
    return os.getpid(), threading.get_native_id()


def spread(values):
    return {"median": statistics.median(values), "low": min(values), "high": max(values)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=4_000_000)
    parser.add_argument("--columns", type=int, default=128)
    parser.add_argument("--queries", type=int, default=300)
    parser.add_argument("--k", type=int, default=10)
    parser.add_argument("--metric", default="euclidean")
    parser.add_argument("--chunk", type=int, default=250_000, help="database rows per chunk")
    parser.add_argument("--workers", default="1,2,4", help="worker processes of each cluster")
    parser.add_argument("--rounds", type=int, default=7, help="timed rounds, after one untimed")
    parser.add_argument("--quick", action="store_true", help="400,000 rows in 16 chunks, 3 rounds: a first look")
    parser.add_argument("--out", help="write the results as JSON here")
    args = parser.parse_args()
    if args.quick:
        args.rows, args.rounds, args.chunk = 400_000, 3, 25_000
    counts = [int(w) for w in args.workers.split(",")]
    processors = sorted(os.sched_getaffinity(0))
    load_before = os.getloadavg()
    busy_before = busy(processors)  # other work on these processors
    print("processors %s busy before the run: %s" % (processors, busy_before))

    with tempfile.TemporaryDirectory(prefix="veknor-dask-bench-") as work, contextlib.ExitStack() as stack:
        path = os.path.join(work, "database.npy")
        started = time.perf_counter()
        write_database(path, args.rows, args.columns, seed=1)
        print("database %d x %d float32 written in %.1f s" % (args.rows, args.columns, time.perf_counter() - started))
        local = np.load(path, mmap_mode="r")
        queries = np.random.default_rng(2).random((args.queries, args.columns), dtype=np.float32)

        # One cluster; a computation on W workers is held to the first W of
        # them, which map the whole database between them.
        cluster = stack.enter_context(distributed.LocalCluster(
            n_workers=max(counts), threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0", memory_limit=0,
            silence_logs=logging.ERROR, local_directory=work))
        client = stack.enter_context(distributed.Client(cluster))
        client.wait_for_workers(max(counts))
        addresses = sorted(client.scheduler_info()["workers"])
        # The thread of each worker that runs its tasks: one per worker.
        computing = {a: client.submit(computing_thread, workers=[a], pure=False).result() for a in addresses}
        databases, placement = {}, {}
        for count in counts:
            databases[count] = mapped_database(client, addresses[:count], path, args.rows, args.columns, args.chunk)
            who_has = client.who_has(databases[count])
            placement[count] = [sum(1 for held in who_has.values() if a in held) for a in addresses[:count]]
            print("%d worker(s): chunks per worker %s" % (count, placement[count]))

        expected = veknor.knn(queries, local, args.k, args.metric, threads=1)

        def plain(threads):
            return lambda: veknor.knn(queries, local, args.k, args.metric, threads=threads)

        def on_cluster(count):
            # Queries under a new name every time: the same keys as the round
            # before could find results the scheduler has not yet released.
            return lambda: client.compute(
                list(veknor.dask.knn(da.from_array(queries, chunks=-1, name=False), databases[count], args.k,
                                     args.metric)),
                workers=addresses[:count], allow_other_workers=False, sync=True)

        # Each candidate, and the threads that do its work (the threads veknor
        # starts for threads > 1 end with the call: not counted).
        candidates = {"veknor.knn, 1 thread": (plain(1), [(os.getpid(), threading.get_native_id())]),
                      "veknor.knn, %d threads" % max(counts): (plain(max(counts)), [])}
        for c in counts:
            threads = [computing[a] for a in addresses[:c]]
            candidates["veknor.dask, %d worker%s" % (c, "" if c == 1 else "s")] = (on_cluster(c), threads)
        times = {name: [] for name in candidates}
        waits = {name: [] for name, (_, threads) in candidates.items() if threads}
        runs = {name: [] for name in waits}
        others = {name: [] for name in candidates}
        # This run's processes: their processor time, taken from the busy time
        # of the processors, leaves the other work done on them meanwhile.
        ours = process_tree(os.getpid())
        order = list(candidates)
        shuffle = random.Random(3)
        for round_number in range(args.rounds + 1):
            shuffle.shuffle(order)
            for name in order:
                call, threads = candidates[name]
                (ran, waited), busy_before_call, used = (thread_seconds(threads), busy_seconds(processors),
                                                         process_seconds(ours))
                started = time.perf_counter()
                indices, distances = call()
                elapsed = time.perf_counter() - started
                ran, waited = (after - before for after, before in zip(thread_seconds(threads), (ran, waited)))
                used = process_seconds(ours) - used
                busy_during_call = sum(busy_seconds(processors)[p] - busy_before_call[p] for p in processors)
                if not (np.array_equal(indices, expected[0])
                        and np.array_equal(distances.view(np.uint64), expected[1].view(np.uint64))):
                    sys.exit("%s: the result differs from veknor.knn's" % name)
                if round_number:
                    times[name].append(elapsed)
                    others[name].append(max(0.0, busy_during_call - used) / elapsed)
                    if name in waits:
                        waits[name].append(waited / elapsed)
                        runs[name].append(ran / (elapsed * len(threads)))
            if round_number:
                print("round %d: %s" % (round_number, ", ".join("%s %.2f s" % (n, times[n][-1]) for n in times)))

    busy_after = busy(processors)
    one = "veknor.dask, 1 worker"
    rounds = range(args.rounds)
    ratios = {"1 worker against veknor.knn, 1 thread":
              spread([times[one][r] / times["veknor.knn, 1 thread"][r] for r in rounds])}
    for count in counts[1:]:
        ratios["%d workers: speed-up over 1 worker" % count] = spread(
            [times[one][r] / times["veknor.dask, %d workers" % count][r] for r in rounds])
    # What these processors give veknor's own threads: the ceiling of the workers' speed-up.
    ratios["veknor.knn: %d threads' speed-up over 1" % max(counts)] = spread(
        [times["veknor.knn, 1 thread"][r] / times["veknor.knn, %d threads" % max(counts)][r] for r in rounds])
    ratios["%d workers against veknor.knn, %d threads" % (max(counts), max(counts))] = spread(
        [times["veknor.dask, %d workers" % max(counts)][r] / times["veknor.knn, %d threads" % max(counts)][r]
         for r in rounds])
    result = {
        "command": "taskset -c %s /usr/bin/python3 bench/python/dask_knn.py%s" % (
            ",".join(map(str, processors)), " --quick" if args.quick else ""),
        "rows": args.rows, "columns": args.columns, "queries": args.queries, "k": args.k, "metric": args.metric,
        "chunk": args.chunk, "chunks": -(-args.rows // args.chunk), "rounds": args.rounds,
        "processors": processors, "online": os.cpu_count(), "processor_model": processor_model(),
        "capabilities": list(veknor.capabilities()), "load_before": load_before, "load_after": os.getloadavg(),
        "busy_before": busy_before, "busy_after": busy_after,
        "versions": {"veknor": veknor.__version__, "dask": dask.__version__,
                     "distributed": distributed.__version__, "python": platform.python_version()},
        "chunks_per_worker": {str(c): placement[c] for c in counts},
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "commit": commit(),
        "times": {name: spread(values) for name, values in times.items()}, "ratios": ratios,
        "waiting": {name: spread(values) for name, values in waits.items()},
        "running": {name: spread(values) for name, values in runs.items()},
        "others": {name: spread(values) for name, values in others.items()},
    }
    for name, figure in ratios.items():
        print("%s: %.2f (%.2f-%.2f)" % (name, figure["median"], figure["low"], figure["high"]))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=1)


def processor_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor()


def commit():
    run = subprocess.run(["git", "-C", str(repository), "rev-parse", "--short", "HEAD"], capture_output=True,
                         text=True)
    return run.stdout.strip() or "?"


if __name__ == "__main__":
    main()
