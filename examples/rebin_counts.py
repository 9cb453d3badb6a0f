"""rebin_counts: spectra moved onto new bin edges.

Each old bin hands every new bin the share of its count that their overlap
is of its width. One spectrum or a stack of them (the last axis holds the
bins); integer counts straight from np.histogram are accepted. Counts that
fall outside the new edges are lost, with a warning that says how many, or
kept in the end bins (outside="clip"). For statistics: the variances of the
new counts (variances=), whole counts drawn at random for Poisson fits
(method="multinomial"), and the rebinning as a matrix for covariances
(rebin_matrix).

    python examples/rebin_counts.py
"""

import warnings

import numpy as np

from vantor.utils.numerics.accel import AccelWarning, rebin_counts, rebin_matrix


def main():
    rng = np.random.default_rng(7)
    energies = np.concatenate([rng.exponential(400.0, 20000),
                               rng.normal(661.7, 1.2, 3000)])        # keV
    counts, edges = np.histogram(energies, bins=np.arange(0.0, 3001.0))   # 1 keV bins
    coarse = rebin_counts(counts, edges, np.arange(0.0, 3001.0, 8.0))
    print(f"1 keV -> 8 keV bins: {len(counts)} -> {len(coarse)} bins, "
          f"counts {counts.sum()} -> {coarse.sum():.1f}")

    # A gain change: the new axis is stretched, and its top lies below 3000 keV.
    stretched = 0.98 * np.arange(0.0, 3001.0, 2.0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", AccelWarning)
        shifted = rebin_counts(counts, edges, stretched)
    print(f"onto 0-{stretched[-1]:.0f} keV: counts -> {shifted.sum():.1f}; "
          f"warning: {caught[0].message}")

    # A stack: 100 spectra of 3000 bins in one call, rebinned together.
    stack = rng.poisson(5.0, (100, 3000))
    rebinned = rebin_counts(stack, edges, np.arange(0.0, 3001.0, 10.0))
    print(f"stack: {stack.shape} -> {rebinned.shape}, counts preserved: "
          f"{np.allclose(rebinned.sum(axis=1), stack.sum(axis=1))}")

    # Error bars on bins of 3.1 keV, which split the 1 keV bins: the variance
    # of each new count, against the square root of the rebinned counts.
    uneven = np.arange(0.0, 3001.0, 3.1)
    values, variances = rebin_counts(counts, edges, uneven, variances=counts)
    filled = values > 100
    overstated = np.sqrt(values[filled]) / np.sqrt(variances[filled]) - 1.0
    print(f"variances: sqrt(counts) overstates the error by {100 * np.median(overstated):.1f} % "
          f"in the median, {100 * overstated.max():.1f} % at most")

    # Whole counts for a Poisson fit: each count goes to one new bin.
    whole = rebin_counts(counts, edges, uneven, method="multinomial", rng=42, outside="clip")
    print(f"multinomial: {whole.dtype}, counts {counts.sum()} -> {whole.sum()}")

    # The counts beyond the stretched axis kept in its last bin.
    kept = rebin_counts(counts, edges, stretched, outside="clip")
    print(f"clip onto 0-{stretched[-1]:.0f} keV: counts -> {kept.sum():.1f}")

    # The same rebinning as a matrix carries a covariance along.
    M = rebin_matrix(edges, uneven)
    covariance = M @ np.diag(counts.astype(float)) @ M.T
    print(f"rebin_matrix: {M.shape}, diagonal of M C M.T equals the variances: "
          f"{np.allclose(np.diag(covariance), variances)}")


if __name__ == "__main__":
    main()
