"""Counts of one or many spectra moved onto new bin edges, with checked inputs.

`rebin_counts` refuses what `rebin_histogram_cy` would turn into lost counts,
NaN or an error about C types, warns when counts fall outside the new edges,
and rebins every spectrum in one native call (`_native.rebin_spectra`),
which checks the values it reads in the same pass: edges finite and
strictly ascending, counts finite, variances finite and not negative. Only
when that check fails do the checks here run, to find and name the fault.
The counts are those of `rebin_histogram_cy`, bit for bit; variances come
from the same walk. Whole counts can instead be placed at random
(`_native.place_counts`, NumPy's binomial draws), and `rebin_matrix` gives
the rebinning as a sparse matrix.

Dask arrays are rebinned lazily, block by block, and xarray DataArrays keep
their labels; neither package is imported unless one of its objects is
passed.
"""

import math

import numpy as np

from . import _checks, _native

_FLOAT64 = np.dtype(np.float64)
_METHODS = ("split", "multinomial")
_OUTSIDE = ("drop", "clip")
# Spectra converted to float64 at a time, for stacks of another dtype: a
# stack is never copied whole.
_BLOCK_ROWS = 256

_FINITE_COUNTS_FIX = ("A NaN or infinite count would spread into every new bin it overlaps. "
                      "Replace missing or invalid counts (with 0 where nothing was "
                      "recorded) or leave that spectrum out.")
_FINITE_VARIANCES_FIX = "Variances are those of finite counts; replace invalid ones."


def rebin_counts(counts, edges, new_edges, *, variances=None, method="split", rng=None,
                 outside="drop"):
    """Move histogram counts onto new bin edges, in proportion to overlap.

    Bin ``j`` of `counts` spans ``edges[j]`` to ``edges[j + 1]``; each new
    bin receives from each old bin the share of its count that their
    overlap is of the old bin's width. Counts are preserved except for the
    parts of old bins outside ``new_edges[0]`` to ``new_edges[-1]``, which
    are lost (with a warning) or, with ``outside="clip"``, kept in the first
    and last new bins. New bins outside the old edges get 0.

    Parameters
    ----------
    counts : array_like, shape (..., n)
        One spectrum, or a stack of spectra along the leading axes, each of
        ``n`` bins. Integers (e.g. from ``np.histogram``) up to 2**53 and
        floats of any precision float64 holds are accepted; NaN, infinite or
        missing counts (pandas ``NA``) are refused. A Dask array gives a lazy
        Dask array, an xarray ``DataArray`` a ``DataArray`` (below).
    edges : array_like, shape (n + 1,) or (..., n + 1)
        Bin edges of `counts` (not bin centres), strictly ascending and
        finite: one set for all spectra, or one per spectrum (detectors of
        different gains), whose leading axes broadcast against those of
        `counts`. Energies in keV for spectra; any unit, the same as
        `new_edges`.
    new_edges : array_like, shape (m + 1,)
        The new bin edges, strictly ascending and finite, at least two.
    variances : array_like, shape of `counts`, optional
        The variances of the counts (the counts themselves for Poisson
        counts), finite and not negative. The result is then the pair
        ``(counts, variances)``: each new variance is the sum over old bins
        of ``share**2 * variance``, the variance of the new count for
        independent old counts (the square root of the rebinned counts
        would overstate the error of split bins). The counts are those
        without `variances`, bit for bit.
    method : {"split", "multinomial"}
        ``"split"`` shares each count in proportion to overlap (fractional
        counts). ``"multinomial"`` keeps counts whole: each count of an old
        bin goes to one new bin at random, with probability the share of
        the old bin that the new bin covers (a multinomial draw per old bin,
        made as conditional binomial draws), so the result is int64 and
        holds Poisson counts for Poisson input; totals are kept exactly
        (except what `outside` drops). Needs whole counts, not negative.
    rng : numpy.random.Generator or int, optional
        The random generator of ``method="multinomial"``, or a seed for
        ``numpy.random.default_rng``: the same seed gives the same counts.
        The draws are NumPy's own (``Generator.binomial``'s), from the
        generator's bit generator, in a fixed order.
    outside : {"drop", "clip"}
        What happens to counts (or parts of old bins) below ``new_edges[0]``
        or above ``new_edges[-1]``: lost, with a warning that says how many
        (``"drop"``), or added to the first and last new bins (``"clip"``,
        underflow and overflow bins; no warning).

    Returns
    -------
    ndarray of shape (..., m), or a pair of them
        float64 counts (int64 with ``method="multinomial"``); with
        `variances`, the pair ``(counts, variances)``. The leading shape is
        that of `counts` broadcast against the leading axes of `edges`. For
        each spectrum, identical bit for bit to
        ``rebin.rebin_histogram_cy(edges, spectrum, new_edges)`` on float64
        arrays (with ``outside="drop"``). A Dask array comes back as a lazy
        Dask array, chunked as `counts` along the leading axes; a DataArray
        as a DataArray with its dimensions, the coordinates of its leading
        dimensions and its attributes, the bin dimension labelled with the
        new bin centres.

    Raises
    ------
    TypeError
        An argument holding complex, boolean, object or text data, or a
        masked array with masked entries; `rng` neither a Generator nor a
        seed.
    ValueError
        `counts` with no dimension; `new_edges` not 1-D; `edges` without
        exactly one entry more than `counts` has bins (bin centres instead of
        edges are named as such), or leading axes that do not broadcast
        against those of `counts`; fewer than two new edges; edges not
        strictly ascending or not finite; counts NaN, infinite or missing;
        integers beyond 2**53; `variances` not shaped like `counts`,
        negative or not finite; an unknown `method` or `outside`; counts that
        are not whole or negative with ``method="multinomial"``; `variances`
        with ``method="multinomial"``, or `rng` without it.

    Warns
    -----
    AccelWarning
        With ``outside="drop"``: counts lie outside the range of
        `new_edges` and are lost; the amount is given. For a Dask array,
        when it is built: its edges reach outside `new_edges`, so counts
        there will be lost when it is computed.

    See Also
    --------
    rebin_matrix : the same rebinning as a sparse matrix, for covariances
        and response matrices.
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
    >>> rebin_counts([4, 4], [0.0, 1.0, 2.0], [0.0, 1.5, 2.0], variances=[4, 4])
    (array([6., 2.]), array([5., 1.]))
    >>> rebin_counts([10, 0], [0.0, 1.0, 2.0], [0.5, 2.0], outside="clip")
    array([10.])
    >>> rebin_counts([10, 20], [0.0, 1.0, 2.0], [0.0, 0.5, 2.0], method="multinomial",
    ...              rng=1).sum()
    np.int64(30)
    """
    # One float64 spectrum on float64 edges, split: straight to the native
    # walk, which checks the values.
    if (type(counts) is np.ndarray and type(edges) is np.ndarray
            and type(new_edges) is np.ndarray and method == "split" and rng is None
            and (outside == "drop" or outside == "clip") and counts.dtype is _FLOAT64
            and edges.dtype is _FLOAT64 and new_edges.dtype is _FLOAT64 and counts.ndim == 1
            and edges.ndim == 1 and new_edges.ndim == 1 and len(edges) == len(counts) + 1
            and len(new_edges) >= 2
            and (variances is None or (type(variances) is np.ndarray
                                       and variances.dtype is _FLOAT64
                                       and variances.shape == counts.shape))):
        out = np.zeros(len(new_edges) - 1)
        if variances is None:
            status = _native.rebin_spectra(counts[None], edges[None], new_edges, None, out,
                                           None, outside == "clip")
            result = out
        else:
            out_variances = np.zeros(len(out))
            status = _native.rebin_spectra(counts[None], edges[None], new_edges,
                                           variances[None], out, out_variances,
                                           outside == "clip")
            result = out, out_variances
        if status == 2:
            _warn_lost(counts[None], edges[None], new_edges, stacked=False)
        if status:
            return result
        # A value failed the check: the general path names it.
    foreign = _foreign_kind(counts)
    if foreign == "xarray":
        return _rebin_data_array(counts, edges, new_edges, variances, method, rng, outside)
    if foreign == "dask":
        return _rebin_dask(counts, edges, new_edges, variances, method, rng, outside)
    return _rebin(counts, edges, new_edges, variances, method, rng, outside)


def rebin_matrix(edges, new_edges):
    """The rebinning of `rebin_counts` as a sparse matrix.

    Entry ``(k, j)`` is the share of old bin ``j`` (``edges[j]`` to
    ``edges[j + 1]``) that new bin ``k`` covers: their overlap over the old
    bin's width, computed as `rebin_counts` computes it. So ``M @ counts``
    equals ``rebin_counts(counts, edges, new_edges)`` to rounding, and
    everything linear moves with it:

    - a covariance matrix ``C`` of the counts becomes ``M @ C @ M.T``
      (``variances=`` of `rebin_counts` is its diagonal for independent
      counts);
    - a response matrix ``R`` (incident energies x channels on `edges`)
      moves onto the new channels as ``R @ M.T``;
    - a stack of spectra ``S`` (one per row) as ``S @ M.T``.

    Parameters
    ----------
    edges : array_like, shape (n + 1,)
        The old bin edges, strictly ascending and finite.
    new_edges : array_like, shape (m + 1,)
        The new bin edges, strictly ascending and finite, at least two.

    Returns
    -------
    scipy.sparse.csr_array of float64, shape (m, n)
        Column indices ascending within each row; only positive shares are
        stored. A column sums to 1 where the old bin lies within the new
        edges, to less where part of it lies outside.

    Raises
    ------
    TypeError, ValueError
        As `rebin_counts` for its edges: not 1-D, not finite, not strictly
        ascending, fewer than two new edges, data that are not real numbers.

    Examples
    --------
    >>> import numpy as np
    >>> from vantor.utils.numerics.accel import rebin_matrix
    >>> edges, new_edges = np.array([0.0, 1.0, 2.0, 3.0]), np.array([0.0, 1.5, 3.0])
    >>> M = rebin_matrix(edges, new_edges)
    >>> M.toarray()
    array([[1. , 0.5, 0. ],
           [0. , 0.5, 1. ]])
    >>> C = np.diag([4.0, 4.0, 9.0])          # independent counts: their variances
    >>> M @ C @ M.T
    array([[ 5.,  1.],
           [ 1., 10.]])
    """
    edges = _checks.as_real_array("edges", edges, 1)
    new_edges = _checks.as_real_array("new_edges", new_edges, 1)
    if len(edges) < 1:
        raise ValueError("edges has no entries: at least one edge is needed")
    _check_new_edges_length(new_edges)
    edges = _checks.to_float64("edges", edges)
    new_edges = _checks.to_float64("new_edges", new_edges)
    _check_edges(edges)
    _check_new_edges(new_edges)

    # Every pair of an old and a new bin that overlap meets on a stretch
    # between two neighbouring points of both edge arrays, in ascending
    # order of both bins.
    points = np.union1d(edges, new_edges)
    middles = 0.5 * (points[:-1] + points[1:])
    j = np.searchsorted(edges, middles, side="right") - 1
    k = np.searchsorted(new_edges, middles, side="right") - 1
    n, m = len(edges) - 1, len(new_edges) - 1
    inside = (j >= 0) & (j < n) & (k >= 0) & (k < m)
    j, k = j[inside], k[inside]
    first = np.ones(len(j), dtype=bool)
    first[1:] = (j[1:] != j[:-1]) | (k[1:] != k[:-1])
    j, k = j[first], k[first]
    # The share as the walk computes it: the overlap, then the quotient.
    old_left, old_right = edges[j], edges[j + 1]
    overlap = (np.minimum(old_right, new_edges[k + 1])
               - np.maximum(new_edges[k], old_left))
    shares = overlap / (old_right - old_left)
    keep = shares > 0.0
    j, k, shares = j[keep], k[keep], shares[keep]
    indptr = np.zeros(m + 1, dtype=np.int64)
    np.cumsum(np.bincount(k, minlength=m), out=indptr[1:])

    import scipy.sparse

    return scipy.sparse.csr_array((shares, j.astype(np.int32, copy=False), indptr),
                                  shape=(m, n))


def _rebin(counts, edges, new_edges, variances, method, rng, outside):
    """rebin_counts on arrays (not Dask or xarray objects): the checks of
    shapes and kinds, then the native call, and the checks of values when
    it refuses."""
    clip = _check_choices(method, outside, variances, rng)
    counts = _counts_array("counts", counts)
    edges = _checks.as_real_array("edges", edges, None, " (one set of bin edges, or one "
                                  "per spectrum along the last axis)")
    new_edges = _checks.as_real_array("new_edges", new_edges, 1)

    n = counts.shape[-1]
    if edges.shape[-1] != n + 1:
        count = edges.shape[-1]
        if count == n and n:
            raise ValueError(
                f"edges has {n} entries, as many as counts has bins: bin edges, not "
                f"bin centres, are needed ({n + 1} entries, from the left edge of the "
                "first bin to the right edge of the last)")
        raise ValueError(
            f"edges has {_checks.entries(count)}; counts has {n} bins along its "
            f"last axis, so {n + 1} bin edges are needed")
    try:
        batch = np.broadcast_shapes(counts.shape[:-1], edges.shape[:-1])
    except ValueError:
        raise ValueError(
            f"edges of shape {edges.shape} do not fit counts of shape {counts.shape}: "
            "edges per spectrum need leading axes that broadcast against those of counts "
            f"{counts.shape[:-1]}. Pass one set of edges (1-D) for all spectra, or one "
            "per spectrum.") from None
    _check_new_edges_length(new_edges)
    edges = _checks.to_float64("edges", edges)
    new_edges = _checks.to_float64("new_edges", new_edges)
    if variances is not None:
        variances = _counts_array("variances", variances)
        if variances.shape != counts.shape:
            raise ValueError(
                f"variances must have the shape of counts {counts.shape}, one variance "
                f"per count; got shape {variances.shape}")
        variances = _checks.to_float64("variances", variances)
    whole = method == "multinomial"
    if whole:
        _check_whole(counts)

    rows, m = math.prod(batch), len(new_edges) - 1
    flat_edges = (edges[None] if edges.ndim == 1
                  else np.broadcast_to(edges, batch + (n + 1,)).reshape(rows, n + 1))
    flat_counts = np.broadcast_to(counts, batch + (n,)).reshape(rows, n)
    flat_variances = (None if variances is None
                      else np.broadcast_to(variances, batch + (n,)).reshape(rows, n))
    out = np.zeros(rows * m)
    out_variances = None if variances is None else np.zeros(rows * m)

    if whole:
        generator = _generator(rng)
        for start, block in _float64_blocks(flat_counts, counts):
            stop = start + len(block)
            if not _native.place_counts(block, _rows(flat_edges, start, stop), new_edges,
                                        generator.bit_generator, out[start * m:stop * m],
                                        clip):
                _explain_refusal(counts, edges, new_edges, None)
        result = out.reshape(rows, m).astype(np.int64)
        if not clip:
            lost = np.sum(flat_counts, axis=1, dtype=np.float64) - result.sum(axis=1)
            if lost.any():
                _warn_counts_lost(lost, np.sum(flat_counts, dtype=np.float64), flat_edges,
                                  new_edges, stacked=bool(batch))
        return result.reshape(batch + (m,))

    reaches_outside = False
    for start, block in _float64_blocks(flat_counts, counts):
        stop = start + len(block)
        status = _native.rebin_spectra(
            block, _rows(flat_edges, start, stop), new_edges,
            None if flat_variances is None else flat_variances[start:stop],
            out[start * m:stop * m],
            None if out_variances is None else out_variances[start * m:stop * m], clip)
        if status == 0:
            _explain_refusal(counts, edges, new_edges, variances)
        reaches_outside |= status == 2
    if reaches_outside:
        _warn_lost(flat_counts, flat_edges, new_edges, stacked=bool(batch))
    shape = batch + (m,)
    if variances is None:
        return out.reshape(shape)
    return out.reshape(shape), out_variances.reshape(shape)


def _check_choices(method, outside, variances, rng):
    """ValueError for an unknown method or outside, or options that do not
    go together; whether to clip."""
    if method not in _METHODS:
        raise ValueError(f"method must be 'split' or 'multinomial', not {method!r}")
    if outside not in _OUTSIDE:
        raise ValueError(f"outside must be 'drop' or 'clip', not {outside!r}")
    if method == "multinomial" and variances is not None:
        raise ValueError(
            "variances cannot be given with method='multinomial': its counts are whole "
            "counts drawn at random, whose variance is that of the counts themselves "
            "(Poisson counts stay Poisson). Use method='split' to propagate variances.")
    if method == "split" and rng is not None:
        raise ValueError(
            "rng is used only by method='multinomial'; method='split' draws nothing. "
            "Leave rng out, or pass method='multinomial'.")
    return outside == "clip"


def _counts_array(name, value):
    """`value` as an array of real numbers of at least one dimension, with
    missing values (None, pandas NA, NaN) in an array of objects refused by
    name and position."""
    if type(value) is not np.ndarray or value.dtype.kind == "O":
        try:
            probe = np.asarray(value)
        except (ValueError, TypeError):
            probe = None
        if probe is not None and probe.dtype.kind == "O" and probe.ndim:
            for index in np.ndindex(probe.shape):
                item = probe[index]
                if item is None or type(item).__name__ == "NAType" or (
                        isinstance(item, float) and math.isnan(item)):
                    position = ", ".join(str(i) for i in index)
                    fix = _FINITE_COUNTS_FIX if name == "counts" else _FINITE_VARIANCES_FIX
                    raise ValueError(
                        f"{name} must be finite: {name}[{position}] is missing "
                        f"({item!r}). {fix}")
    return _checks.as_real_array(name, value, None, " (one bin per entry along the last "
                                 "axis)")


def _check_new_edges_length(new_edges):
    if len(new_edges) < 2:
        raise ValueError(
            f"new_edges has {_checks.entries(len(new_edges))}: at least two edges (one "
            "new bin) are needed")


def _check_edges(edges):
    """ValueError naming the first edge that is not finite or not above the
    one before it, in one set of edges or the set of each spectrum."""
    fix = ("Reverse descending edges together with the counts (edges[::-1], "
           "counts[..., ::-1]); drop repeated edges.")
    if edges.ndim == 1:
        _checks.check_axis("edges", edges, fix)
        return
    _checks.check_finite("edges", edges)
    rises = edges[..., 1:] > edges[..., :-1]
    if rises.all():
        return
    index = np.unravel_index(int(np.argmin(rises.ravel())), rises.shape)
    row, i = index[:-1], index[-1] + 1
    spectrum = ", ".join(str(int(r)) for r in row)
    _checks.check_strictly_ascending(f"edges[{spectrum}]", edges[row], fix)


def _check_new_edges(new_edges):
    _checks.check_axis("new_edges", new_edges,
                       "Sort new_edges (np.sort) and drop repeated edges.")


def _explain_refusal(counts, edges, new_edges, variances):
    """Raises the ValueError that names the value the native check refused."""
    _check_edges(edges)
    _check_new_edges(new_edges)
    if counts.dtype.kind == "f":
        _checks.check_finite("counts", counts, _FINITE_COUNTS_FIX)
    if variances is not None:
        _checks.check_finite("variances", variances, _FINITE_VARIANCES_FIX)
        negative = variances < 0
        if negative.any():
            index = np.unravel_index(int(np.argmax(negative.ravel())), negative.shape)
            position = ", ".join(str(int(i)) for i in index)
            raise ValueError(
                f"variances must not be negative: variances[{position}] = "
                f"{float(variances[index])!r}. Pass the variance of each count (the count "
                "itself for Poisson counts), not a difference of variances.")
    raise RuntimeError(
        "the values of counts, edges or variances changed while they were read (another "
        "thread wrote them?); rebin again once they stay as they are")


def _check_whole(counts):
    """ValueError unless every count is a whole number, not negative (for
    method='multinomial')."""
    fix = ("method='multinomial' places whole counts; use method='split' for counts "
           "that are not, such as scaled or background-subtracted spectra.")
    if counts.dtype.kind == "f":
        _checks.check_finite("counts", counts, _FINITE_COUNTS_FIX)
        bad = (counts < 0) | (np.floor(counts) != counts)
    elif counts.dtype.kind == "i":
        bad = counts < 0
    else:
        bad = np.zeros(counts.shape, dtype=bool)
    if bad.any():
        index = np.unravel_index(int(np.argmax(bad.ravel())), bad.shape)
        position = ", ".join(str(int(i)) for i in index)
        value = counts[index]
        what = "negative" if value < 0 else "not a whole number"
        raise ValueError(f"counts[{position}] = {value!r} is {what}. {fix}")
    _checks.check_exact("counts", counts)


def _generator(rng):
    """`rng` as a numpy.random.Generator (a seed makes a new one)."""
    if isinstance(rng, np.random.Generator):
        return rng
    try:
        return np.random.default_rng(rng)
    except (TypeError, ValueError) as exc:
        raise TypeError(
            f"rng must be a numpy.random.Generator or a seed (an int, a sequence of "
            f"ints, a SeedSequence or a BitGenerator), not {type(rng).__name__}: "
            f"{exc}") from None


def _rows(flat_edges, start, stop):
    """The edges of spectra start .. stop: the one shared row, or theirs."""
    return flat_edges if len(flat_edges) == 1 else flat_edges[start:stop]


def _float64_blocks(flat, original):
    """(first row, float64 rows) covering the 2-D `flat`: itself when it is
    float64, otherwise blocks converted one at a time into one buffer (after
    checking that `original` converts without loss)."""
    if flat.dtype == _FLOAT64 and flat.dtype.isnative:
        yield 0, flat
        return
    _checks.check_exact("counts", original)
    rows = len(flat)
    buffer = np.empty((min(rows, _BLOCK_ROWS), flat.shape[1]))
    for start in range(0, rows, _BLOCK_ROWS):
        block = buffer[:min(_BLOCK_ROWS, rows - start)]
        np.copyto(block, flat[start:start + len(block)], casting="unsafe")
        yield start, block


def _outside_fractions(flat_edges, new_edges):
    """For each old bin (of each row of edges), the fraction of it outside
    new_edges[0] to new_edges[-1]."""
    lo, hi = new_edges[0], new_edges[-1]
    left, right = flat_edges[:, :-1], flat_edges[:, 1:]
    outside = (np.minimum(right, lo) - np.minimum(left, lo)
               + np.maximum(right, hi) - np.maximum(left, hi))
    return outside / (right - left)


def _warn_lost(flat_counts, flat_edges, new_edges, *, stacked):
    """An AccelWarning giving the counts (of the 2-D stack `flat_counts`,
    of one row unless `stacked`) in the parts of old bins outside the range
    of `new_edges`, if there are any."""
    fractions = _outside_fractions(flat_edges, new_edges)
    bins = np.flatnonzero((fractions > 0.0).any(axis=0))
    part = np.asarray(flat_counts[:, bins], dtype=np.float64)
    if not part.any():
        return
    if len(flat_edges) == 1:
        lost = part @ fractions[0, bins]
    else:
        lost = np.sum(part * fractions[:, bins], axis=1)
    total = float(np.sum(flat_counts, dtype=np.float64))
    _warn_counts_lost(lost, total, flat_edges, new_edges, stacked=stacked)


def _warn_counts_lost(lost, total, flat_edges, new_edges, *, stacked):
    """The AccelWarning for `lost` counts per spectrum (of a stack, when
    `stacked`) of `total`."""
    lo, hi = float(new_edges[0]), float(new_edges[-1])
    first, last = float(np.min(flat_edges[:, 0])), float(np.max(flat_edges[:, -1]))
    amount = float(np.sum(lost))
    share = f" ({100.0 * amount / total:.3g} % of {total:.6g})" if total else ""
    where = ""
    if stacked:
        hit = int(np.count_nonzero(lost))
        where = (f" in {hit} of {len(lost)} spectra, at most "
                 f"{float(np.max(lost)):.6g} in one,")
    _checks.warn(
        f"{amount:.6g} counts{share} lie outside new_edges ({lo!r} to {hi!r}){where} and "
        f"are lost. Extend new_edges over the edges of the counts ({first!r} to "
        f"{last!r}) to keep them. outside='clip' keeps them in the first and last new "
        "bins instead.")


def _foreign_kind(obj):
    """"dask" for a Dask array, "xarray" for an xarray DataArray, else None;
    told by the type's module, without importing either package."""
    module = type(obj).__module__ or ""
    top = module.partition(".")[0]
    if top == "dask" and hasattr(obj, "map_blocks") and hasattr(obj, "chunks"):
        return "dask"
    if top == "xarray" and type(obj).__name__ == "DataArray":
        return "xarray"
    return None


def _plain(value):
    """A NumPy array of `value`: a DataArray's data, a Dask array computed
    (edges are small)."""
    if _foreign_kind(value) == "xarray":
        value = value.data
    if _foreign_kind(value) == "dask":
        value = value.compute()
    return value


def _rebin_data_array(counts, edges, new_edges, variances, method, rng, outside):
    """rebin_counts of a DataArray's data, wrapped again: its dimensions, the
    coordinates that do not run along the bin dimension, its attributes and
    name; the bin dimension labelled with the new bin centres."""
    bin_dim = counts.dims[-1]
    if variances is not None and _foreign_kind(variances) == "xarray":
        variances = variances.data
    result = rebin_counts(counts.data, _plain(edges), _plain(new_edges),
                          variances=variances, method=method, rng=rng, outside=outside)
    centres = np.asarray(new_edges, dtype=np.float64)
    centres = 0.5 * (centres[:-1] + centres[1:])
    coords = {name: coord for name, coord in counts.coords.items()
              if bin_dim not in coord.dims}
    coords[bin_dim] = centres

    def wrap(data):
        return type(counts)(data, dims=counts.dims, coords=coords, attrs=dict(counts.attrs),
                            name=counts.name)

    if isinstance(result, tuple):
        return tuple(wrap(part) for part in result)
    return wrap(result)


def _rebin_dask(counts, edges, new_edges, variances, method, rng, outside):
    """A lazy Dask array: the bin axis in one chunk, each block rebinned by
    rebin_counts (its own edges where they are per spectrum). Edges and the
    options are checked now, the counts when the blocks are computed."""
    import warnings

    import dask.array as da

    from . import AccelWarning

    edges = np.asarray(_plain(edges))
    new_edges = np.asarray(_plain(new_edges))
    _check_choices(method, outside, variances, rng)
    if counts.ndim == 0:
        raise ValueError("counts must have at least one dimension (one bin per entry "
                         "along the last axis); got a 0-D Dask array")
    n = counts.shape[-1]
    try:
        batch = np.broadcast_shapes(counts.shape[:-1], edges.shape[:-1])
    except ValueError:
        batch = None
    if batch != counts.shape[:-1]:
        raise ValueError(
            f"edges of shape {edges.shape} would add spectra to the Dask array counts of "
            f"shape {counts.shape}; with Dask, edges per spectrum must not have more "
            "spectra than counts")
    # The edges and shapes checked as for arrays, on one spectrum of zeros.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", AccelWarning)
        _rebin(np.zeros(n), edges[(0,) * (edges.ndim - 1)], new_edges, None, "split", None,
               outside)
    if edges.ndim > 1:
        _check_edges(np.asarray(edges, dtype=np.float64))
    edges = np.broadcast_to(edges, batch + (n + 1,)) if edges.ndim > 1 else edges
    new_edges = np.asarray(new_edges, dtype=np.float64)
    m = len(new_edges) - 1

    counts = counts.rechunk({counts.ndim - 1: -1})
    arrays = [counts]
    if variances is not None:
        variances = da.asarray(variances)
        if variances.shape != counts.shape:
            raise ValueError(
                f"variances must have the shape of counts {counts.shape}, one variance "
                f"per count; got shape {variances.shape}")
        arrays.append(variances.rechunk(counts.chunks))
    chunks = counts.chunks[:-1] + ((m,),)
    whole = method == "multinomial"
    base = int(_generator(rng).integers(2**63)) if whole else None
    if outside == "drop" and (float(np.min(edges[..., 0])) < new_edges[0]
                              or float(np.max(edges[..., -1])) > new_edges[-1]):
        _checks.warn(
            f"the edges of the counts ({float(np.min(edges[..., 0]))!r} to "
            f"{float(np.max(edges[..., -1]))!r}) reach outside new_edges "
            f"({float(new_edges[0])!r} to {float(new_edges[-1])!r}): counts there will be "
            "lost when the Dask array is computed. Extend new_edges over them to keep "
            "them, or pass outside='clip' to keep them in the first and last new bins.")

    def block(*parts, part, block_info=None):
        location = block_info[0]["array-location"][:-1]
        block_edges = edges[tuple(slice(*loc) for loc in location)] if edges.ndim > 1 else edges
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", AccelWarning)
            block_rng = (np.random.default_rng([base, *block_info[0]["chunk-location"]])
                         if whole else None)
            result = rebin_counts(parts[0], block_edges, new_edges,
                                  variances=parts[1] if len(parts) > 1 else None,
                                  method=method, rng=block_rng, outside=outside)
        return result[part] if isinstance(result, tuple) else result

    dtype = np.int64 if whole else np.float64
    meta = np.empty((0,) * counts.ndim, dtype=dtype)

    def lazy(part):
        return da.map_blocks(block, *arrays, part=part, chunks=chunks, dtype=dtype, meta=meta)

    if variances is None:
        return lazy(0)
    return lazy(0), lazy(1)
