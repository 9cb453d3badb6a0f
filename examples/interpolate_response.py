"""interpolate_response: a response matrix for new incident energies and
channels, and what it says about inputs it cannot use.

Reference rows at a few incident energies become rows at the requested
energies, on the requested channel axis, as a scipy.sparse matrix of the
full shape. Both axes are given by their channel edges, so each row of
counts is read as counts per channel and each result entry is the
probability of its channel, on any energy calibration. Each row sums to 1
(the shape of the response); normalize=False keeps the scale the reference
rows carry (their detection efficiency). interpolation_errors shows how far
apart the reference rows are.

    python examples/interpolate_response.py
"""

import numpy as np

from vantor.utils.numerics.accel import interpolate_response, interpolation_errors
from vantor.utils.numerics.accel.synthetic import calibration_edges, integrated_response


def main():
    # Reference rows of a made-up NaI(Tl) detector, counts per emitted photon
    # on a non-linear calibration (channels from 2 to 4 keV wide), with
    # reference energies at 255.5 and 1233.7 keV, where region boundaries
    # change order (interpolate_response warns about brackets across them).
    ref_energies = np.array([59.5, 122.0, 255.5, 344.0, 662.0, 1000.0, 1233.7, 1500.0,
                             2000.0, 2614.0])                                # keV
    ref_edges = calibration_edges(1000, 3000.0, 2.0)
    response = integrated_response(ref_energies, ref_edges)

    energies = [59.5, 150.0, 661.7, 1173.2, 1332.5, 1800.0]
    edges = np.arange(0.0, 3001.0)                                           # 1 keV channels
    R = interpolate_response(response, ref_energies, energies=energies,
                             ref_channel_edges=ref_edges, channel_edges=edges)
    print(f"matrix: {R.shape[0]} energies x {R.shape[1]} channels, {R.nnz} stored")

    efficiency = interpolate_response(response, ref_energies, energies=energies,
                                      ref_channel_edges=ref_edges, channel_edges=edges,
                                      normalize=False).sum(axis=1)
    print(f"{'energy':>8}  {'stored':>6}  {'row sum':>8}  largest entry at (keV)  efficiency")
    for i, E in enumerate(energies):
        row = R[[i]].toarray()[0]
        print(f"{E:8.1f}  {R.indptr[i + 1] - R.indptr[i]:6d}  {row.sum():8.6f}  "
              f"{0.5 * (edges[np.argmax(row)] + edges[np.argmax(row) + 1]):22.1f}  "
              f"{efficiency[i]:.4f}")

    # Each interior reference row against the interpolation of its two
    # neighbours: where the references are too far apart.
    table = interpolation_errors(response, ref_energies, ref_channel_edges=ref_edges)
    worst = table[np.argmax(table["l1"])]
    print(f"interpolation_errors: L1 from {table['l1'].min():.3f} to {worst['l1']:.3f} "
          f"(at {worst['energy']:g} keV, from {worst['lower']:g} and {worst['upper']:g} keV)")

    # Reference rows listed in another order (file names, say) are refused,
    # not interpolated between the wrong neighbours.
    try:
        interpolate_response(response, ref_energies[[0, 2, 1, 3, 4, 5, 6, 7, 8, 9]],
                             energies=energies, ref_channel_edges=ref_edges,
                             channel_edges=edges)
    except ValueError as exc:
        print(f"refused: {exc}")


if __name__ == "__main__":
    main()
