"""Detector response matrices and histogram rebinning for gamma-ray spectra.

The user layer, which checks its inputs and names what to change:

``interpolate_response``: a response matrix for new incident energies and
channels, interpolated from reference rows, as a ``scipy.sparse.csr_array``;
in parallel on threads, processes or a Dask cluster.
``rebin_counts``: counts of one or many spectra moved onto new bin edges.
``AccelWarning``: the class of every warning the layer gives.

The compiled kernels underneath, imported on their own (``from
vantor.utils.numerics.accel import respgrid``): ``respgrid`` (region
boundaries of a photopeak response, ``respgrid_cy``) and ``rebin``
(``rebin_histogram_cy``).

Importing this package loads neither kernel, nor SciPy: the names above are
imported on first use.
"""

__all__ = ["AccelWarning", "interpolate_response", "rebin_counts"]


class AccelWarning(UserWarning):
    """An input that the layer accepts but that gives a result the caller may
    not expect (a channel axis too short for the top rows, counts lost
    outside the new edges). Filter them with
    ``warnings.simplefilter("ignore", AccelWarning)``."""


# Public name -> submodule that defines it, imported on first access.
_LAZY = {"interpolate_response": "interpolation", "rebin_counts": "rebinning"}


def __getattr__(name):
    if name in _LAZY:
        from importlib import import_module
        value = getattr(import_module(f"{__name__}.{_LAZY[name]}"), name)
    elif name == "__version__":
        from importlib.metadata import version
        value = version("vantor-accel")
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__) | {"__version__"})
