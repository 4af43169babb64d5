#!/usr/bin/env python3
"""Times veknor_cdist against scipy's cdist and scikit-learn's
pairwise_distances (n_jobs=1) on the same 2048 x 2048 f32 rows, interleaved
round by round in this one process. veknor is called through ctypes on the
shared object, one thread; BLAS is held to one thread too (OPENBLAS_NUM_THREADS
and OMP_NUM_THREADS are set before numpy loads).

  /usr/bin/python3 bench/batch_peers.py --library build-bench/Release/veknor.node [--rounds N] [--out FILE.json]

Needs Debian's python3-numpy, python3-scipy and python3-sklearn (the first
python3 on PATH may be another interpreter without them: use /usr/bin/python3).
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import argparse
import ctypes
import json
import time

import numpy
import scipy.spatial.distance
import sklearn.metrics

METRIC_CODES = {"dot": ord("i"), "cos": ord("c"), "l2sq": ord("e"), "l2": ord("2")}
DATATYPE_F32 = 0x800

# scipy / scikit-learn names of the same measures.
PEER_NAMES = {"cos": "cosine", "l2sq": "sqeuclidean", "l2": "euclidean"}


class BatchConfig(ctypes.Structure):
    _fields_ = [("threads", ctypes.c_uint64), ("parallel_for", ctypes.c_void_p), ("pool", ctypes.c_void_p)]


def load(path):
    library = ctypes.CDLL(os.path.abspath(path))
    library.veknor_cdist.restype = ctypes.c_int32
    library.veknor_cdist.argtypes = [ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint64,
                                     ctypes.c_uint64, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64,
                                     ctypes.c_uint64, ctypes.c_void_p, ctypes.c_uint64, ctypes.POINTER(BatchConfig)]
    return library


def veknor_cdist(library, metric, a, b, out, config):
    status = library.veknor_cdist(METRIC_CODES[metric], DATATYPE_F32, a.ctypes.data, a.shape[0], a.strides[0],
                                  b.ctypes.data, b.shape[0], b.strides[0], a.shape[1], out.ctypes.data,
                                  out.strides[0], ctypes.byref(config))
    if status != 0:
        raise RuntimeError("veknor_cdist returned %d" % status)


def best_of(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out")
    parser.add_argument("--sizes", default="128,768,1536")
    args = parser.parse_args()
    library = load(args.library)
    config = BatchConfig(1, None, None)
    rows = 2048
    random = numpy.random.default_rng(1)
    cells = []
    for n in [int(x) for x in args.sizes.split(",")]:
        a = random.uniform(-1, 1, (rows, n)).astype(numpy.float32)
        b = random.uniform(-1, 1, (rows, n)).astype(numpy.float32)
        out = numpy.empty((rows, rows), dtype=numpy.float64)
        for metric in ["cos", "l2sq", "l2"]:
            name = PEER_NAMES[metric]
            candidates = {
                "veknor %s f32" % metric: lambda: veknor_cdist(library, metric, a, b, out, config),
                "scipy cdist %s" % name: lambda: scipy.spatial.distance.cdist(a, b, name),
                "sklearn pairwise_distances %s" % name:
                    lambda: sklearn.metrics.pairwise_distances(a, b, metric=name, n_jobs=1),
            }
            # Every peer computes the same measure: compared once before timing.
            veknor_cdist(library, metric, a, b, out, config)
            reference = scipy.spatial.distance.cdist(a[:64].astype(numpy.float64), b[:64].astype(numpy.float64), name)
            if not numpy.allclose(out[:64, :64], reference, rtol=1e-4, atol=1e-4):
                raise RuntimeError("veknor %s disagrees with scipy" % metric)
            times = {key: [] for key in candidates}
            for round_number in range(args.rounds):
                keys = list(candidates)
                keys = keys[round_number % len(keys):] + keys[:round_number % len(keys)]
                for key in keys:
                    times[key].append(best_of(candidates[key]))
            cell = {"name": "2048 x 2048 rows, n = %d, %s" % (n, metric), "what": "python", "candidates": times}
            cells.append(cell)
            print(cell["name"])
            for key, values in times.items():
                values_sorted = sorted(values)
                print("  %-40s %10.1f ms  (%.1f .. %.1f)" % (key, 1e3 * values_sorted[len(values) // 2],
                                                             1e3 * values_sorted[0], 1e3 * values_sorted[-1]))
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"cells": cells, "numpy": numpy.__version__, "scipy": scipy.__version__,
                       "sklearn": sklearn.__version__}, f, indent=1)


if __name__ == "__main__":
    main()
