"""Counts of one or many spectra moved onto new bin edges, with checked inputs."""

from typing import Literal, overload

import numpy as np
import numpy.typing as npt
import scipy.sparse  # type: ignore[import-untyped]

@overload
def rebin_counts(
    counts: npt.ArrayLike,
    edges: npt.ArrayLike,
    new_edges: npt.ArrayLike,
    *,
    variances: None = None,
    method: Literal["split"] = "split",
    rng: None = None,
    outside: Literal["drop", "clip"] = "drop",
) -> npt.NDArray[np.float64]:
    """Move histogram counts of shape (..., n) on `edges` ((n + 1,) or one
    set per spectrum) onto `new_edges`: float64 of shape (..., m)."""

@overload
def rebin_counts(
    counts: npt.ArrayLike,
    edges: npt.ArrayLike,
    new_edges: npt.ArrayLike,
    *,
    variances: npt.ArrayLike,
    method: Literal["split"] = "split",
    rng: None = None,
    outside: Literal["drop", "clip"] = "drop",
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """With `variances`: the rebinned counts and their variances."""

@overload
def rebin_counts(
    counts: npt.ArrayLike,
    edges: npt.ArrayLike,
    new_edges: npt.ArrayLike,
    *,
    variances: None = None,
    method: Literal["multinomial"],
    rng: np.random.Generator | int | None = None,
    outside: Literal["drop", "clip"] = "drop",
) -> npt.NDArray[np.int64]:
    """Whole counts placed at random: int64 of shape (..., m)."""

def rebin_matrix(edges: npt.ArrayLike, new_edges: npt.ArrayLike) -> scipy.sparse.csr_array:
    """The rebinning from `edges` (n + 1) to `new_edges` (m + 1) as a csr_array
    of shape (m, n): entry (k, j) the share of old bin j in new bin k."""
