"""interpolate_response: a response matrix for new incident energies and
channels, and what it says about inputs it cannot use.

Reference rows at a few incident energies become rows at the requested
energies, on the requested channel axis, as a scipy.sparse matrix of the
full shape. Each row is normalised to unit sum: it is the shape of the
response, and the detection efficiency is the caller's to apply.

    python examples/interpolate_response.py
"""

import numpy as np

from vantor.utils.numerics.accel import interpolate_response
from vantor.utils.numerics.accel.synthetic import detector_response


def main():
    ref_energies = np.array([100.0, 300.0, 600.0, 1000.0, 1500.0, 2000.0])   # keV
    ref_edges = np.linspace(0.0, 3000.0, 1001)                               # 3 keV channels
    ref_channels = 0.5 * (ref_edges[:-1] + ref_edges[1:])
    response = detector_response(ref_energies, ref_edges)

    energies = [150.0, 450.0, 661.7, 1173.2, 1332.5, 1800.0]
    channels = np.arange(0.5, 3000.0, 1.0)                                    # 1 keV channels
    R = interpolate_response(response, ref_energies, ref_channels, energies, channels)
    print(f"matrix: {R.shape[0]} energies x {R.shape[1]} channels, {R.nnz} stored")

    print(f"{'energy':>8}  {'stored':>6}  {'row sum':>8}  largest entry at (keV)")
    for i, E in enumerate(energies):
        row = R[[i]].toarray()[0]
        print(f"{E:8.1f}  {R.indptr[i + 1] - R.indptr[i]:6d}  {row.sum():8.6f}  "
              f"{channels[np.argmax(row)]:.1f}")

    # Reference rows listed in another order (file names, say) are refused,
    # not interpolated between the wrong neighbours.
    try:
        interpolate_response(response, ref_energies[[0, 2, 1, 3, 4, 5]], ref_channels,
                             energies, channels)
    except ValueError as exc:
        print(f"refused: {exc}")


if __name__ == "__main__":
    main()
