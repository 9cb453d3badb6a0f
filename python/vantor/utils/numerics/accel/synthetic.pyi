"""Synthetic detector responses to try the package with."""

import numpy as np
import numpy.typing as npt

def synthetic_response(
    ref_energies: npt.ArrayLike, axis: npt.ArrayLike
) -> npt.NDArray[np.float64]:
    """One row per incident energy (keV), one column per entry of `axis`."""

def fwhm_keV(E: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Energy resolution (FWHM, keV) of the modelled detector at E (keV)."""

def detector_response(
    ref_energies: npt.ArrayLike, channel_edges: npt.ArrayLike
) -> npt.NDArray[np.float64]:
    """One row per incident energy (keV), one column per channel between
    consecutive `channel_edges` (keV), each value the channel's mean density."""
