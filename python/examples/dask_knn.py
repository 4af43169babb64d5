"""k nearest neighbours and a distance matrix over a Dask array.

    /usr/bin/python3 python/examples/dask_knn.py                  # on a LocalCluster it starts
    /usr/bin/python3 python/examples/dask_knn.py --scheduler tcp://SCHEDULER:8786

The database is made on the workers, chunk by chunk, and stays there: the
client receives only the k nearest of each query. With --scheduler the same
code runs on a real cluster (`dask scheduler` on one host, `dask worker
tcp://SCHEDULER:8786` on the others, veknor installed on every worker).
"""

import argparse
import contextlib

import dask
import dask.array as da
import distributed
import numpy as np

import veknor
import veknor.dask


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scheduler", help="address of a running scheduler; default: start a LocalCluster")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the LocalCluster")
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--columns", type=int, default=64)
    parser.add_argument("--chunk", type=int, default=50_000, help="rows per chunk")
    parser.add_argument("--queries", type=int, default=5)
    parser.add_argument("--k", type=int, default=4)
    args = parser.parse_args()

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(distributed.Client(args.scheduler))
        else:
            cluster = stack.enter_context(distributed.LocalCluster(
                n_workers=args.workers, threads_per_worker=1, host="127.0.0.1", dashboard_address="127.0.0.1:0",
                worker_dashboard_address="127.0.0.1:0"))
            client = stack.enter_context(distributed.Client(cluster))
        # Made and kept on the workers; float32 rows of `columns` values.
        database = da.random.RandomState(7).random((args.rows, args.columns), chunks=(args.chunk, -1))
        database = client.persist(database.astype(np.float32))
        queries = np.random.default_rng(8).random((args.queries, args.columns), dtype=np.float32)

        indices, distances = dask.compute(*veknor.dask.knn(queries, database, args.k, "cosine"))
        print("nearest rows of each query:\n", indices)
        print("their cosine distances:\n", distances.round(4))

        # A distance matrix stays a Dask array until asked for; here one block of it.
        matrix = veknor.dask.cdist(queries, database, "cosine")
        print("cdist:", matrix, "first columns:\n", matrix[:, :3].compute().round(4))

        # The same answer as one call on one machine holding everything.
        expected = veknor.knn(queries, database.compute(), args.k, "cosine")
        same = np.array_equal(indices, expected[0]) and np.array_equal(distances, expected[1])
        print("same as veknor.knn on one machine:", same)


if __name__ == "__main__":
    main()
