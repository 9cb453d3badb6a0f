"""Response matrices interpolated from reference rows, with checked inputs."""

from collections.abc import Callable
from concurrent.futures import Executor
from typing import Final

import numpy.typing as npt
import scipy.sparse  # type: ignore[import-untyped]

PEAK_WINDOW: Final[float]

def interpolate_response(
    response: npt.ArrayLike,
    ref_energies: npt.ArrayLike,
    ref_channel_energies: npt.ArrayLike,
    energies: npt.ArrayLike,
    channel_energies: npt.ArrayLike,
    *,
    workers: int = 1,
    chunk_rows: int | None = None,
    executor: Executor | None = None,
    progress: bool | Callable[[int, int], object] | None = None,
) -> scipy.sparse.csr_array:
    """Interpolate a detector response matrix to new incident energies and
    channels: a csr_array of shape (len(energies), len(channel_energies)),
    each row normalised to unit sum."""
