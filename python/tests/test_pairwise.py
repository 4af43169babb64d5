"""The pairwise functions against float64 (or exact integer) references, within
the documented numerics of the loosest kernel a processor may bind; layouts
and buffers against the contiguous call; bad arguments against their errors."""

import array
import math
import re

import numpy as np
import pytest
from scipy.spatial import distance

import veknor
from references import CASES, DIVERGENCES, ROOT_ESTIMATE, bf16_from_float32, random_vectors, values_of

LENGTHS = [0, 1, 7, 64, 257]


def call(function, a, b, dtype):
    return function(a, b, dtype="bf16") if dtype == "bf16" else function(a, b)


@pytest.mark.parametrize("name, check, dtype", CASES, ids=lambda c: getattr(c, "__name__", c))
@pytest.mark.parametrize("n", LENGTHS)
def test_numeric_functions_match_references(name, check, dtype, n):
    rng = np.random.default_rng(n)
    a, b = random_vectors(dtype, n, rng, name in DIVERGENCES)
    result = call(getattr(veknor, name), a, b, dtype)
    assert type(result) is float
    check(values_of(a, dtype), values_of(b, dtype), result, dtype)


def test_results_agree_with_scipy_where_documented():
    rng = np.random.default_rng(1)
    u, v = rng.standard_normal(100), rng.standard_normal(100)
    assert veknor.cosine(u, v) == pytest.approx(distance.cosine(u, v), abs=2 * ROOT_ESTIMATE)
    assert veknor.euclidean(u, v) == pytest.approx(distance.euclidean(u, v), rel=ROOT_ESTIMATE)
    assert veknor.sqeuclidean(u, v) == pytest.approx(distance.sqeuclidean(u, v), rel=1e-12)
    p, q = rng.random(100), rng.random(100)
    p, q = p / p.sum(), q / q.sum()
    assert veknor.jensenshannon(p, q) == pytest.approx(distance.jensenshannon(p, q), rel=1e-3)
    assert veknor.jensenshannon(p * 3, q * 5) != pytest.approx(distance.jensenshannon(p * 3, q * 5), rel=1e-3)
    assert veknor.jensenshannon(p, q) / math.sqrt(math.log(2)) == pytest.approx(
        distance.jensenshannon(p * 3, q * 5, base=2), rel=1e-3)
    from scipy.stats import entropy
    assert veknor.kullbackleibler(p, q) == pytest.approx(entropy(p, q), abs=1e-4)


@pytest.mark.parametrize("n", LENGTHS + [1000])
def test_bit_functions_count_bits_exactly(n):
    rng = np.random.default_rng(n)
    u, v = rng.integers(0, 256, n, dtype=np.uint8), rng.integers(0, 256, n, dtype=np.uint8)
    bits_u, bits_v = np.unpackbits(u).astype(bool), np.unpackbits(v).astype(bool)
    differing = int((bits_u != bits_v).sum())
    intersection, union = int((bits_u & bits_v).sum()), int((bits_u | bits_v).sum())
    for a, b in [(u, v), (u.view(np.int8), v.view(np.int8))]:
        assert veknor.hamming(a, b) == differing
        assert veknor.jaccard(a, b) == (1.0 if union == 0 else 1.0 - intersection / union)
    if n:
        assert veknor.hamming(u, v) / (8 * n) == distance.hamming(bits_u, bits_v)
    # Booleans are one element per byte: the counts are of elements, as in scipy.
    x, y = rng.random(n) < 0.5, rng.random(n) < 0.3
    assert veknor.hamming(x, y) == int((x != y).sum())
    if x.any() or y.any():
        assert veknor.jaccard(x, y) == pytest.approx(distance.jaccard(x, y), rel=1e-12)


def test_zero_vectors_follow_the_documented_rules():
    zero, one = np.zeros(4, np.float32), np.ones(4, np.float32)
    assert veknor.cosine(zero, zero) == 0
    assert veknor.cosine(zero, one) == 1
    assert veknor.jaccard(np.zeros(3, np.uint8), np.zeros(3, np.uint8)) == 1
    assert veknor.hamming(np.zeros(0, np.uint8), np.zeros(0, np.uint8)) == 0
    assert veknor.dot(np.int8([-128] * 1000), np.int8([-128] * 1000)) == 128 * 128 * 1000  # no wrap-around


def layouts(a):
    """The same values as `a`, laid out in other ways a caller may pass them."""
    doubled = np.repeat(a, 2)
    swapped = a.astype(a.dtype.newbyteorder(">"))
    raw = np.zeros(a.nbytes + 1, np.uint8)
    misaligned = raw[1:].view(a.dtype)
    misaligned[:] = a
    read_only = a.copy()
    read_only.setflags(write=False)
    return {
        "strided": doubled[::2],
        "negative stride": a[::-1].copy()[::-1],
        "byte-swapped": swapped,
        "misaligned": misaligned,
        "read-only": read_only,
        "memoryview": memoryview(a),
        "subclass": a.view(type("sub", (np.ndarray,), {})),
    }


@pytest.mark.parametrize("dtype", ["float64", "float32", "float16", "int8", "uint8"])
def test_every_layout_gives_the_contiguous_result(dtype):
    rng = np.random.default_rng(3)
    a, b = random_vectors(dtype, 37, rng)
    for function in (veknor.dot, veknor.cosine, veknor.sqeuclidean, veknor.euclidean):
        expected = function(a, b)
        for name, view in layouts(a).items():
            assert function(view, b) == expected, name
            assert function(b, view) == function(b, a), name


def test_buffers_are_read_as_numpy_views_them():
    a, b = array.array("f", [1, 2, 3]), array.array("f", [4, 5, 6])
    assert veknor.dot(a, b) == 32
    assert veknor.hamming(b"\xff\x00", bytearray(b"\x0f\x00")) == 4
    assert veknor.jaccard(memoryview(b"\xff"), b"\x0f") == 0.5
    bf16 = bf16_from_float32([1, 2, 3])
    assert veknor.dot(memoryview(bf16), memoryview(bf16), dtype="bf16") == 14
    assert veknor.dot(bf16, bf16, dtype="bfloat16") == 14


f32 = np.float32([1, 2, 3])
ERRORS = [
    (lambda: veknor.cosine(f32, f32.astype(np.float64)), TypeError, r"same dtype, got float32 and float64"),
    (lambda: veknor.cosine(f32, f32[:2]), ValueError, r"same length, got shapes \(3,\) and \(2,\)"),
    (lambda: veknor.cosine(f32.reshape(3, 1), f32), ValueError, r"1-D arrays, got shapes \(3, 1\) and \(3,\)"),
    (lambda: veknor.cosine(np.float32(1), f32), ValueError, r"1-D arrays, got shapes \(\) and \(3,\)"),
    (lambda: veknor.cosine([1, 2, 3], f32), TypeError, r"u must be a numpy array or an object with the buffer protocol, got list"),
    (lambda: veknor.cosine(f32.astype(np.int32), f32.astype(np.int32)), TypeError, r"cosine takes .* but u has dtype int32"),
    (lambda: veknor.cosine(f32.astype(np.complex64), f32), TypeError, r"u has dtype complex64"),
    (lambda: veknor.kullbackleibler(np.int8([1]), np.int8([1])), TypeError, r"float64, float32, float16 and bf16 .* p has dtype int8"),
    (lambda: veknor.hamming(f32, f32), TypeError, r"counts bits of packed bytes and takes int8, uint8 and bool"),
    (lambda: veknor.cosine(np.uint16([1]), np.uint16([1])), TypeError, r"pass dtype='bf16'"),
    (lambda: veknor.cosine(f32, f32, dtype="bf16"), TypeError, r"dtype='bf16' reads uint16 arrays"),
    (lambda: veknor.cosine(f32, f32, dtype="float32"), ValueError, r"dtype must be None or 'bf16'"),
    (lambda: veknor.cosine(f32), TypeError, r"missing required argument 'v'"),
    (lambda: veknor.cosine(f32, f32, f32), TypeError, r"at most 2 positional arguments \(3 given\)"),
    (lambda: veknor.cosine(f32, f32, w=f32), TypeError, r"unexpected keyword argument 'w'"),
    (lambda: veknor.cosine(u=f32, v=f32), TypeError, r"unexpected keyword argument 'u'"),
    (lambda: veknor.hamming(np.uint8([1]), np.uint8([1]), dtype="bf16"), TypeError, r"unexpected keyword argument 'dtype'"),
]


@pytest.mark.parametrize("case, error, message", ERRORS, ids=range(len(ERRORS)))
def test_bad_arguments_raise_errors_naming_them(case, error, message):
    with pytest.raises(error, match=message):
        case()


def test_signatures_are_introspectable():
    import inspect
    assert str(inspect.signature(veknor.cosine)) == "(u, v, /, *, dtype=None)"
    assert str(inspect.signature(veknor.hamming)) == "(u, v, /)"
    assert re.fullmatch(r"\d+\.\d+\.\d+", veknor.__version__)
    assert veknor.capabilities()[0] == "serial"
