"""Counts of one or many spectra moved onto new bin edges, with checked inputs.

`rebin_counts` refuses what `rebin_histogram_cy` would turn into lost counts
or an error about C types, warns when counts fall outside the new edges,
and calls the kernel once per spectrum. The edges are checked and converted
once for all spectra, so a stack of spectra costs no more per spectrum than
the kernel itself and the copy of its result.
"""

import math

import numpy as np

from . import _checks
from .rebin import rebin_histogram_cy


def rebin_counts(counts, edges, new_edges):
    """Move histogram counts onto new bin edges, in proportion to overlap.

    Bin ``j`` of `counts` spans ``edges[j]`` to ``edges[j + 1]``; each new
    bin receives from each old bin the share of its count that their
    overlap is of the old bin's width. Counts are preserved except for the
    parts of old bins outside ``new_edges[0]`` to ``new_edges[-1]``, which
    are lost (with a warning). New bins outside the old edges get 0.

    Parameters
    ----------
    counts : array_like, shape (..., n)
        One spectrum, or a stack of spectra along the leading axes, each of
        ``n`` bins on the same `edges`. Integers (e.g. from ``np.histogram``)
        up to 2**53 and floats of any precision float64 holds are accepted.
    edges : array_like, shape (n + 1,)
        Bin edges of `counts` (not bin centres), strictly ascending and
        finite. Energies in keV for spectra; any unit, the same as
        `new_edges`.
    new_edges : array_like, shape (m + 1,)
        The new bin edges, strictly ascending and finite, at least two.

    Returns
    -------
    ndarray of float64, shape (..., m)
        The rebinned counts: for each spectrum identical, bit for bit, to
        ``rebin.rebin_histogram_cy(edges, spectrum, new_edges)`` on float64
        arrays.

    Raises
    ------
    TypeError
        An argument holding complex, boolean, object or text data, or a
        masked array with masked entries.
    ValueError
        `counts` with no dimension, `edges` or `new_edges` not 1-D; `edges`
        without exactly one entry more than `counts` has bins (bin centres
        instead of edges are named as such); fewer than two new edges;
        edges not strictly ascending or not finite; integers beyond 2**53.

    Warns
    -----
    AccelWarning
        Counts lie outside the range of `new_edges` and are lost: the
        amount is given.

    See Also
    --------
    vantor.utils.numerics.accel.rebin.rebin_histogram_cy : the kernel, unchecked.

    Examples
    --------
    >>> import numpy as np
    >>> from vantor.utils.numerics.accel import rebin_counts
    >>> counts, edges = np.histogram([1.2, 1.7, 2.5, 3.9], bins=[0.0, 1.0, 2.0, 3.0, 4.0])
    >>> rebin_counts(counts, edges, [0.0, 2.0, 4.0])
    array([2., 2.])
    >>> rebin_counts([[4, 0], [2, 2]], [0.0, 1.0, 2.0], [0.0, 0.5, 2.0])
    array([[2., 2.],
           [1., 3.]])
    """
    counts = _checks.as_real_array("counts", counts, None, " (one bin per entry along "
                                   "the last axis)")
    edges = _checks.as_real_array("edges", edges, 1)
    new_edges = _checks.as_real_array("new_edges", new_edges, 1)

    n = counts.shape[-1]
    if len(edges) != n + 1:
        if len(edges) == n and n:
            raise ValueError(
                f"edges has {n} entries, as many as counts has bins: bin edges, not "
                f"bin centres, are needed ({n + 1} entries, from the left edge of the "
                "first bin to the right edge of the last)")
        raise ValueError(
            f"edges has {_checks.entries(len(edges))}; counts has {n} bins along its "
            f"last axis, so {n + 1} bin edges are needed")
    if len(new_edges) < 2:
        raise ValueError(
            f"new_edges has {_checks.entries(len(new_edges))}: at least two edges (one "
            "new bin) are needed")

    # The kernel takes writable float64 arrays (it never writes them).
    edges = _checks.to_float64("edges", edges, writable=True)
    new_edges = _checks.to_float64("new_edges", new_edges, writable=True)
    _checks.check_axis("edges", edges, "Reverse descending edges together with the "
                       "counts (edges[::-1], counts[..., ::-1]); drop repeated edges.")
    _checks.check_axis("new_edges", new_edges,
                       "Sort new_edges (np.sort) and drop repeated edges.")

    if counts.ndim == 1:
        counts = _checks.to_float64("counts", counts, writable=True)
        _warn_lost(counts, edges, new_edges)
        return rebin_histogram_cy(edges, counts, new_edges)

    batch = counts.shape[:-1]
    flat = counts.reshape(math.prod(batch), n)
    if flat.dtype == np.float64 and flat.flags.writeable:
        def spectrum(i):
            return flat[i]
    else:
        # Converted one spectrum at a time into one buffer, so that read-only
        # or non-float64 stacks (a memory map, say) are never copied whole.
        _checks.check_exact("counts", counts)
        buffer = np.empty(n)

        def spectrum(i):
            np.copyto(buffer, flat[i], casting="unsafe")
            return buffer
    _warn_lost(flat, edges, new_edges)
    out = np.empty((flat.shape[0], len(new_edges) - 1))
    for i in range(flat.shape[0]):
        out[i] = rebin_histogram_cy(edges, spectrum(i), new_edges)
    return out.reshape(batch + (len(new_edges) - 1,))


def _warn_lost(counts, edges, new_edges):
    """An AccelWarning giving the counts (of the 2-D stack or 1-D spectrum
    `counts`) in the parts of old bins outside the range of `new_edges`."""
    lo, hi = new_edges[0], new_edges[-1]
    if edges[0] >= lo and edges[-1] <= hi:
        return
    left, right = edges[:-1], edges[1:]
    outside = (np.minimum(right, lo) - np.minimum(left, lo)
               + np.maximum(right, hi) - np.maximum(left, hi))
    bins = np.flatnonzero(outside > 0.0)
    part = np.asarray(counts[..., bins], dtype=np.float64)
    if not part.any():
        return
    lost = part @ (outside[bins] / (right[bins] - left[bins]))
    total = float(np.sum(counts, dtype=np.float64))
    share = f" ({100.0 * float(np.sum(lost)) / total:.3g} % of {total:.6g})" if total else ""
    where = ""
    if counts.ndim == 2:
        hit = int(np.count_nonzero(part.any(axis=1)))
        where = (f" in {hit} of {counts.shape[0]} spectra, at most "
                 f"{float(np.max(lost)):.6g} in one,")
    _checks.warn(
        f"{float(np.sum(lost)):.6g} counts{share} lie outside new_edges "
        f"({float(lo)!r} to {float(hi)!r}){where} and are lost. Extend new_edges over "
        f"the edges of the counts ({float(edges[0])!r} to {float(edges[-1])!r}) to keep "
        "them.")
