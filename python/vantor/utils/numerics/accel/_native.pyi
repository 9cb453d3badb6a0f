"""The package's private native helpers (for its own layer and tests)."""

from typing import Any

import numpy as np
import numpy.typing as npt

__test__: dict[str, object]

def isa_variant(module: str) -> str:
    """The instruction-set variant that the kernels of `module` ("respgrid"
    or "rebin") run in this process: "baseline", "sse41", "avx2" or
    "none"."""

def rebin_spectra(
    counts: npt.NDArray[np.float64],
    edges: npt.NDArray[np.float64],
    new_edges: npt.NDArray[np.float64],
    variances: npt.NDArray[np.float64] | None,
    new_counts: npt.NDArray[np.float64],
    new_variances: npt.NDArray[np.float64] | None,
    clip: bool,
) -> int:
    """Counts (rows, n) on edges (1 or rows, n + 1) rebinned onto new_edges
    into the flat new_counts (rows * m), with variances into new_variances
    when given; 0 when a value check failed, 1 when done, 2 when done and
    edges reach outside new_edges."""

def place_counts(
    counts: npt.NDArray[np.float64],
    edges: npt.NDArray[np.float64],
    new_edges: npt.NDArray[np.float64],
    bit_generator: Any,
    new_counts: npt.NDArray[np.float64],
    clip: bool,
) -> bool:
    """Whole counts (rows, n) placed at random into the flat new_counts
    (rows * m), drawn from a NumPy bit generator; False when the edges fail
    their check."""
