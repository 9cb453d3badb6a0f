"""Response matrices interpolated from reference rows, with checked inputs."""

from collections.abc import Callable
from concurrent.futures import Executor
from typing import Final

import numpy as np
import numpy.typing as npt
import scipy.sparse  # type: ignore[import-untyped]

PEAK_WINDOW: Final[float]
ESCAPE_THRESHOLD: Final[float]

def interpolate_response(
    response: npt.ArrayLike,
    ref_energies: npt.ArrayLike,
    ref_channel_energies: npt.ArrayLike | None = None,
    energies: npt.ArrayLike | None = None,
    channel_energies: npt.ArrayLike | None = None,
    *,
    ref_channel_edges: npt.ArrayLike | None = None,
    channel_edges: npt.ArrayLike | None = None,
    normalize: bool = True,
    workers: int = 1,
    chunk_rows: int | None = None,
    executor: Executor | None = None,
    progress: bool | Callable[[int, int], object] | None = None,
) -> scipy.sparse.csr_array:
    """Interpolate a detector response matrix to new incident energies and
    channels (each axis by its centres or its edges): a csr_array of shape
    (len(energies), number of channels), each row of unit sum unless
    normalize=False."""

def interpolation_errors(
    response: npt.ArrayLike,
    ref_energies: npt.ArrayLike,
    ref_channel_energies: npt.ArrayLike | None = None,
    *,
    ref_channel_edges: npt.ArrayLike | None = None,
) -> npt.NDArray[np.void]:
    """Each interior reference row against the interpolation of its two
    neighbours: a structured array with the fields energy, lower, upper, l1,
    photopeak_shift and crosses."""
