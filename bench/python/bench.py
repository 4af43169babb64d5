"""The Python package against what a numpy user would call instead.

Per call: veknor's pairwise functions against numpy.dot and scipy's
distance functions on the same float32 arrays, at n = 1 (the fixed cost of a
call) and at larger n. Batches: veknor.cdist against scipy's cdist,
scikit-learn's pairwise_distances(n_jobs=1) and the C library's veknor_cdist
(called through ctypes on the same arrays); veknor.knn against numpy's
matmul + argpartition, scikit-learn's NearestNeighbors(algorithm='brute') and
the C library's veknor_knn.

Candidates are interleaved round by round; every figure is the median of the
rounds, with the spread (lowest and highest) beside it. One thread unless
said: BLAS is held to one thread (set before numpy loads) and veknor is
called with threads=1. Pin the run to a processor:

    taskset -c 10 /usr/bin/python3 bench/python/bench.py [--quick] [--only percall|cdist|knn]

veknor is imported from the installed package or, first, from the build tree
(build/python); the C library from $VEKNOR_LIBRARY or build/Release/veknor.node.
"""

import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import argparse
import ctypes
import statistics
import sys
import time
from pathlib import Path

repository = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(repository / "build" / "python"))

import numpy as np  # noqa: E402
import veknor  # noqa: E402


def optional(name):
    try:
        return __import__(name, fromlist=["_"])
    except ImportError:
        return None


scipy_distance = optional("scipy.spatial.distance")
sklearn_pairwise = optional("sklearn.metrics.pairwise")
sklearn_neighbors = optional("sklearn.neighbors")


def interleave(candidates, rounds, calls=1):
    """Median, lowest and highest seconds per call of every candidate, over rounds run in turn."""
    times = {name: [] for name in candidates}
    for _ in range(rounds):
        for name, run in candidates.items():
            start = time.perf_counter()
            for _ in range(calls):
                run()
            times[name].append((time.perf_counter() - start) / calls)
    return {name: (statistics.median(t), min(t), max(t)) for name, t in times.items()}


def show(title, results, reference, unit, scale):
    print(f"\n{title}")
    base = results[reference][0]
    for name, (median, low, high) in results.items():
        ratio = median / base
        print(f"  {name:<44} {median * scale:12.3f} {unit}  ({low * scale:.3f} to {high * scale:.3f})"
              f"  {ratio:6.2f}x the time of {reference}")


def per_call(rounds):
    rng = np.random.default_rng(0)
    for n in (1, 128, 1536):
        a, b = rng.standard_normal(n).astype(np.float32), rng.standard_normal(n).astype(np.float32)
        calls = 20000 if n < 1536 else 5000
        candidates = {
            "veknor.cosine": lambda: veknor.cosine(a, b),
            "veknor.dot": lambda: veknor.dot(a, b),
            "numpy.dot": lambda: np.dot(a, b),
        }
        if scipy_distance:
            candidates["scipy.spatial.distance.cosine"] = lambda: scipy_distance.cosine(a, b)
        # The cost of the Python call itself, for reference.
        candidates["an empty Python function"] = lambda: None
        show(f"per call, float32, n = {n} (median of {rounds} rounds of {calls} calls)",
             interleave(candidates, rounds, calls), "veknor.cosine", "us", 1e6)


class batch_config(ctypes.Structure):
    _fields_ = [("threads", ctypes.c_uint64), ("parallel_for", ctypes.c_void_p), ("pool", ctypes.c_void_p)]


def c_library():
    path = os.environ.get("VEKNOR_LIBRARY", str(repository / "build" / "Release" / "veknor.node"))
    try:
        library = ctypes.CDLL(path)
        size, pointer = ctypes.c_uint64, ctypes.c_void_p
        library.veknor_cdist.argtypes = [ctypes.c_int32, ctypes.c_uint32, pointer, size, size, pointer, size, size,
                                         size, pointer, size, ctypes.POINTER(batch_config)]
        library.veknor_knn.argtypes = [ctypes.c_int32, ctypes.c_uint32, pointer, size, size, pointer, size, size,
                                       size, size, pointer, pointer, ctypes.POINTER(batch_config)]
    except (OSError, AttributeError) as error:
        print(f"  (the C library is skipped: {error})")
        return None
    return library


F32, COSINE, SQEUCLIDEAN = 0x800, ord("c"), ord("e")
ONE_THREAD = batch_config(1, None, None)


def c_cdist(library, kind, xa, xb, out):
    """The C library's veknor_cdist over float32 rows, one thread, as a C caller makes it."""
    status = library.veknor_cdist(kind, F32, xa.ctypes.data, xa.shape[0], xa.strides[0], xb.ctypes.data,
                                  xb.shape[0], xb.strides[0], xa.shape[1], out.ctypes.data, out.strides[0],
                                  ctypes.byref(ONE_THREAD))
    assert status == 0, status


def c_knn(library, kind, queries, database, k):
    indices = np.empty((len(queries), k), np.uint64)
    distances = np.empty((len(queries), k))
    status = library.veknor_knn(kind, F32, queries.ctypes.data, queries.shape[0], queries.strides[0],
                                database.ctypes.data, database.shape[0], database.strides[0], queries.shape[1], k,
                                indices.ctypes.data, distances.ctypes.data, ctypes.byref(ONE_THREAD))
    assert status == 0, status
    return indices, distances


def cdist(rounds, rows, n):
    rng = np.random.default_rng(1)
    xa = rng.standard_normal((rows, n)).astype(np.float32)
    xb = rng.standard_normal((rows, n)).astype(np.float32)
    out = np.empty((rows, rows))
    candidates = {
        "veknor.cdist (new result)": lambda: veknor.cdist(xa, xb, "cosine", threads=1),
        "veknor.cdist (out=)": lambda: veknor.cdist(xa, xb, "cosine", threads=1, out=out),
    }
    library = c_library()
    if library:
        candidates["C veknor_cdist (new result)"] = lambda: c_cdist(library, COSINE, xa, xb, np.empty((rows, rows)))
        candidates["C veknor_cdist (same result)"] = lambda: c_cdist(library, COSINE, xa, xb, out)
    if scipy_distance:
        candidates["scipy cdist"] = lambda: scipy_distance.cdist(xa, xb, "cosine")
    if sklearn_pairwise:
        candidates["sklearn pairwise_distances(n_jobs=1)"] = lambda: sklearn_pairwise.pairwise_distances(
            xa, xb, metric="cosine", n_jobs=1)
    show(f"cdist cosine, float32, {rows} x {rows} rows of {n} (median of {rounds} rounds)",
         interleave(candidates, rounds), "veknor.cdist (new result)", "s", 1)
    threads = len(os.sched_getaffinity(0))
    if threads > 1:
        show(f"cdist cosine, float32, {rows} x {rows} x {n}, threads: 1 against {threads} (the processors this run may use)",
             interleave({"veknor.cdist threads=1": lambda: veknor.cdist(xa, xb, "cosine", threads=1, out=out),
                         f"veknor.cdist threads=None ({threads})": lambda: veknor.cdist(xa, xb, "cosine", out=out)},
                        rounds), "veknor.cdist threads=1", "s", 1)


def numpy_knn(queries, database, k, block=100):
    """k nearest by squared Euclidean distance, as a numpy user writes it: norms,
    one matmul per block of queries, argpartition, then a sort of the k."""
    database_norms = np.einsum("ij,ij->i", database, database)
    indices = np.empty((len(queries), k), np.int64)
    distances = np.empty((len(queries), k), np.float32)
    for start in range(0, len(queries), block):
        q = queries[start:start + block]
        d = database_norms[None, :] - 2 * (q @ database.T) + np.einsum("ij,ij->i", q, q)[:, None]
        part = np.argpartition(d, k, axis=1)[:, :k]
        values = np.take_along_axis(d, part, axis=1)
        order = np.argsort(values, axis=1)
        indices[start:start + block] = np.take_along_axis(part, order, axis=1)
        distances[start:start + block] = np.take_along_axis(values, order, axis=1)
    return indices, distances


def knn(rounds, queries_count, database_count, n, k=10):
    rng = np.random.default_rng(2)
    queries = rng.standard_normal((queries_count, n)).astype(np.float32)
    database = rng.standard_normal((database_count, n)).astype(np.float32)
    candidates = {
        "veknor.knn": lambda: veknor.knn(queries, database, k, "sqeuclidean", threads=1),
        "numpy matmul + argpartition": lambda: numpy_knn(queries, database, k),
    }
    library = c_library()
    if library:
        candidates["C veknor_knn"] = lambda: c_knn(library, SQEUCLIDEAN, queries, database, k)
    if sklearn_neighbors:
        index = sklearn_neighbors.NearestNeighbors(n_neighbors=k, algorithm="brute", n_jobs=1).fit(database)
        candidates["sklearn NearestNeighbors(brute)"] = lambda: index.kneighbors(queries)
    show(f"knn k = {k}, float32, {queries_count} queries x {database_count} rows of {n} (median of {rounds} rounds)",
         interleave(candidates, rounds), "veknor.knn", "s", 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smaller batches and fewer rounds, for a first look")
    parser.add_argument("--only", choices=["percall", "cdist", "knn"])
    parser.add_argument("--rounds", type=int)
    options = parser.parse_args()
    print(f"veknor {veknor.__version__} from {veknor.__file__}, levels {', '.join(veknor.capabilities())}")
    print(f"numpy {np.__version__}, Python {sys.version.split()[0]}, "
          f"processors {sorted(os.sched_getaffinity(0))}")
    if options.only in (None, "percall"):
        per_call(options.rounds or (7 if options.quick else 15))
    batch_rounds = options.rounds or (3 if options.quick else 5)
    if options.only in (None, "cdist"):
        if hasattr(veknor, "cdist"):
            cdist(batch_rounds, 2000 if options.quick else 10000, 128)
        else:
            print("\n(cdist: this build of veknor has no cdist)")
    if options.only in (None, "knn"):
        if hasattr(veknor, "knn"):
            knn(batch_rounds, 100 if options.quick else 1000, 100000 if options.quick else 1000000, 128)
        else:
            print("\n(knn: this build of veknor has no knn)")


if __name__ == "__main__":
    main()
