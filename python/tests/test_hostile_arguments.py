"""A seeded stream of calls with arguments of every kind a caller may pass by
mistake: every call returns a well-formed result or raises TypeError or
ValueError, a refused call leaves `out` untouched, and an accepted pairwise
call gives what the same call on C-ordered copies gives. (Under the
sanitizer build, this is also the module's memory-safety run.)"""

import numpy as np
import pytest

import veknor

PAIRWISE = ["dot", "inner", "cosine", "sqeuclidean", "euclidean", "hamming", "jaccard", "kullbackleibler",
            "jensenshannon"]
DTYPES = ["float64", "float32", "float16", "int8", "uint8", "uint16", "bool", "int32", "complex64", ">f4", "<f8"]


def random_array(rng, like=None):
    """An array of random dtype, shape and layout; or, like another, of its
    dtype and last dimension in a layout of its own."""
    if like is not None:
        dtype, shape = like.dtype, like.shape[:-1] + like.shape[-1:]
        if like.ndim == 2:
            shape = (int(rng.choice([0, 1, 3, 4])), like.shape[1])
    else:
        dtype = np.dtype(DTYPES[rng.integers(len(DTYPES))])
        ndim = int(rng.choice([0, 1, 1, 1, 2, 2, 2, 3]))
        shape = tuple(int(rng.choice([0, 1, 2, 3, 5, 8])) for _ in range(ndim))
    # A larger base, then a view with steps (negative too) along each axis.
    base = (rng.standard_normal(tuple(2 * s + 1 for s in shape)) * 3).astype(dtype)
    index = tuple(slice(None, None, int(rng.choice([1, 2, -1, -2]))) for _ in shape)
    view = base[index][tuple(slice(0, s) for s in shape)]
    if rng.random() < 0.2:
        view = np.asfortranarray(view)
    if rng.random() < 0.2:
        view.setflags(write=False)
    return view


def random_argument(rng):
    kind = rng.integers(10)
    if kind < 6:
        return random_array(rng)
    if kind == 6:
        array = np.ascontiguousarray(random_array(rng))
        return memoryview(array) if array.dtype.isnative else array
    return [None, [1.0, 2.0], "cosine", 3, b"\x01\x02\x03"][rng.integers(5)]


def random_keywords(rng, function):
    choices = {
        "dtype": [None, "bf16", "float32", 7],
        "threads": [None, 1, 2, 0, -3, 2.5, True],
        "metric": ["cosine", "hamming", "jensenshannon", "dot", "nope", 3],
        "k": [0, 1, 3, -1, 2.0, 10**30],
        "out": [np.full((3, 3), -7.0), np.full((2, 5), -7.0), np.full((3, 3), -7.0, np.float32), [[0.0]]],
        "bogus": [1],
    }
    names = {"cdist": ["dtype", "threads", "metric", "out", "bogus"], "knn": ["dtype", "threads", "metric", "k", "bogus"]}
    keywords = {}
    for name in names.get(function, ["dtype", "bogus"]):
        if rng.random() < 0.25:
            options = choices[name]
            keywords[name] = options[rng.integers(len(options))]
    return keywords


def test_a_stream_of_hostile_calls():
    rng = np.random.default_rng(2024)
    accepted = 0
    for _ in range(6000):
        name = rng.choice(PAIRWISE + ["cdist", "knn"])
        function = getattr(veknor, name)
        arguments = [random_argument(rng) for _ in range(int(rng.choice([2, 2, 2, 1, 3])))]
        if len(arguments) >= 2 and isinstance(arguments[0], np.ndarray) and arguments[0].ndim and rng.random() < 0.7:
            arguments[1] = random_array(rng, like=arguments[0])
        if name == "knn" and len(arguments) == 2 and rng.random() < 0.8:
            arguments.append(int(rng.integers(0, 4)))
        keywords = random_keywords(rng, name)
        out = keywords.get("out")
        before = np.array(out, copy=True) if isinstance(out, np.ndarray) else None
        try:
            result = function(*arguments, **keywords)
        except (TypeError, ValueError):
            if before is not None:
                assert np.array_equal(out, before)
            continue
        accepted += 1
        if name == "cdist":
            assert isinstance(result, np.ndarray) and result.dtype == np.float64 and result.ndim == 2
            assert out is None or result is out
        elif name == "knn":
            indices, distances = result
            assert indices.dtype == np.int64 and distances.dtype == np.float64 and indices.shape == distances.shape
        else:
            assert isinstance(result, float)
            copies = [np.ascontiguousarray(a) if isinstance(a, np.ndarray) else a for a in arguments]
            again = function(*copies, **keywords)
            assert again == result or (np.isnan(again) and np.isnan(result))
    assert accepted > 100  # the stream reaches the computing paths too
