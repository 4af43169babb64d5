"""cdist and knn: every metric and dtype against the references of the pairwise
measures, knn against a stable sort of the cdist rows, layouts against the
C-ordered call (and without copies where rows are read in place), results
independent of the thread count, bad arguments, and the GIL released."""

import threading
import tracemalloc

import numpy as np
import pytest

import veknor
from references import CASES, DIVERGENCES, bf16_from_float32, random_rows, values_of

SHAPES = [(5, 4, 0), (5, 4, 1), (1, 6, 7), (6, 3, 64)]  # rows of XA, rows of XB, row length


def bf16_keyword(dtype):
    return {"dtype": "bf16"} if dtype == "bf16" else {}


@pytest.mark.parametrize("metric, check, dtype", CASES, ids=lambda c: getattr(c, "__name__", c))
@pytest.mark.parametrize("shape", SHAPES, ids=str)
def test_cdist_matches_the_references_of_its_metric(metric, check, dtype, shape):
    rows_a, rows_b, n = shape
    rng = np.random.default_rng(n)
    xa = random_rows(dtype, (rows_a, n), rng, metric in DIVERGENCES)
    xb = random_rows(dtype, (rows_b, n), rng, metric in DIVERGENCES)
    result = veknor.cdist(xa, xb, metric, threads=2, **bf16_keyword(dtype))
    assert result.shape == (rows_a, rows_b) and result.dtype == np.float64
    for i in range(rows_a):
        for j in range(rows_b):
            check(values_of(xa[i], dtype), values_of(xb[j], dtype), result[i, j], dtype)


@pytest.mark.parametrize("dtype", ["uint8", "int8", "bool"])
def test_cdist_counts_bits_exactly(dtype):
    rng = np.random.default_rng(5)
    xa = rng.integers(0, 256, (7, 9), dtype=np.uint8)
    xb = rng.integers(0, 256, (4, 9), dtype=np.uint8)
    if dtype == "bool":
        xa, xb = xa < 100, xb < 100
    else:
        xa, xb = xa.view(dtype), xb.view(dtype)
    bits_a = np.unpackbits(xa.view(np.uint8), axis=1).astype(bool)
    bits_b = np.unpackbits(xb.view(np.uint8), axis=1).astype(bool)
    differing = (bits_a[:, None, :] != bits_b[None, :, :]).sum(axis=2)
    intersection = (bits_a[:, None, :] & bits_b[None, :, :]).sum(axis=2)
    union = (bits_a[:, None, :] | bits_b[None, :, :]).sum(axis=2)
    assert np.array_equal(veknor.cdist(xa, xb, "hamming"), differing)
    assert np.array_equal(veknor.cdist(xa, xb, "jaccard"), np.where(union == 0, 1.0, 1.0 - intersection / union))


def ranked(distances, k, largest_first):
    """Indices of the k best of every row: a stable sort keeps ties in index order (and NaN last)."""
    return np.argsort(-distances if largest_first else distances, axis=1, kind="stable")[:, :k]


@pytest.mark.parametrize("metric", ["dot", "cosine", "sqeuclidean", "euclidean", "hamming", "jaccard"])
@pytest.mark.parametrize("k", [0, 1, 5, 40, 45])
def test_knn_ranks_as_a_stable_sort_of_cdist(metric, k):
    rng = np.random.default_rng(k)
    # Small integers: many equal distances, whose order is the index order.
    queries = rng.integers(-2, 3, (6, 8)).astype(np.int8)
    database = rng.integers(-2, 3, (40, 8)).astype(np.int8)
    distances = veknor.cdist(queries, database, metric)
    indices, found = veknor.knn(queries, database, k, metric)
    assert indices.shape == found.shape == (6, k) and indices.dtype == np.int64 and found.dtype == np.float64
    kept = min(k, 40)
    expected = ranked(distances, kept, largest_first=metric == "dot")
    assert np.array_equal(indices[:, :kept], expected)
    assert np.array_equal(found[:, :kept], np.take_along_axis(distances, expected, axis=1))
    # Slots beyond the database: index -1 and NaN.
    assert (indices[:, kept:] == -1).all() and np.isnan(found[:, kept:]).all()


def test_knn_puts_nan_after_every_number():
    database = np.float32([[0, 0], [np.nan, 0], [3, 0], [1, 0], [np.nan, 1]])
    indices, distances = veknor.knn(np.float32([[0, 0]]), database, 5, "sqeuclidean")
    assert indices.tolist() == [[0, 3, 2, 1, 4]]
    assert distances[0, :3].tolist() == [0, 1, 9] and np.isnan(distances[0, 3:]).all()


def test_empty_batches():
    x = np.ones((3, 4), np.float32)
    assert veknor.cdist(x[:0], x).shape == (0, 3)
    assert veknor.cdist(x, x[:0]).shape == (3, 0)
    assert np.array_equal(veknor.cdist(x[:, :0], x[:, :0], "cosine"), np.zeros((3, 3)))
    indices, distances = veknor.knn(x, x[:0], 2)
    assert (indices == -1).all() and np.isnan(distances).all() and indices.shape == (3, 2)
    assert veknor.knn(x[:0], x, 2)[0].shape == (0, 2)


def layouts(x):
    """The rows of `x` laid out in the ways a caller may pass them."""
    wide = np.zeros((x.shape[0] * 2, x.shape[1] + 3), x.dtype)
    wide[::2, 1:-2] = x
    reversed_copy = x[::-1].copy()
    read_only = x.copy()
    read_only.setflags(write=False)
    columns = np.zeros((x.shape[0], x.shape[1] * 2), x.dtype)
    columns[:, ::2] = x
    raw = np.zeros(x.nbytes + 1, np.uint8)
    misaligned = raw[1:].view(x.dtype).reshape(x.shape)
    misaligned[:] = x
    return {
        "strided rows": wide[::2, 1:-2],
        "negative stride": reversed_copy[::-1],
        "fortran": np.asfortranarray(x),
        "column slice": columns[:, ::2],
        "read-only": read_only,
        "byte-swapped": x.astype(x.dtype.newbyteorder(">")),
        "misaligned": misaligned,
        "memoryview": memoryview(x),
    }


def test_every_layout_gives_the_c_ordered_result():
    rng = np.random.default_rng(8)
    xa, xb = rng.standard_normal((9, 13)).astype(np.float32), rng.standard_normal((7, 13)).astype(np.float32)
    expected = veknor.cdist(xa, xb, "cosine")
    expected_indices, expected_distances = veknor.knn(xa, xb, 3, "cosine")
    for name, view in layouts(xa).items():
        assert np.array_equal(veknor.cdist(view, xb, "cosine"), expected), name
        indices, distances = veknor.knn(view, xb, 3, "cosine")
        assert np.array_equal(indices, expected_indices) and np.array_equal(distances, expected_distances), name
    for name, view in layouts(xb).items():
        assert np.array_equal(veknor.cdist(xa, view, "cosine"), expected), name
        indices, distances = veknor.knn(xa, view, 3, "cosine")
        assert np.array_equal(indices, expected_indices) and np.array_equal(distances, expected_distances), name
    # Repeated rows (stride 0) are copied, and the result is the same.
    assert np.array_equal(veknor.cdist(np.broadcast_to(xa[2], (4, 13)), xb), np.repeat(veknor.cdist(xa[2:3], xb), 4, 0))
    # The metric defaults to cosine, as in the JavaScript functions (not scipy's euclidean).
    assert np.array_equal(veknor.cdist(xa, xb), expected)
    assert all(np.array_equal(x, y) for x, y in zip(veknor.knn(xa, xb, 3), (expected_indices, expected_distances)))


@pytest.mark.parametrize("layout", ["strided rows", "negative stride"])
def test_rows_at_any_stride_are_read_without_a_copy(layout):
    rng = np.random.default_rng(9)
    xa = rng.standard_normal((2048, 256))  # 4 MiB
    view = layouts(xa)[layout]
    xb = xa[:4].copy()
    out = np.empty((2048, 4))
    tracemalloc.start()
    try:
        veknor.cdist(view, xb, "sqeuclidean", out=out)
        veknor.knn(view, xb, 2, "sqeuclidean")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < xa.nbytes // 4
    assert np.array_equal(out, veknor.cdist(xa, xb, "sqeuclidean"))


def test_out_is_written_and_returned():
    rng = np.random.default_rng(10)
    xa, xb = rng.standard_normal((5, 3)), rng.standard_normal((4, 3))
    expected = veknor.cdist(xa, xb)
    out = np.empty((5, 4))
    assert veknor.cdist(xa, xb, out=out) is out and np.array_equal(out, expected)
    wider = np.full((5, 9), -1.0)  # rows of a wider array
    veknor.cdist(xa, xb, out=wider[:, 2:6])
    assert np.array_equal(wider[:, 2:6], expected) and (wider[:, :2] == -1).all() and (wider[:, 6:] == -1).all()
    veknor.cdist(xa[::-1], xb[::-1], out=out)
    assert np.array_equal(out, expected[::-1, ::-1])


@pytest.mark.parametrize("k", [1, 4])
def test_thread_counts_give_identical_results(k):
    rng = np.random.default_rng(11)
    xa, xb = rng.standard_normal((300, 40)).astype(np.float32), rng.standard_normal((500, 40)).astype(np.float32)
    xb[7] = xb[3]  # ties
    single = veknor.cdist(xa, xb, "cosine", threads=1)
    single_knn = veknor.knn(xa, xb, k, "cosine", threads=1)
    for threads in (2, 7, None):
        assert np.array_equal(veknor.cdist(xa, xb, "cosine", threads=threads), single)
        indices, distances = veknor.knn(xa, xb, k, "cosine", threads=threads)
        assert np.array_equal(indices, single_knn[0]) and np.array_equal(distances, single_knn[1])


def test_other_threads_run_while_a_long_cdist_computes():
    # A watcher thread looks at the output while cdist fills it. Holding the
    # GIL, cdist would let it look only before or after: never at a partly
    # written output.
    rng = np.random.default_rng(12)
    xa, xb = rng.random((1000, 128)), rng.random((1000, 128))
    out = np.full((1000, 1000), -1.0)
    seen = []
    returned = threading.Event()

    def watch():
        while not returned.is_set():
            written = out != -1.0
            if written.all():
                seen.append("finished")
                return
            if written.any():
                seen.append("partly written")
                return

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        veknor.cdist(xa, xb, "jensenshannon", threads=1, out=out)
    finally:
        returned.set()
        watcher.join()
    assert seen == ["partly written"]


x2 = np.zeros((3, 4), np.float32)
ERRORS = [
    (lambda: veknor.cdist(x2, x2.astype(np.float64)), TypeError, r"XA and XB must have the same dtype, got float32 and float64"),
    (lambda: veknor.cdist(x2, x2[:, :3]), ValueError, r"same number of columns, got shapes \(3, 4\) and \(3, 3\)"),
    (lambda: veknor.cdist(x2[0], x2), ValueError, r"2-D arrays of rows .* got shapes \(4,\) and \(3, 4\)"),
    (lambda: veknor.cdist(x2, x2, "cityblock"), ValueError, r"unknown metric 'cityblock'; veknor has 'dot'"),
    (lambda: veknor.cdist(x2, x2, len), TypeError, r"metric must be a string"),
    (lambda: veknor.cdist(x2, x2, "hamming"), TypeError, r"hamming counts bits of packed bytes"),
    (lambda: veknor.cdist(x2.astype(np.int8), x2.astype(np.int8), "kullbackleibler"), TypeError, r"XA has dtype int8"),
    (lambda: veknor.cdist(x2.astype(np.uint16), x2.astype(np.uint16)), TypeError, r"pass dtype='bf16'"),
    (lambda: veknor.cdist(x2, x2, threads=0), ValueError, r"threads must be None or a positive integer, got 0"),
    (lambda: veknor.cdist(x2, x2, threads=1.5), TypeError, r"threads must be None or a positive integer"),
    (lambda: veknor.cdist(x2, x2, threads=2**64), ValueError, r"threads must be None or a positive integer, got 1844"),
    (lambda: veknor.cdist(x2, x2, "cosine", "x"), TypeError, r"at most 3 positional arguments"),
    (lambda: veknor.cdist([[1.0]], [[1.0]]), TypeError, r"XA must be a numpy array or an object with the buffer protocol"),
    (lambda: veknor.knn(x2, x2, -1), ValueError, r"k must be 0 or more and fit in memory, got -1"),
    (lambda: veknor.knn(x2[:0], x2, 2**62), ValueError, r"k must be 0 or more and fit in memory"),
    (lambda: veknor.knn(x2, x2, 1.0), TypeError, r"integer"),
    (lambda: veknor.knn(x2, x2, True), TypeError, r"k must be an integer, got a boolean"),
    (lambda: veknor.knn(x2, x2), TypeError, r"missing required argument 'k'"),
    (lambda: veknor.knn(x2, x2.astype(np.float16), 1), TypeError, r"queries and database must have the same dtype"),
    (lambda: veknor.knn(x2, x2[:, :2], 1), ValueError, r"queries and database must have the same number of columns"),
    (lambda: veknor.knn(x2, x2, 1, "minkowski"), ValueError, r"unknown metric 'minkowski'"),
]


@pytest.mark.parametrize("case, error, message", ERRORS, ids=range(len(ERRORS)))
def test_bad_arguments_raise_errors_naming_them(case, error, message):
    with pytest.raises(error, match=message):
        case()


def read_only(shape):
    out = np.full(shape, -1.0)
    out.setflags(write=False)
    return out


x = np.arange(12, dtype=np.float64).reshape(3, 4)
BAD_OUTS = [
    (np.full((3, 2), -1.0), ValueError, r"out must have shape \(3, 3\), got \(3, 2\)"),
    (np.full((3, 3), -1.0, np.float32), TypeError, r"out must be a float64 array, got dtype float32"),
    (read_only((3, 3)), ValueError, r"out is read-only"),
    (np.asfortranarray(np.full((3, 3), -1.0)), ValueError, r"out must hold its rows of contiguous"),
    (np.full((3, 6), -1.0)[:, ::2], ValueError, r"got strides \(48, 16\)"),
    (np.full((3, 3), -1.0).tolist(), TypeError, r"out must be a numpy array, got list"),
]


@pytest.mark.parametrize("out, error, message", BAD_OUTS, ids=range(len(BAD_OUTS)))
def test_bad_outputs_are_refused_untouched(out, error, message):
    before = np.array(out, copy=True)
    with pytest.raises(error, match=message):
        veknor.cdist(x, x[:3], out=out)
    assert np.array_equal(np.asarray(out), before)


def test_an_output_sharing_memory_with_an_input_is_refused():
    buffer = np.arange(16, dtype=np.float64)
    xa = buffer.reshape(4, 4)
    with pytest.raises(ValueError, match=r"out shares memory with XA"):
        veknor.cdist(xa, xa.copy(), out=buffer.reshape(4, 4))
    assert np.array_equal(buffer, np.arange(16))
