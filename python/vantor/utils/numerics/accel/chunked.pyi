"""Response matrices built in chunks of requested energies, on any executor."""

from collections.abc import Callable, Iterable
from concurrent.futures import Executor

import numpy as np
import numpy.typing as npt

_F64Array = npt.NDArray[np.float64]
_CsrTriple = tuple[npt.NDArray[np.int64], npt.NDArray[np.int32], _F64Array]

def stitch_csr(pieces: Iterable[_CsrTriple]) -> _CsrTriple:
    """One CSR triple from the triples of consecutive row blocks, in order."""

def respgrid_chunked(
    response_matrix: _F64Array,
    ref_indices: _F64Array,
    ref_E_axis: _F64Array,
    requested_indices: _F64Array,
    requested_E_axis: _F64Array,
    *,
    chunk_rows: int,
    workers: int = 1,
    executor: Executor | None = None,
    progress: Callable[[int, int], object] | None = None,
) -> _CsrTriple:
    """`respgrid_cy` over chunks of `chunk_rows` requested energies, stitched
    into the triple that one call returns."""

def respgrid_on_worker(
    response_matrix: npt.ArrayLike,
    ref_indices: npt.ArrayLike,
    ref_E_axis: npt.ArrayLike,
    requested_indices: npt.ArrayLike,
    requested_E_axis: npt.ArrayLike,
) -> _CsrTriple:
    """`respgrid_cy` on arrays as another process received them: those it
    needs writable are copied first when they are read-only."""
