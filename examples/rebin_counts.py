"""rebin_counts: spectra moved onto new bin edges.

Each old bin hands every new bin the share of its count that their overlap
is of its width. One spectrum or a stack of them (the last axis holds the
bins); integer counts straight from np.histogram are accepted. Counts that
fall outside the new edges are lost, with a warning that says how many.

    python examples/rebin_counts.py
"""

import warnings

import numpy as np

from vantor.utils.numerics.accel import AccelWarning, rebin_counts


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


if __name__ == "__main__":
    main()
