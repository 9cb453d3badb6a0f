"""Counts of one or many spectra moved onto new bin edges, with checked inputs."""

import numpy as np
import numpy.typing as npt

def rebin_counts(
    counts: npt.ArrayLike, edges: npt.ArrayLike, new_edges: npt.ArrayLike
) -> npt.NDArray[np.float64]:
    """Move histogram counts of shape (..., n) on `edges` (n + 1 edges) onto
    `new_edges`: float64 of shape (..., len(new_edges) - 1)."""
