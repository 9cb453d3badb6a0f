"""Detector response matrices and histogram rebinning for gamma-ray spectra."""

from .interpolation import interpolate_response as interpolate_response
from .rebinning import rebin_counts as rebin_counts

__all__ = ["AccelWarning", "interpolate_response", "rebin_counts"]

__version__: str

class AccelWarning(UserWarning): ...
