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

LENGTHS = [0, 1, 7, 64, 257]
# Unit roundoff of each element type's accumulator at its least precise level.
EPS = {"float64": 2.0**-53, "float32": 2.0**-24, "float16": 2.0**-11, "bf16": 2.0**-24}
ROOT_ESTIMATE = 6.51e-4  # square-root and reciprocal-root estimates without AVX2
LOG_ESTIMATE = 1e-5  # absolute error of the logarithm per unit of weight
KL_EPSILON = 1e-7


def bf16_from_float32(values):
    """bfloat16 bit patterns (uint16) of float32 values, truncated."""
    return (np.asarray(values, np.float32).view(np.uint32) >> 16).astype(np.uint16)


def values_of(x, dtype):
    """The exact values an array holds, as float64 (int64 for integers)."""
    if dtype == "bf16":
        return (x.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
    if dtype in ("int8", "uint8"):
        return x.astype(np.int64)
    return x.astype(np.float64)


def random_vectors(dtype, n, rng, distributions=False):
    if dtype == "int8":
        return [rng.integers(-128, 128, n, dtype=np.int8) for _ in range(2)]
    if dtype == "uint8":
        return [rng.integers(0, 256, n, dtype=np.uint8) for _ in range(2)]
    pair = []
    for _ in range(2):
        x = rng.random(n) + 0.01 if distributions else rng.standard_normal(n)
        if distributions:
            x /= x.sum()
        pair.append(bf16_from_float32(x) if dtype == "bf16" else x.astype(dtype))
    return pair


def call(function, a, b, dtype):
    return function(a, b, dtype="bf16") if dtype == "bf16" else function(a, b)


def check_dot(x, y, result, dtype):
    if dtype in ("int8", "uint8"):
        assert result == float(np.dot(x, y))
    else:
        assert abs(result - np.dot(x, y)) <= len(x) * EPS[dtype] * np.abs(x * y).sum()


def check_cosine(x, y, result, dtype):
    n = len(x)
    ab, aa, bb = float(np.dot(x, y)), float(np.dot(x, x)), float(np.dot(y, y))
    if aa == 0 and bb == 0:
        assert result == 0
        return
    if ab == 0:
        assert result == 1
        return
    similarity = ab / math.sqrt(aa * bb)
    if dtype in ("int8", "uint8"):
        tolerance = abs(similarity) * (2 * ROOT_ESTIMATE + 3 * 2.0**-24)
    else:
        eps = EPS[dtype]
        tolerance = abs(similarity) * (2 * ROOT_ESTIMATE + 2 * n * eps) + n * eps * np.abs(x * y).sum() / math.sqrt(aa * bb)
    assert abs((1 - result) - similarity) <= tolerance
    assert result >= 0


def sqeuclidean_tolerance(x, y, dtype):
    if dtype in ("int8", "uint8"):
        return 0.0
    # bf16 at AVX-512 BF16 squares differences rounded to bfloat16.
    term = 2.0**-6 if dtype == "bf16" else 2 * EPS[dtype]
    return (len(x) * EPS[dtype] + term) * ((x - y) ** 2).sum()


def check_sqeuclidean(x, y, result, dtype):
    assert abs(result - ((x - y) ** 2).sum()) <= sqeuclidean_tolerance(x, y, dtype)


def check_euclidean(x, y, result, dtype):
    squared = float(((x - y) ** 2).sum())
    reference = math.sqrt(squared)
    tolerance = reference * ROOT_ESTIMATE + (math.sqrt(sqeuclidean_tolerance(x, y, dtype)) if squared else 0)
    assert abs(result - reference) <= tolerance


def check_kl(x, y, result, dtype):
    terms = x * np.log((x + KL_EPSILON) / (y + KL_EPSILON))
    # float16 at AVX-512 FP16: about 4e-3 per term.
    term = 4e-3 if dtype == "float16" else LOG_ESTIMATE
    tolerance = term * np.abs(x).sum() + len(x) * EPS[dtype] * np.abs(terms).sum()
    assert abs(result - terms.sum()) <= tolerance


def check_js(x, y, result, dtype):
    m = (x + y) / 2 + KL_EPSILON
    inside = (x * np.log((x + KL_EPSILON) / m) + y * np.log((y + KL_EPSILON) / m)).sum() / 2
    term = 4e-3 if dtype == "float16" else LOG_ESTIMATE
    inside_tolerance = term * (np.abs(x).sum() + np.abs(y).sum()) + len(x) * EPS[dtype] * (np.abs(x) + np.abs(y)).sum()
    reference = math.sqrt(max(inside, 0.0))
    root_tolerance = math.sqrt(inside_tolerance) if reference == 0 else min(
        math.sqrt(inside_tolerance), inside_tolerance / (2 * reference))
    assert abs(result - reference) <= reference * ROOT_ESTIMATE + root_tolerance


NUMERIC = ["float64", "float32", "float16", "bf16", "int8", "uint8"]
FLOATING = ["float64", "float32", "float16", "bf16"]
CASES = (
    [(veknor.dot, check_dot, d) for d in NUMERIC]
    + [(veknor.inner, check_dot, d) for d in NUMERIC]
    + [(veknor.cosine, check_cosine, d) for d in NUMERIC]
    + [(veknor.sqeuclidean, check_sqeuclidean, d) for d in NUMERIC]
    + [(veknor.euclidean, check_euclidean, d) for d in NUMERIC]
    + [(veknor.kullbackleibler, check_kl, d) for d in FLOATING]
    + [(veknor.jensenshannon, check_js, d) for d in FLOATING]
)


@pytest.mark.parametrize("function, check, dtype", CASES, ids=lambda c: getattr(c, "__name__", c))
@pytest.mark.parametrize("n", LENGTHS)
def test_numeric_functions_match_references(function, check, dtype, n):
    rng = np.random.default_rng(n)
    distributions = function in (veknor.kullbackleibler, veknor.jensenshannon)
    a, b = random_vectors(dtype, n, rng, distributions)
    result = call(function, a, b, dtype)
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
