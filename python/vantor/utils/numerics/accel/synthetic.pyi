"""Synthetic detector responses to try the package with."""

from typing import Literal, overload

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

def calibration_edges(
    channels: int, top: float, width_ratio: float = 1.0
) -> npt.NDArray[np.float64]:
    """Channel edges (keV) from 0 to `top` whose widths grow linearly by
    `width_ratio` from the first channel to the last."""

def scintillator_fwhm_keV(E: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Energy resolution (FWHM, keV) of the modelled scintillator at E (keV)."""

def photopeak_share(E: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Share of the photopeak in the modelled scintillator's response at E (keV)."""

def scintillator_efficiency(E: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Detection efficiency of the modelled scintillator at E (keV)."""

@overload
def integrated_response(
    ref_energies: npt.ArrayLike, channel_edges: npt.ArrayLike, parts: Literal[False] = ...
) -> npt.NDArray[np.float64]: ...
@overload
def integrated_response(
    ref_energies: npt.ArrayLike, channel_edges: npt.ArrayLike, parts: Literal[True]
) -> dict[str, npt.NDArray[np.float64]]: ...
