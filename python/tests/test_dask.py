"""veknor.dask on a local cluster of worker processes: cdist and knn equal the
single-machine calls bit for bit over every kind of chunking, bad arguments
fail at the call, and a worker killed while it computes costs nothing but time."""

import logging
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import cloudpickle  # noqa: E402  (comes with distributed)
import dask  # noqa: E402

import veknor  # noqa: E402
import veknor.dask  # noqa: E402

WORKERS = 3
THREADS_PER_WORKER = 2
TIMEOUT = 60  # seconds for any one computation on the cluster

# The workers import this module's helpers by value: they do not have the
# tests' directory on their path.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


@pytest.fixture(scope="session")
def client(tmp_path_factory):
    # Scheduler and worker processes listen on the loopback interface only, at
    # ports the system picks (the scheduler's HTTP routes included).
    cluster = distributed.LocalCluster(
        n_workers=WORKERS, threads_per_worker=THREADS_PER_WORKER, processes=True, host="127.0.0.1",
        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0", silence_logs=logging.CRITICAL,
        local_directory=str(tmp_path_factory.mktemp("dask-workers")))
    try:
        with distributed.Client(cluster, timeout=TIMEOUT) as client:
            client.wait_for_workers(WORKERS, timeout=TIMEOUT)
            yield client
    finally:
        cluster.close(timeout=TIMEOUT)


def computed(client, *arrays):
    futures = client.compute(list(arrays))
    distributed.wait(futures, timeout=TIMEOUT)
    return client.gather(futures)


def assert_same_bits(actual, expected):
    assert actual.dtype == expected.dtype and actual.shape == expected.shape and actual.flags.c_contiguous
    assert np.array_equal(actual.view(np.uint8), expected.view(np.uint8))


def rows_with_ties_and_nan(rows, n, seed):
    """float32 rows with repeated rows far apart (equal distances in different
    chunks), a zero row and a row holding a NaN."""
    rng = np.random.default_rng(seed)
    x = rng.random((rows, n)).astype(np.float32)
    x[rows - 3] = x[2]
    x[rows // 2] = x[2]
    x[5] = 0
    x[rows // 3, 1] = np.nan
    return x


DATABASE = rows_with_ties_and_nan(40, 16, 1)
QUERIES = np.concatenate([rows_with_ties_and_nan(6, 16, 2), DATABASE[2:3]])

# Row chunks of the 40-row database.
CHUNKINGS = {
    "one chunk": (40,),
    "uneven": (7, 13, 11, 9),
    "smaller than k": (3, 37),
    "empty chunks": (0, 12, 0, 28, 0),
    "twenty, merged in levels": (2,) * 20,
}


@pytest.mark.parametrize("chunking", CHUNKINGS.values(), ids=CHUNKINGS.keys())
def test_knn_equals_the_single_machine_call(client, chunking):
    database = da.from_array(DATABASE, chunks=(chunking, 16))
    for k in [1, 5, 40, 45]:  # 45: more than the database holds
        for metric in ["euclidean", "dot"]:  # ascending and descending
            indices, distances = computed(client, *veknor.dask.knn(QUERIES, database, k, metric, split_every=3))
            expected_indices, expected_distances = veknor.knn(QUERIES, DATABASE, k, metric)
            assert_same_bits(indices, expected_indices)
            assert_same_bits(distances, expected_distances)


@pytest.mark.parametrize("metric, dtype", [("cosine", np.float32), ("sqeuclidean", np.float16),
                                           ("jensenshannon", np.float64), ("hamming", np.uint8),
                                           ("jaccard", np.uint8)])
def test_knn_and_cdist_of_every_kind_with_chunked_queries_and_columns(client, metric, dtype):
    rng = np.random.default_rng(3)
    if dtype == np.uint8:
        database = rng.integers(0, 4, (50, 6), dtype=np.uint8)  # few distinct distances: many ties
        queries = rng.integers(0, 4, (9, 6), dtype=np.uint8)
    else:
        database = np.abs(rows_with_ties_and_nan(50, 12, 4)).astype(dtype)
        queries = np.abs(rows_with_ties_and_nan(9, 12, 5)).astype(dtype)
    # Columns in two chunks too: both functions rechunk them to whole rows.
    dask_queries = da.from_array(queries, chunks=((4, 0, 5), 3))
    dask_database = da.from_array(database, chunks=((11, 20, 19), 4))
    indices, distances, matrix = computed(client, *veknor.dask.knn(dask_queries, dask_database, 7, metric),
                                          veknor.dask.cdist(dask_queries, dask_database, metric))
    expected_indices, expected_distances = veknor.knn(queries, database, 7, metric)
    assert_same_bits(indices, expected_indices)
    assert_same_bits(distances, expected_distances)
    assert_same_bits(matrix, veknor.cdist(queries, database, metric))


def test_knn_with_k_zero_and_an_empty_database(client):
    empty = da.from_array(np.empty((0, 16), np.float32), chunks=(0, 16))
    for database, k in [(da.from_array(DATABASE, chunks=(10, 16)), 0), (empty, 3)]:
        indices, distances = computed(client, *veknor.dask.knn(QUERIES, database, k))
        assert indices.shape == distances.shape == (len(QUERIES), k)
        assert (indices == -1).all() and np.isnan(distances).all()


CDIST_INPUTS = {
    "numpy, numpy": (lambda x: x, lambda x: x),
    "dask, numpy": (lambda x: da.from_array(x, chunks=(3, 16)), lambda x: x),
    "numpy, dask with empty chunks": (lambda x: x, lambda x: da.from_array(x, chunks=((0, 17, 23, 0), 16))),
    "dask, dask": (lambda x: da.from_array(x, chunks=((5, 2), 16)), lambda x: da.from_array(x, chunks=(9, 16))),
}


@pytest.mark.parametrize("wrap_a, wrap_b", CDIST_INPUTS.values(), ids=CDIST_INPUTS.keys())
def test_cdist_equals_the_single_machine_call(client, wrap_a, wrap_b):
    result = veknor.dask.cdist(wrap_a(QUERIES), wrap_b(DATABASE), "euclidean")
    assert isinstance(result, da.Array) and result.shape == (len(QUERIES), len(DATABASE))
    (matrix,) = computed(client, result)
    assert_same_bits(matrix, veknor.cdist(QUERIES, DATABASE, "euclidean"))


def test_without_a_cluster_on_dask_threads():
    database = da.from_array(DATABASE, chunks=(7, 16))
    with dask.config.set(scheduler="threads"):
        indices, distances = dask.compute(*veknor.dask.knn(QUERIES, database, 5, "cosine"))
        matrix = veknor.dask.cdist(QUERIES, database, "cosine", threads=2).compute()
    expected_indices, expected_distances = veknor.knn(QUERIES, DATABASE, 5, "cosine")
    assert_same_bits(indices, expected_indices)
    assert_same_bits(distances, expected_distances)
    assert_same_bits(matrix, veknor.cdist(QUERIES, DATABASE, "cosine"))


def unknown_chunks():
    x = da.from_array(DATABASE, chunks=(10, 16))
    return x[x[:, 0] > 0.5]


BAD_ARGUMENTS = [
    (lambda: veknor.dask.knn(QUERIES, DATABASE, 3, "manhattan"), ValueError, "manhattan"),
    (lambda: veknor.dask.knn(QUERIES, DATABASE.astype(np.float64), 3), TypeError, "same dtype"),
    (lambda: veknor.dask.knn(QUERIES[:, :8], da.from_array(DATABASE), 3), ValueError, "number of columns"),
    (lambda: veknor.dask.knn(QUERIES[0], DATABASE, 3), ValueError, "2-D"),
    (lambda: veknor.dask.knn(QUERIES, DATABASE, -1), ValueError, "k must be 0 or more"),
    (lambda: veknor.dask.knn(QUERIES, DATABASE, 3, threads=0), ValueError, "threads"),
    (lambda: veknor.dask.knn(QUERIES, np.zeros(DATABASE.shape, np.uint8), 3, "kullbackleibler"), TypeError, "dtype"),
    (lambda: veknor.dask.knn(QUERIES, unknown_chunks(), 3), ValueError, "compute_chunk_sizes"),
    (lambda: veknor.dask.cdist(QUERIES, da.from_array(DATABASE[:, :8]), "cosine"), ValueError, "number of columns"),
    (lambda: veknor.dask.cdist(QUERIES, DATABASE, "cosine", dtype="f16"), ValueError, "dtype"),
]


@pytest.mark.parametrize("call, error, message", BAD_ARGUMENTS)
def test_bad_arguments_fail_at_the_call(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_threads_default_to_the_workers_share(client):
    def shares():
        # One call alone takes every thread of the worker; one beside it, the rest or at least one.
        with veknor.dask._threads(None) as first, veknor.dask._threads(None) as second:
            pass
        return first, second

    assert client.submit(shares, pure=False).result(timeout=TIMEOUT) == (THREADS_PER_WORKER, 1)


def test_the_budget_is_returned_when_a_call_fails():
    with pytest.raises(RuntimeError):
        with veknor.dask._threads(None):
            raise RuntimeError
    with veknor.dask._threads(None) as taken:
        assert taken == len(os.sched_getaffinity(0))


def test_example_runs_against_the_cluster(client):
    example = Path(__file__).resolve().parents[1] / "examples" / "dask_knn.py"
    run = subprocess.run([sys.executable, str(example), "--scheduler", client.scheduler.address, "--rows", "20000"],
                         capture_output=True, text=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr
    assert "same as veknor.knn on one machine: True" in run.stdout


def gate(block, directory, block_id=None):
    """Holds the second chunk's first attempt until its worker is killed."""
    if block_id[0] == 1 and not (directory / "killed").exists():
        (directory / "started").write_text(str(os.getpid()))
        time.sleep(TIMEOUT)  # killed long before
        raise RuntimeError("the worker holding the gate was not killed")
    return block


def test_a_worker_killed_during_the_computation(client, tmp_path):
    # Runs last in this module: the nanny restarts the worker, which is
    # awaited at the end so that the cluster is whole again.
    database = da.from_array(DATABASE, chunks=(8, 16)).map_blocks(gate, tmp_path, dtype=DATABASE.dtype)
    futures = client.compute(list(veknor.dask.knn(QUERIES, database, 6, "sqeuclidean", split_every=2)))
    started = tmp_path / "started"
    deadline = time.monotonic() + TIMEOUT
    while not started.exists() or not started.read_text():
        assert time.monotonic() < deadline, "the gated chunk never started"
        time.sleep(0.02)
    pid = int(started.read_text())
    assert pid != os.getpid()
    (tmp_path / "killed").write_text("")
    os.kill(pid, signal.SIGKILL)
    distributed.wait(futures, timeout=TIMEOUT)
    indices, distances = client.gather(futures)
    expected_indices, expected_distances = veknor.knn(QUERIES, DATABASE, 6, "sqeuclidean")
    assert_same_bits(indices, expected_indices)
    assert_same_bits(distances, expected_distances)
    client.wait_for_workers(WORKERS, timeout=TIMEOUT)
