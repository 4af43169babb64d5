"""cdist and knn over Dask arrays: row-chunked inputs, computed where the chunks live.

    import veknor.dask
    distances = veknor.dask.cdist(XA, XB, "cosine")           # a Dask array
    indices, distances = veknor.dask.knn(queries, database, 10)
    indices, distances = dask.compute(indices, distances)     # one pass

Either input may be a 2-D ``dask.array.Array`` chunked along its rows (or a
numpy array, taken as one chunk). Rows must be whole in a chunk: an input
also chunked along its columns is first rechunked to whole rows, which moves
data between workers.

cdist gives a Dask array of shape (len(XA), len(XB)) whose block (i, j) is
``veknor.cdist`` of row chunk i of XA and row chunk j of XB, computed on the
worker holding them. knn computes ``veknor.knn`` of every query chunk against
every database chunk (indices offset by the chunk's first row) and merges
these partial top-k lists in a tree (``split_every`` of them at a time), so
only ``len(queries) * k`` pairs per database chunk travel. Both results equal
the single-machine ``veknor.cdist`` and ``veknor.knn`` of the concatenated
arrays bit for bit, whatever the chunks: a pair's value does not depend on
the rows computed with it, and the merge ranks candidates by the same total
order (distance, ascending or descending for 'dot'; then the smaller index;
NaN after every number; the slots of a k larger than the database last,
with index -1 and distance NaN).

Threads. Each task calls veknor on a worker thread; veknor releases the GIL,
so a worker running T tasks at once keeps T cores busy even at one veknor
thread each. With ``threads=None`` a call takes the worker's threads
(``dask worker --nthreads``, or ``LocalCluster(threads_per_worker=)``) that
other veknor calls of the same worker process are not using, and at least
one: a lone chunk gets the whole worker, many chunks run one thread each, and
at worst (every call starting at once) a worker of T threads runs 2T - 1.
Outside a distributed worker the limit is the processors the process may run
on. ``threads=N`` gives every call up to N threads, whatever else runs, so up
to T * N per worker. The thread count never changes a result.
"""

import contextlib
import math
import os
import threading
from functools import partial

import dask.array as da
import numpy as np

from . import _veknor

__all__ = ["cdist", "knn"]

# One candidate of a partial top-k list: the two parts travel together.
_CANDIDATE = np.dtype([("index", np.int64), ("distance", np.float64)])


# ---- threads -------------------------------------------------------------------

class _ThreadBudget:
    """The veknor threads of one process, shared by the calls running in it."""

    def __init__(self):
        self._lock = threading.Lock()
        self._in_use = 0

    @contextlib.contextmanager
    def share(self, limit):
        with self._lock:
            taken = max(1, limit - self._in_use)
            self._in_use += taken
        try:
            yield taken
        finally:
            with self._lock:
                self._in_use -= taken


_budget = _ThreadBudget()


def _thread_limit():
    """The threads of the distributed worker running this task, else the processors allowed."""
    try:
        from distributed import get_worker

        worker = get_worker()
        state = getattr(worker, "state", worker)  # nthreads moved to the worker's state in 2022.
        return max(1, int(state.nthreads))
    except (ImportError, ValueError, AttributeError):
        return len(os.sched_getaffinity(0))


@contextlib.contextmanager
def _threads(requested):
    if requested is not None:
        yield requested
    else:
        with _budget.share(_thread_limit()) as taken:
            yield taken


# ---- arguments -------------------------------------------------------------------

def _rows(x):
    """x as a Dask array with whole rows in every chunk."""
    if not isinstance(x, da.Array):
        x = np.asarray(x)
        return da.from_array(x, chunks=x.shape or -1)
    if x.ndim == 2 and x.numblocks[1] > 1:
        x = x.rechunk({1: -1})
    return x


def _empty_like_rows(x, name, function):
    """A zero-row array of x's dtype and row shape, for the binding to check."""
    if any(isinstance(size, float) and math.isnan(size) for size in x.shape[1:]):
        raise ValueError("veknor.dask.%s: the row length of %s is unknown; call %s.compute_chunk_sizes() first"
                         % (function, name, name))
    return np.empty((0,) + tuple(x.shape[1:]), x.dtype)


# ---- cdist -----------------------------------------------------------------------

def _block_cdist(xa, xb, metric, bf16, threads):
    with _threads(threads) as count:
        return _veknor.cdist(xa, xb, metric, dtype=bf16, threads=count)


def cdist(XA, XB, metric="cosine", *, dtype=None, threads=None):
    """The measure of every row of XA against every row of XB, as a Dask array.

    XA, XB: 2-D Dask arrays chunked along their rows, or numpy arrays; rows of
    one dtype and length. metric, dtype: as for veknor.cdist. threads: None
    shares each worker's threads between the calls running on it (see the
    module's docstring); N gives every block's call up to N.

    Returns a float64 Dask array of shape (len(XA), len(XB)) with the row
    chunks of XA and XB as its chunks; each block is computed by veknor.cdist
    on a worker, and its values equal veknor.cdist of the whole arrays bit for
    bit. Nothing is computed until the result is (compute, persist, store).
    Arguments are checked by the call, before anything runs.
    """
    XA, XB = _rows(XA), _rows(XB)
    # The binding's own checks (ranks, dtypes, row lengths, metric, threads) on empty rows.
    _veknor.cdist(_empty_like_rows(XA, "XA", "cdist"), _empty_like_rows(XB, "XB", "cdist"), metric, dtype=dtype,
                  threads=threads)
    return da.blockwise(partial(_block_cdist, metric=metric, bf16=dtype, threads=threads), "ij", XA, "ik", XB, "jk",
                        dtype=np.float64, concatenate=True, meta=np.empty((0, 0), np.float64),
                        name="veknor-cdist-" + _token(XA, XB, metric, dtype, threads))


# ---- knn -------------------------------------------------------------------------

def _block_knn(queries, database, first, k, metric, bf16, threads):
    """The top k of one database chunk, with database-wide indices."""
    with _threads(threads) as count:
        index, distance = _veknor.knn(queries, database, k, metric, dtype=bf16, threads=count)
    candidates = np.empty(index.shape, _CANDIDATE)
    candidates["index"] = np.where(index >= 0, index + first[0], -1)
    candidates["distance"] = distance
    return candidates


def _merge(candidates, k, descending, axis=None, keepdims=True):
    """The k best of every row of several partial lists laid side by side.

    The order is veknor.knn's, a total one, so the merge of any grouping of
    chunks gives the same list: numbers before NaN, then by distance (larger
    first for a similarity), then by index, empty slots (-1) after all.
    """
    index, distance = candidates["index"], candidates["distance"]
    nan = np.isnan(distance)
    value = np.where(nan, 0.0, -distance if descending else distance)
    order = np.lexsort((index.view(np.uint64), value, nan), axis=-1)[..., :k]
    return np.take_along_axis(candidates, order, axis=-1)


def _unchanged(candidates, axis=None, keepdims=True):
    return candidates


def knn(queries, database, k, metric="cosine", *, dtype=None, threads=None, split_every=None):
    """The k rows of a Dask database nearest to every query: (indices, distances).

    queries: a numpy array or a 2-D Dask array chunked along its rows.
    database: a 2-D Dask array chunked along its rows (or a numpy array),
    with known chunk sizes. k, metric, dtype: as for veknor.knn. threads: None
    shares each worker's threads between the calls running on it (see the
    module's docstring); N gives every chunk's call up to N. split_every: how
    many partial lists one merge task takes (dask's default when None).

    Returns two Dask arrays of shape (len(queries), k), int64 indices into the
    whole database and float64 distances, chunked as the query rows; compute
    them together (dask.compute(indices, distances)) to run the graph once.
    They equal veknor.knn(queries, database, k, metric) of the concatenated
    arrays exactly: same order, ties by the smaller index, NaN after every
    number, index -1 and distance NaN in the slots of a k larger than the
    database. Arguments are checked by the call, before anything runs.
    """
    queries, database = _rows(queries), _rows(database)
    _veknor.knn(_empty_like_rows(queries, "queries", "knn"), _empty_like_rows(database, "database", "knn"), k, metric,
                dtype=dtype, threads=threads)
    starts = database.chunks[0]
    if any(math.isnan(size) for size in starts):
        raise ValueError("veknor.dask.knn: the chunk sizes of database are unknown; "
                         "call database.compute_chunk_sizes() first")
    firsts = da.from_array(np.cumsum((0,) + starts[:-1], dtype=np.int64), chunks=1)
    token = _token(queries, database, k, metric, dtype, threads, split_every)
    candidates = da.blockwise(
        partial(_block_knn, k=k, metric=metric, bf16=dtype, threads=threads), "qb",
        queries, "qc", database, "bc", firsts, "b", adjust_chunks={"b": k}, align_arrays=False, concatenate=True,
        dtype=_CANDIDATE, meta=np.empty((0, 0), _CANDIDATE), name="veknor-knn-chunk-" + token)
    merge = partial(_merge, k=k, descending=metric in ("dot", "inner"))
    nearest = da.reduction(candidates, chunk=_unchanged, combine=merge, aggregate=merge, axis=1, keepdims=True,
                           output_size=k, dtype=_CANDIDATE, split_every=split_every, concatenate=True,
                           meta=np.empty((0, 0), _CANDIDATE), name="veknor-knn-merge-" + token)
    return tuple(nearest.map_blocks(_field, name, dtype=_CANDIDATE[name], meta=np.empty((0, 0), _CANDIDATE[name]),
                                    name="veknor-knn-%s-%s" % (name, token)) for name in ("index", "distance"))


def _field(candidates, name):
    # A contiguous array of its own, not a strided view into the pairs.
    return np.ascontiguousarray(candidates[name])


def _token(*arguments):
    from dask.base import tokenize

    return tokenize(*arguments)
