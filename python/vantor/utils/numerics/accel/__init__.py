"""Detector response matrices and histogram rebinning for gamma-ray spectra.

The user layer, which checks its inputs and names what to change:

``interpolate_response``: a response matrix for new incident energies and
channels, interpolated from reference rows, as a ``scipy.sparse.csr_array``;
in parallel on threads, processes or a Dask cluster.
``interpolation_errors``: how far each interior reference row is from the
interpolation of its neighbours, to see where references are too sparse.
``rebin_counts``: counts of one or many spectra moved onto new bin edges,
with their variances, or kept whole at random.
``rebin_matrix``: the same rebinning as a ``scipy.sparse`` matrix, for
covariances and response matrices.
``AccelWarning``: the class of every warning the layer gives.

Submodules, each an attribute of the package: the compiled kernels
``respgrid`` (region boundaries of a photopeak response, ``respgrid_cy``)
and ``rebin`` (``rebin_histogram_cy``); ``interpolation`` and ``rebinning``
(the functions above), ``chunked`` (chunked builds on any executor) and
``synthetic`` (synthetic detector responses to try things with).

Importing this package loads neither kernel, nor SciPy: the names above are
imported on first use.
"""

__all__ = ["AccelWarning", "interpolate_response", "interpolation_errors", "rebin_counts",
           "rebin_matrix"]


class AccelWarning(UserWarning):
    """An input that the layer accepts but that gives a result the caller may
    not expect (a channel axis too short for the top rows, counts lost
    outside the new edges). Filter them with
    ``warnings.simplefilter("ignore", AccelWarning)``."""


# Public name -> submodule that defines it, imported on first access.
_LAZY = {"interpolate_response": "interpolation", "interpolation_errors": "interpolation",
         "rebin_counts": "rebinning", "rebin_matrix": "rebinning"}
# Public submodules, imported on first access as attributes.
_SUBMODULES = ("chunked", "interpolation", "rebin", "rebinning", "respgrid", "synthetic")


def __getattr__(name):
    if name in _LAZY:
        from importlib import import_module
        value = getattr(import_module(f"{__name__}.{_LAZY[name]}"), name)
    elif name in _SUBMODULES:
        from importlib import import_module
        value = import_module(f"{__name__}.{name}")
    elif name == "__version__":
        from importlib.metadata import version
        value = version("vantor-accel")
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__) | set(_SUBMODULES) | {"__version__"})
