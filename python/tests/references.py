"""References of the numeric measures: float64 (or exact integer) values and
the documented numerics of the loosest kernel a processor may bind."""

import math

import numpy as np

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


def random_rows(dtype, shape, rng, distributions=False):
    """Random values of a dtype: the full range of integers, normal floats, or
    (distributions) positive weights summing to 1 along the last axis."""
    if dtype == "int8":
        return rng.integers(-128, 128, shape, dtype=np.int8)
    if dtype == "uint8":
        return rng.integers(0, 256, shape, dtype=np.uint8)
    x = rng.random(shape) + 0.01 if distributions else rng.standard_normal(shape)
    if distributions:
        x /= x.sum(axis=-1, keepdims=True)
    return bf16_from_float32(x) if dtype == "bf16" else x.astype(dtype)


def random_vectors(dtype, n, rng, distributions=False):
    return [random_rows(dtype, n, rng, distributions) for _ in range(2)]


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
# (metric name, its check, dtype) for every numeric metric and dtype.
CASES = (
    [(name, check_dot, d) for name in ("dot", "inner") for d in NUMERIC]
    + [("cosine", check_cosine, d) for d in NUMERIC]
    + [("sqeuclidean", check_sqeuclidean, d) for d in NUMERIC]
    + [("euclidean", check_euclidean, d) for d in NUMERIC]
    + [("kullbackleibler", check_kl, d) for d in FLOATING]
    + [("jensenshannon", check_js, d) for d in FLOATING]
)
DIVERGENCES = ("kullbackleibler", "jensenshannon")
