"""Detector response matrices and histogram rebinning for gamma-ray spectra."""

from . import chunked as chunked
from . import interpolation as interpolation
from . import rebin as rebin
from . import rebinning as rebinning
from . import respgrid as respgrid
from . import synthetic as synthetic
from .interpolation import interpolate_response as interpolate_response
from .interpolation import interpolation_errors as interpolation_errors
from .rebinning import rebin_counts as rebin_counts
from .rebinning import rebin_matrix as rebin_matrix

__all__ = ["AccelWarning", "interpolate_response", "interpolation_errors", "rebin_counts",
           "rebin_matrix"]

__version__: str

class AccelWarning(UserWarning): ...
