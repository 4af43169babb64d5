# Type stubs of the extension module. Arrays of one call share one dtype: the
# type variables below make a mixed pair a type error, as it is at run time.
import array
from typing import Literal, Optional, Protocol, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

_Numeric = TypeVar("_Numeric", np.float64, np.float32, np.float16, np.int8, np.uint8)
_Float = TypeVar("_Float", np.float64, np.float32, np.float16)
_Bits = TypeVar("_Bits", np.uint8, np.int8, np.bool_)
# Objects read through the buffer protocol, as numpy would view them.
_Buffer = Union[memoryview, bytes, bytearray, "array.array[int]", "array.array[float]"]
_Bf16 = Literal["bf16", "bfloat16"]

def capabilities() -> Tuple[str, ...]: ...

# Each pairwise function is one of three shapes, by the dtypes it takes.
# Arguments named __x are positional-only.
class _NumericMeasure(Protocol):
    @overload
    def __call__(self, __u: npt.NDArray[_Numeric], __v: npt.NDArray[_Numeric], *, dtype: None = None) -> float: ...
    @overload
    def __call__(self, __u: npt.NDArray[np.uint16], __v: npt.NDArray[np.uint16], *, dtype: _Bf16) -> float: ...
    @overload
    def __call__(self, __u: _Buffer, __v: _Buffer, *, dtype: Optional[_Bf16] = None) -> float: ...

class _Divergence(Protocol):
    @overload
    def __call__(self, __p: npt.NDArray[_Float], __q: npt.NDArray[_Float], *, dtype: None = None) -> float: ...
    @overload
    def __call__(self, __p: npt.NDArray[np.uint16], __q: npt.NDArray[np.uint16], *, dtype: _Bf16) -> float: ...
    @overload
    def __call__(self, __p: _Buffer, __q: _Buffer, *, dtype: Optional[_Bf16] = None) -> float: ...

class _BitMeasure(Protocol):
    @overload
    def __call__(self, __u: npt.NDArray[_Bits], __v: npt.NDArray[_Bits]) -> float: ...
    @overload
    def __call__(self, __u: _Buffer, __v: _Buffer) -> float: ...

dot: _NumericMeasure
inner: _NumericMeasure
cosine: _NumericMeasure
sqeuclidean: _NumericMeasure
euclidean: _NumericMeasure
hamming: _BitMeasure
jaccard: _BitMeasure
kullbackleibler: _Divergence
jensenshannon: _Divergence

# Batches: rows of one dtype (the metric's pairwise function decides which).
_Element = TypeVar("_Element", np.float64, np.float32, np.float16, np.int8, np.uint8, np.uint16, np.bool_)
_Metric = Literal[
    "dot", "inner", "cosine", "sqeuclidean", "euclidean", "hamming", "jaccard", "kullbackleibler", "jensenshannon"
]

@overload
def cdist(XA: npt.NDArray[_Element], XB: npt.NDArray[_Element], metric: _Metric = "cosine", *,
          dtype: Optional[_Bf16] = None, threads: Optional[int] = None,
          out: Optional[npt.NDArray[np.float64]] = None) -> npt.NDArray[np.float64]: ...
@overload
def cdist(XA: _Buffer, XB: _Buffer, metric: _Metric = "cosine", *, dtype: Optional[_Bf16] = None,
          threads: Optional[int] = None, out: Optional[npt.NDArray[np.float64]] = None) -> npt.NDArray[np.float64]: ...
@overload
def knn(queries: npt.NDArray[_Element], database: npt.NDArray[_Element], k: int, metric: _Metric = "cosine", *,
        dtype: Optional[_Bf16] = None,
        threads: Optional[int] = None) -> Tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]: ...
@overload
def knn(queries: _Buffer, database: _Buffer, k: int, metric: _Metric = "cosine", *, dtype: Optional[_Bf16] = None,
        threads: Optional[int] = None) -> Tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]: ...
