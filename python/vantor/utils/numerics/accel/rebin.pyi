"""Histogram counts redistributed onto new bin edges."""

import sys
from typing import Any, TypeAlias

import numpy as np
import numpy.typing as npt

if sys.version_info >= (3, 12):
    from collections.abc import Buffer

    _Exporter: TypeAlias = Buffer
else:
    # The buffer protocol got its ABC in 3.12, and NumPy's stubs give ndarray
    # its __buffer__ from then on; before, arrays are named beside it.
    from typing_extensions import Buffer

    _Exporter: TypeAlias = Buffer | np.ndarray[Any, Any]

__test__: dict[str, object]

def rebin_histogram_cy(
    energy_axis: _Exporter | None,
    count_axis: _Exporter | None,
    new_energy_axis: _Exporter | None,
) -> npt.NDArray[np.float64]:
    """The counts of the bins between `energy_axis` edges shared among the bins
    between `new_energy_axis` edges in proportion to their overlap."""
