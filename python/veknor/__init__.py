"""Similarity and distance kernels for numpy arrays.

Pairwise functions over two 1-D arrays, named as in scipy.spatial.distance:
dot (inner), cosine, sqeuclidean, euclidean, hamming, jaccard,
kullbackleibler and jensenshannon. Each is bound at import to the kernel of
the most capable instruction-set level this processor runs
(veknor.capabilities()). Their docstrings give the formula, the range, the
accuracy, and how the result differs from scipy's.

Batches over 2-D arrays of rows, with the GIL released and threads:
cdist(XA, XB, metric) for every pair of rows, knn(queries, database, k,
metric) for the k nearest rows of every query.
"""

from ._veknor import (
    __version__,
    capabilities,
    cdist,
    cosine,
    dot,
    euclidean,
    hamming,
    inner,
    jaccard,
    jensenshannon,
    knn,
    kullbackleibler,
    sqeuclidean,
)

__all__ = [
    "capabilities",
    "cdist",
    "cosine",
    "dot",
    "euclidean",
    "hamming",
    "inner",
    "jaccard",
    "jensenshannon",
    "knn",
    "kullbackleibler",
    "sqeuclidean",
]
