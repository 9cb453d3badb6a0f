"""Response matrices interpolated from reference rows, with checked inputs.

`interpolate_response` refuses what `respgrid_cy` would turn into a silently
wrong matrix or an error about C types, converts its inputs to the float64
arrays the kernel takes (copying only where the kernel needs it), builds the
matrix in one call or in chunks, and returns it as a `scipy.sparse.csr_array`
of the full shape. With channel centres and unit-sum rows, the values are
those of `respgrid_cy`, bit for bit.

Around the kernel, and never inside its arithmetic:

- Channel edges. The kernel reads reference rows as densities sampled at
  channel energies and returns densities at the requested ones. Given
  edges, each reference row of counts is divided by its channel widths
  before the kernel (with one column past the axis that makes every row's
  normalising sum its total over the narrowest width, so that the two rows
  of a bracket are densities of the same area), and each stored entry of
  the result is multiplied by its channel's width and the row renormalised:
  an entry is then the probability of that channel.
- The lowest reference energy: the kernel brackets an energy E by
  ``ref[j - 1] < E <= ref[j]``. A copy of the first reference row just below
  its energy (one step of float64 down) brackets the first energy itself,
  with weight 1 on the row, as any reference energy requested exactly is.
- The absolute scale (``normalize=False``): each row times the totals of its
  two reference rows interpolated with the kernel's weight.
- Warnings for brackets across which two region boundaries change order
  (`calculate_regions` evaluated at both ends).

`interpolation_errors` interpolates each interior reference row from its two
neighbours alone and compares it with the real one.
"""

import math
import os
import warnings

import numpy as np

from . import AccelWarning, _checks, _progress
from .chunked import respgrid_chunked
from .respgrid import calculate_regions, respgrid_cy

# keV: the photopeak window of a reference energy E ends at E + 10. The
# channel axis's largest energy is the last region boundary only while it
# lies above that.
PEAK_WINDOW = 10.0

# keV: the escape peaks are region boundaries of a bracket whose lower
# reference energy lies above this.
ESCAPE_THRESHOLD = 1022.0

# Chunks per worker when chunk_rows is not given, and the fewest rows of a
# chunk: enough chunks to balance the load and report progress, few enough
# that the per-call work stays small beside the rows.
_CHUNKS_PER_WORKER = 4
_MIN_CHUNKS = 16
_MIN_CHUNK_ROWS = 16

# Channel widths that differ by at most this share are taken as equal: the
# conversions between counts and densities would change the rows by no more.
_EQUAL_WIDTHS = 1e-9

# Channel centres whose spacing varies by more than this share are taken
# for a non-linear calibration, whose rows of counts are not densities.
_EVEN_SPACING = 0.01

# keV: two region boundaries this close at one end of a bracket coincide
# there; an order that changes by less distorts nothing that a detector
# resolves.
_COINCIDE = 0.5

# Where the double escape peak crosses the backscatter peak, the region
# between them is narrow in one row of a bracket next to the crossing and
# wide in the other: those brackets stay weaker than others.
_NEAR_CROSSING = (", and compare the brackets next to it with interpolation_errors (the "
                  "region between the double escape and the backscatter peaks is narrow "
                  "there)")

# Names of the region boundaries between 0 and the top of the channel axis,
# in the order of calculate_regions, the escape peaks last.
_BOUNDARY_NAMES = ("the backscatter peak", "the Compton edge",
                   "the lower end of the photopeak window",
                   "the upper end of the photopeak window", "the single escape peak",
                   "the double escape peak")
# The boundaries that are features of a row. The ends of the photopeak
# window also cross the backscatter peak (at 55.8 keV), but there the
# window spans the whole row; measured against a known truth, rows of a
# bracket across 55.8 keV are as close to it as those of one beside it.
_FEATURES = np.array([True, True, False, False, True, True])


def interpolate_response(response, ref_energies, ref_channel_energies=None, energies=None,
                         channel_energies=None, *, ref_channel_edges=None,
                         channel_edges=None, normalize=True, workers=1, chunk_rows=None,
                         executor=None, progress=None):
    """Interpolate a detector response matrix to new incident energies and channels.

    Row ``r`` of `response` is the spectrum of deposited energies that
    photons of incident energy ``ref_energies[r]`` leave in the detector.
    For each requested incident energy ``E`` the two reference rows that
    bracket it (``ref_energies[j - 1] < E <= ref_energies[j]``; the lowest
    reference energy is its own row) are mapped region by region
    (backscatter peak, Compton edge, photopeak window of +-10 keV, escape
    peaks when the lower reference energy is above 1022 keV) so that peaks
    and edges move with ``E``, read at the requested channels and
    interpolated linearly in incident energy.

    Give each channel axis by its edges where you have them
    (`ref_channel_edges`, `channel_edges`): a row of counts per channel is
    then divided by the channel widths before the interpolation and each
    result entry is the probability of its channel, which is right on any
    calibration. Given by centres (`ref_channel_energies`,
    `channel_energies`), the rows are read and returned as densities
    sampled at those energies, which is the same only on channels of equal
    width (on channels all of one width, to 1e-9, edges give the result of
    their centres, bit for bit).

    Each row of the result sums to 1 (`normalize`): it is the shape of the
    response. With ``normalize=False`` each row keeps the scale of the
    reference rows instead (a detection efficiency they carry): it sums to
    the totals of its two reference rows interpolated linearly in energy.
    Entries whose share of the row is at or below 1e-12 before any channel
    widths are applied are not stored.

    Parameters
    ----------
    response : array_like, shape (n_ref, n_ref_channels)
        Reference rows, one per reference energy, non-negative: counts per
        channel when `ref_channel_edges` is given, else density samples.
    ref_energies : array_like, shape (n_ref,)
        Incident energy of each reference row, keV, strictly ascending.
    ref_channel_energies : array_like, shape (n_ref_channels,) or shorter
        Channel energy of each column of `response` (channel centres),
        keV, strictly ascending. Columns beyond its length are not read,
        but count in the normalising sums. Give this or `ref_channel_edges`.
    energies : array_like, shape (n,)
        Requested incident energies, keV, in any order, each at least
        ``ref_energies[0]`` and at most ``ref_energies[-1]`` (no
        extrapolation). Row ``i`` of the result belongs to ``energies[i]``.
        Required.
    channel_energies : array_like, shape (n_channels,)
        Requested channel energies (channel centres), keV, finite. Column
        ``k`` of the result belongs to ``channel_energies[k]``. Give this or
        `channel_edges`.
    ref_channel_edges : array_like, shape (n_ref_channels + 1,)
        Channel edges of the columns of `response`, keV, strictly ascending:
        instead of `ref_channel_energies`.
    channel_edges : array_like, shape (n_channels + 1,)
        Requested channel edges, keV, strictly ascending: instead of
        `channel_energies`. Column ``k`` is the channel between
        ``channel_edges[k]`` and ``channel_edges[k + 1]``.
    normalize : bool, default True
        True: rows of unit sum. False: rows scaled by the interpolated
        totals of the reference rows.
    workers : int, default 1
        Threads that build chunks of `chunk_rows` energies in parallel.
    chunk_rows : int, optional
        Energies per chunk. Default: one call for everything when building
        with one worker and no progress report; otherwise chunks of at
        least 16 rows, about four per worker (at least 16 chunks).
    executor : concurrent.futures.Executor, optional
        Where to build the chunks instead of a thread pool: a
        ``ProcessPoolExecutor``, ``dask.distributed.Client.get_executor()``
        or any other executor. The arrays are sent with every chunk.
    progress : bool or callable, optional
        True shows a progress bar (tqdm's when installed); a callable is
        called as ``progress(rows_done, rows_total)`` after each chunk, in
        row order, in the calling thread.

    Returns
    -------
    scipy.sparse.csr_array, shape (len(energies), len(channel_energies))
        float64, column indices ascending within each row; with
        `channel_edges` there are ``len(channel_edges) - 1`` columns. With
        channel centres on both axes and ``normalize=True`` the values are
        identical, bit for bit, to those of ``respgrid.respgrid_cy`` on the
        same inputs as float64 arrays, however the build is split.

    Raises
    ------
    TypeError
        An argument holding complex, boolean, object or text data, a
        masked array with masked entries; `energies` or both forms of a
        channel axis missing; a non-integer `workers` or `chunk_rows`, a
        non-bool `normalize`, a `progress` that is neither a bool nor
        callable.
    ValueError
        Wrong number of dimensions; integers beyond 2**53. `ref_energies`
        not strictly ascending, not finite, fewer than two, or not one per
        row of `response`; `ref_channel_energies` not strictly ascending, not
        finite, fewer than two, or longer than the rows; `ref_channel_edges`
        not one more than the columns of `response`. `channel_energies`
        empty (with energies requested) or not finite; edges not strictly
        ascending or not finite; both the centres and the edges of one axis.
        A requested energy outside ``[ref_energies[0], ref_energies[-1]]``
        or NaN (the first one is named; energies in MeV are recognised). A
        reference row in use holding NaN, an infinity or a negative value,
        or summing to zero (the row and its energy are named). `workers` or
        `chunk_rows` below 1, or `workers` and `executor` both given.

    Warns
    -----
    AccelWarning
        `channel_energies` does not reach 10 keV above the highest reference
        energy in use: the rows affected are named, and how far the axis
        must reach. Requested energies whose bracketing reference energies
        lie on both sides of an energy where two region boundaries change
        order (the Compton edge and the backscatter peak at 255.5 keV; the
        double escape and backscatter peaks at 1233.7 keV): the energies,
        the bracket and the reference energy to add are named. Channel
        centres not evenly spaced (a non-linear calibration): pass edges.

    See Also
    --------
    interpolation_errors : how far the reference rows are from each other.
    vantor.utils.numerics.accel.respgrid.respgrid_cy : the kernel, unchecked.
    vantor.utils.numerics.accel.chunked.stitch_csr : joins CSR row blocks.

    Examples
    --------
    >>> import numpy as np
    >>> from vantor.utils.numerics.accel import interpolate_response
    >>> from vantor.utils.numerics.accel.synthetic import integrated_response
    >>> ref_energies = [59.5, 255.5, 662.0, 1000.0, 1233.7, 2614.0]    # keV
    >>> ref_edges = np.linspace(0.0, 3000.0, 1001)                     # 3 keV channels
    >>> response = integrated_response(ref_energies, ref_edges)        # counts per channel
    >>> R = interpolate_response(response, ref_energies, energies=[59.5, 661.7, 1332.5],
    ...                          ref_channel_edges=ref_edges,
    ...                          channel_edges=np.arange(0.0, 3001.0))
    >>> R.shape
    (3, 3000)
    >>> np.allclose(R.sum(axis=1), 1.0)
    True
    """
    workers = _checks.check_count("workers", workers)
    if chunk_rows is not None:
        chunk_rows = _checks.check_count("chunk_rows", chunk_rows)
    if executor is not None and workers != 1:
        raise ValueError(
            "give either workers (a thread pool of that size) or executor, not both")
    if executor is not None and not callable(getattr(executor, "submit", None)):
        raise TypeError(
            "executor must be a concurrent.futures.Executor (with a submit method), "
            f"not {type(executor).__name__}")
    if progress is not None and not isinstance(progress, bool) and not callable(progress):
        raise TypeError(
            "progress must be True (a progress bar), a callable progress(done, total) "
            f"or None, not {type(progress).__name__}")
    if not isinstance(normalize, (bool, np.bool_)):
        raise TypeError(
            "normalize must be True (rows of unit sum) or False (rows keep the scale of "
            f"the reference rows), not {type(normalize).__name__}")
    ref_name, ref_axis = _one_axis("ref_channel_energies", ref_channel_energies,
                                   "ref_channel_edges", ref_channel_edges,
                                   "the reference channels")
    if energies is None:
        raise TypeError("energies must hold real numbers, not None. Pass the requested "
                        "incident energies (keV)")
    name, axis = _one_axis("channel_energies", channel_energies, "channel_edges",
                           channel_edges, "the requested channels")

    response = _checks.as_real_array(
        "response", response, 2, " (one row per reference energy, one column per "
        "reference channel)")
    ref_energies = _checks.as_real_array("ref_energies", ref_energies, 1)
    ref_axis = _checks.as_real_array(ref_name, ref_axis, 1)
    energies = _checks.as_real_array("energies", energies, 1)
    axis = _checks.as_real_array(name, axis, 1)

    # The kernel reads the matrix and the requested energies in place, and
    # needs the three other arrays writable (it never writes them); centres
    # made from edges are new arrays.
    response = _checks.to_float64("response", response)
    ref_energies = _checks.to_float64("ref_energies", ref_energies, writable=True)
    ref_axis = _checks.to_float64(ref_name, ref_axis,
                                  writable=ref_name == "ref_channel_energies")
    energies = _checks.to_float64("energies", energies)
    axis = _checks.to_float64(name, axis, writable=name == "channel_energies")

    ref_centres, ref_widths = _check_references(response, ref_energies, ref_name, ref_axis)
    centres, widths = _check_channels(name, axis, len(energies))
    # On channels all of one width the conversions multiply each row by one
    # factor, which the normalisations remove: skipped, the result is the
    # kernel's own, bit for bit.
    ref_widths, widths = _unequal(ref_widths), _unequal(widths)
    idx_hi = _bracket(energies, ref_energies)
    lowest = bool((idx_hi == 0).any())
    rows, block, frame = _rows_in_use(response, idx_hi, lowest, ref_widths is not None)
    totals = _check_rows_in_use(response, ref_energies, energies, idx_hi, rows, block)
    _warn_short_channel_axis(name, centres, ref_energies, energies, idx_hi)
    _warn_weak_brackets(ref_energies, energies, idx_hi)

    kernel_response, kernel_refs = response, ref_energies
    if ref_widths is not None or lowest:
        kernel_response, kernel_refs = _kernel_references(
            frame, block, ref_energies[rows], ref_widths, totals, lowest)

    n = len(energies)
    if chunk_rows is None and executor is None and workers == 1 and not progress:
        indptr, col_indices, values = respgrid_cy(
            kernel_response, kernel_refs, ref_centres, energies, centres)
    else:
        if chunk_rows is None:
            parallel = workers if executor is None else (os.cpu_count() or 1)
            chunks = max(_MIN_CHUNKS, _CHUNKS_PER_WORKER * parallel)
            chunk_rows = max(_MIN_CHUNK_ROWS, -(-n // chunks))
        report, close = _progress.reporter(progress, n, "interpolate_response")
        try:
            indptr, col_indices, values = respgrid_chunked(
                kernel_response, kernel_refs, ref_centres, energies, centres,
                chunk_rows=chunk_rows, workers=workers, executor=executor,
                progress=report)
        finally:
            close()

    scale = None
    if not normalize:
        by_ref = np.zeros(len(ref_energies))
        by_ref[rows] = totals
        scale = _interpolated_totals(energies, ref_energies, idx_hi, by_ref)
    values = _scale_rows(indptr, col_indices, values, widths, scale)

    import scipy.sparse
    if len(values) <= np.iinfo(np.int32).max:
        # scipy keeps both index arrays in one dtype: an int32 indptr keeps
        # the kernel's int32 column indices as they are, without an int64 copy.
        indptr = indptr.astype(np.int32)
    return scipy.sparse.csr_array((values, col_indices, indptr),
                                  shape=(n, len(centres)))


def interpolation_errors(response, ref_energies, ref_channel_energies=None, *,
                         ref_channel_edges=None):
    """How far each interior reference row is from its neighbours' interpolation.

    For each reference energy but the first and the last, the row that
    `interpolate_response` builds at that energy from the two neighbouring
    reference rows alone (leaving the row itself out), on the reference
    channels, is compared with the real row. It shows, on your own data,
    where the reference energies are too far apart.

    The bracket of each comparison is twice as wide as the ones
    `interpolate_response` uses with all the rows, so the figures are an
    upper bound of its error at the real spacing: a row in the middle of a
    real bracket is typically several times closer to the truth. A large
    figure says where to add reference energies.

    Parameters
    ----------
    response : array_like, shape (n_ref, n_ref_channels)
        Reference rows, as for `interpolate_response`; at least three.
    ref_energies : array_like, shape (n_ref,)
        Incident energy of each reference row, keV, strictly ascending.
    ref_channel_energies : array_like, shape (n_ref_channels,) or shorter
        Channel centres of the columns of `response`, keV.
    ref_channel_edges : array_like, shape (n_ref_channels + 1,)
        Channel edges of the columns of `response`, keV: instead of
        `ref_channel_energies` (the rows are then counts per channel).

    Returns
    -------
    numpy structured array, shape (n_ref - 2,)
        One record per interior reference energy, with the fields:

        - ``energy``: the reference energy, keV;
        - ``lower``, ``upper``: the neighbours it is interpolated from, keV;
        - ``l1``: the sum over channels of the absolute differences of the
          two rows, each of unit sum: 0 for identical rows, 2 for rows with
          nothing in common;
        - ``photopeak_shift``: where the interpolated photopeak lies minus
          where the real one lies (the middle of each peak's half maximum
          around the energy), keV; NaN where no peak is found;
        - ``crosses``: the two neighbours lie on both sides of an energy
          where two region boundaries change order (see
          `interpolate_response`).

    Raises
    ------
    TypeError, ValueError
        As for `interpolate_response`; fewer than three reference rows.

    Examples
    --------
    >>> import numpy as np
    >>> from vantor.utils.numerics.accel import interpolation_errors
    >>> from vantor.utils.numerics.accel.synthetic import integrated_response
    >>> ref_energies = np.array([59.5, 122.0, 255.5, 344.0, 662.0, 1173.2, 1332.5, 2614.0])
    >>> edges = np.linspace(0.0, 2700.0, 901)                           # 3 keV channels
    >>> table = interpolation_errors(integrated_response(ref_energies, edges),
    ...                              ref_energies, ref_channel_edges=edges)
    >>> for row in table:
    ...     print(f"{row['energy']:6.1f} keV from {row['lower']:g} and {row['upper']:g}: "
    ...           f"L1 {row['l1']:.3f}{' (across a crossing)' if row['crosses'] else ''}")
     122.0 keV from 59.5 and 255.5: L1 0.245
     255.5 keV from 122 and 344: L1 0.139 (across a crossing)
     344.0 keV from 255.5 and 662: L1 0.098
     662.0 keV from 344 and 1173.2: L1 0.171
    1173.2 keV from 662 and 1332.5: L1 0.045
    1332.5 keV from 1173.2 and 2614: L1 0.272 (across a crossing)
    """
    ref_name, ref_axis = _one_axis("ref_channel_energies", ref_channel_energies,
                                   "ref_channel_edges", ref_channel_edges,
                                   "the reference channels")
    response = _checks.as_real_array(
        "response", response, 2, " (one row per reference energy, one column per "
        "reference channel)")
    ref_energies = _checks.as_real_array("ref_energies", ref_energies, 1)
    ref_axis = _checks.as_real_array(ref_name, ref_axis, 1)
    response = _checks.to_float64("response", response)
    ref_energies = _checks.to_float64("ref_energies", ref_energies, writable=True)
    ref_axis = _checks.to_float64(ref_name, ref_axis)
    ref_centres, ref_widths = _check_references(response, ref_energies, ref_name, ref_axis)
    n_ref = len(ref_energies)
    if n_ref < 3:
        raise ValueError(
            f"ref_energies has {n_ref} entries: at least three reference rows are needed "
            "(each interior one is compared with the interpolation of its neighbours)")
    interior = np.arange(1, n_ref - 1)
    every = np.arange(1, n_ref)
    _check_rows_in_use(response, ref_energies, None, every, *_rows_in_use(response, every)[:2])

    # Every other reference row left out: each left-out row is bracketed by
    # its two neighbours, which both stay in.
    columns = len(ref_centres)
    kept_rows = np.empty((n_ref - 2, columns))
    axis_args = ({"ref_channel_edges": ref_axis, "channel_edges": ref_axis}
                 if ref_widths is not None
                 else {"ref_channel_energies": ref_axis, "channel_energies": ref_axis})
    with warnings.catch_warnings():
        # The brackets here are twice as wide as the real ones: their order
        # changes are reported in the table, not as warnings.
        warnings.filterwarnings("ignore", ".*change order", AccelWarning)
        # Said once already, of ref_channel_energies.
        warnings.filterwarnings("ignore", ".*channel_energies is not evenly", AccelWarning)
        for first in (1, 2):
            left_out = np.arange(first, n_ref - 1, 2)
            if not len(left_out):
                continue
            kept = np.arange(1 - first % 2, n_ref, 2)
            kept_rows[left_out - 1] = interpolate_response(
                response[kept], ref_energies[kept], energies=ref_energies[left_out],
                **axis_args).toarray()
    real = response[interior, :columns]
    real = real / real.sum(axis=1, keepdims=True)

    table = np.zeros(n_ref - 2, dtype=[("energy", "f8"), ("lower", "f8"), ("upper", "f8"),
                                       ("l1", "f8"), ("photopeak_shift", "f8"),
                                       ("crosses", "?")])
    table["energy"] = ref_energies[interior]
    table["lower"] = ref_energies[interior - 1]
    table["upper"] = ref_energies[interior + 1]
    table["l1"] = np.abs(kept_rows - real).sum(axis=1)
    for k, E in enumerate(table["energy"]):
        table["photopeak_shift"][k] = (_photopeak_position(kept_rows[k], ref_centres, E)
                                       - _photopeak_position(real[k], ref_centres, E))
        table["crosses"][k] = bool(_crossings(table["lower"][k], table["upper"][k]))
    return table


def _one_axis(centres_name, centres, edges_name, edges, what):
    """(name, value) of the one form of a channel axis that was given."""
    if centres is not None and edges is not None:
        raise ValueError(
            f"give either {centres_name} (channel centres) or {edges_name} (channel "
            "edges), not both")
    if edges is not None:
        return edges_name, edges
    if centres is None:
        raise TypeError(
            f"{centres_name} must hold real numbers, not None. Pass an array: the energies "
            f"of {what} (keV, channel centres), or their edges as {edges_name}")
    return centres_name, centres


def _centres_and_widths(edges):
    return 0.5 * (edges[:-1] + edges[1:]), np.diff(edges)


def _unequal(widths):
    """`widths`, or None when they are all the same to 1e-9 (the widths of
    edges from np.linspace differ in their last bits)."""
    if widths is None or not len(widths):
        return None
    if np.ptp(widths) <= _EQUAL_WIDTHS * np.max(widths):
        return None
    return widths


def _warn_uneven(name, centres, meaning, edges_name):
    """An AccelWarning when the ascending channel centres `centres` are not
    evenly spaced: rows on them are densities, not channel probabilities."""
    if len(centres) < 3:
        return
    spacing = centres[1:] - centres[:-1]
    low, high = float(spacing.min()), float(spacing.max())
    if not low > 0.0 or high <= low * (1.0 + _EVEN_SPACING):
        return
    _checks.warn(
        f"{name} is not evenly spaced (its spacing runs from {low:.4g} to {high:.4g} keV), "
        f"as on a non-linear calibration: {meaning}. Pass the channel edges as "
        f"{edges_name} instead (one more entry than channels).")


def _check_references(response, ref_energies, ref_name, ref_axis):
    """(centres, widths or None) of the reference channels, after checking
    them and the reference energies against `response`."""
    rows, columns = response.shape
    if len(ref_energies) != rows:
        raise ValueError(
            f"ref_energies has {len(ref_energies)} entries but response has {rows} rows: "
            "give one reference energy per row of response")
    if len(ref_energies) < 2:
        raise ValueError(
            f"ref_energies has {_checks.entries(len(ref_energies))}: at least two reference "
            "rows are needed to bracket any energy")
    _checks.check_axis(
        "ref_energies", ref_energies,
        "Sort the reference energies and the rows of response together "
        "(order = np.argsort(ref_energies); response[order], ref_energies[order]); "
        "merge or drop repeated energies.",
        "Drop the rows of response that have no known energy.")
    if ref_name == "ref_channel_edges":
        if len(ref_axis) != columns + 1:
            if len(ref_axis) == columns:
                raise ValueError(
                    f"ref_channel_edges has {columns} entries, as many as response has "
                    f"columns: channel edges, not centres, are needed ({columns + 1} "
                    "entries, from the lower edge of the first channel to the upper edge "
                    "of the last), or pass the centres as ref_channel_energies")
            raise ValueError(
                f"ref_channel_edges has {_checks.entries(len(ref_axis))}; response has "
                f"{columns} columns, so {columns + 1} channel edges are needed")
        if columns < 2:
            raise ValueError(
                f"response has {columns} column(s): at least two channels are needed to "
                "interpolate the reference rows")
        _checks.check_axis(
            "ref_channel_edges", ref_axis,
            "Give the edges in ascending order of energy, with the columns of response "
            "in the same order.")
        return _centres_and_widths(ref_axis)
    if len(ref_axis) > columns:
        raise ValueError(
            f"ref_channel_energies has {len(ref_axis)} entries but the rows "
            f"of response have only {columns} columns: give one channel energy per "
            "column")
    if len(ref_axis) < 2:
        raise ValueError(
            f"ref_channel_energies has {_checks.entries(len(ref_axis))}: at least "
            "two channels are needed to interpolate the reference rows")
    _checks.check_axis(
        "ref_channel_energies", ref_axis,
        "Give the reference channels in ascending order of energy, with the columns "
        "of response in the same order.")
    _warn_uneven("ref_channel_energies", ref_axis,
                 "the rows of response are read as densities sampled at these energies, "
                 "so rows of counts per channel come out distorted", "ref_channel_edges")
    return ref_axis, None


def _check_channels(name, axis, n_rows):
    """(centres, widths or None) of the requested channels."""
    widths = None
    if name == "channel_edges":
        if n_rows and len(axis) < 2:
            raise ValueError(
                f"channel_edges has {_checks.entries(len(axis))}: at least two edges (one "
                "channel) are needed")
        _checks.check_axis("channel_edges", axis,
                           "Give the channel edges in ascending order of energy.")
        axis, widths = _centres_and_widths(axis) if len(axis) else (axis, axis)
    elif n_rows and not len(axis):
        raise ValueError("channel_energies is empty: give at least one channel energy")
    if len(axis) > np.iinfo(np.int32).max:
        raise ValueError(
            f"{name} has {len(axis)} entries, more than the "
            f"{np.iinfo(np.int32).max} columns a matrix with int32 column indices holds")
    if name == "channel_energies":
        _checks.check_finite("channel_energies", axis)
        _warn_uneven("channel_energies", axis,
                     "each row of the result is the interpolated density at these "
                     "energies normalised to unit sum, not the probability of each channel",
                     "channel_edges")
    return axis, widths


def _bracket(energies, ref_energies):
    """For each requested energy the position of the first reference energy
    not below it (its upper reference row, 0 for the lowest reference
    energy itself); ValueError for the first energy outside
    [ref_energies[0], ref_energies[-1]]."""
    lo, hi = ref_energies[0], ref_energies[-1]
    inside = (energies >= lo) & (energies <= hi)   # false for NaN
    if not inside.all():
        i = int(np.argmin(inside))
        v = float(energies[i])
        what = "is NaN" if v != v else f"= {v!r} keV lies outside the reference range"
        advice = _unit_hint(energies, float(lo), float(hi)) or (
            "Drop it, or add reference rows that bracket it.")
        raise ValueError(
            f"energies[{i}] {what}: every requested energy must be at least "
            f"ref_energies[0] = {float(lo)!r} and at most ref_energies[-1] = "
            f"{float(hi)!r} keV (no extrapolation). {advice}")
    return np.searchsorted(ref_energies, energies, side="left")


def _unit_hint(energies, lo, hi):
    """Advice when all requested energies lie outside the reference range by
    a factor near 1000 (MeV against keV), else None."""
    finite = energies[np.isfinite(energies)]
    if not len(finite) or not (finite > 0.0).all():
        return None
    if (finite < lo).all() and ((finite * 1000.0 >= 0.5 * lo)
                                & (finite * 1000.0 <= 2.0 * hi)).all():
        return ("The requested energies look like MeV (all below the reference range by "
                "a factor near 1000): energies are in keV, so pass energies * 1000.")
    if (finite > hi).all() and ((finite / 1000.0 >= 0.5 * lo)
                                & (finite / 1000.0 <= 2.0 * hi)).all():
        return ("The reference energies look like MeV (all requested energies lie above "
                "them by a factor near 1000): energies are in keV, so pass "
                "ref_energies * 1000.")
    return None


def _rows_in_use(response, idx_hi, spare_row=False, spare_column=False):
    """(positions, block, frame) of the reference rows that some requested
    energy is interpolated from (with upper rows `idx_hi`). `block` holds
    those rows: `response` itself when all are in use and nothing spare is
    asked for, else a copy, which is a view into `frame`, an array with one
    row more before them and one column more after them when asked for."""
    in_use = np.zeros(len(response), dtype=bool)
    if len(idx_hi):
        in_use[idx_hi] = True
        in_use[np.maximum(idx_hi - 1, 0)] = True
    rows = np.flatnonzero(in_use)
    if not (spare_row or spare_column):
        block = response if len(rows) == len(response) else response[rows]
        return rows, block, block
    columns = response.shape[1]
    frame = np.empty((len(rows) + spare_row, columns + spare_column))
    block = frame[int(spare_row):, :columns]
    for j, r in enumerate(rows):    # row by row: no temporary of the whole block
        block[j] = response[r]
    return rows, block, frame


def _check_rows_in_use(response, ref_energies, energies, idx_hi, rows, block):
    """The totals of the reference rows in use (positions `rows`, values
    `block`, from _rows_in_use); ValueError naming the first of them that
    holds NaN, an infinity or a negative value, or sums to zero, and an
    energy that uses it (unless `energies` is None)."""
    # A NaN makes both the minimum and the sum NaN, an infinity the sum;
    # every comparison below is then false.
    with np.errstate(over="ignore", invalid="ignore"):
        lowest = block.min(axis=1) if len(rows) else np.zeros(0)
        sums = block.sum(axis=1)
    good = (lowest >= 0.0) & (sums > 0.0) & (sums < np.inf)
    if good.all():
        return sums
    k = int(np.argmin(good))
    r = int(rows[k])
    row = block[k]
    fine = (row >= 0.0) & (row < np.inf)   # false for NaN
    if not fine.all():
        c = int(np.argmin(fine))
        value = float(row[c])
        if value != value:
            defect = f"holds NaN (column {c})"
            fix = "Replace missing values (with 0 if nothing was recorded there)."
        elif value == np.inf:
            defect = f"holds an infinity (column {c})"
            fix = "Replace it with a finite value."
        else:
            defect = f"holds a negative value ({value!r} at column {c})"
            fix = ("A response is a non-negative density: clip it at 0 "
                   "(np.clip(response, 0, None)) if the negatives are noise.")
    elif sums[k] == 0.0:
        defect = "sums to zero"
        fix = "An empty row cannot be normalised: drop it together with its energy."
    else:
        defect = "sums to infinity"
        fix = ("Scale response down: only the shape of each row matters, rows are "
               "normalised to unit sum.")
    used = ""
    if energies is not None:
        user = int(np.argmax((idx_hi == r) | (np.maximum(idx_hi - 1, 0) == r)))
        used = (f", which energies[{user}] = {float(energies[user])!r} keV is "
                "interpolated from,")
    raise ValueError(
        f"response row {r} (ref_energies[{r}] = {float(ref_energies[r])!r} keV){used} "
        f"{defect}. {fix}")


def _warn_short_channel_axis(name, channel_energies, ref_energies, energies, idx_hi):
    """An AccelWarning when the channel axis (centres `channel_energies`,
    given as `name`) ends below 10 keV above the upper reference energy of
    some row: the boundaries of that row's regions then come out of order,
    and the top of the row is distorted."""
    if not len(energies):
        return
    top = float(np.max(channel_energies))
    highest = int(idx_hi.max())
    needed = float(ref_energies[highest]) + PEAK_WINDOW
    if top >= needed:
        return
    affected = ref_energies[idx_hi] + PEAK_WINDOW > top
    count = int(affected.sum())
    i = int(np.argmax(affected))
    # The affected rows are exactly those above the lower reference energy
    # of the lowest affected upper one, since the upper reference grows with
    # the energy.
    first = int(idx_hi[affected].min())
    rows = (f"with energies above {float(ref_energies[first - 1])!r} keV" if first
            else f"with energies from {float(ref_energies[0])!r} keV")
    if name == "channel_edges":
        reaches = f"channel_edges ends with a channel centred at {top!r} keV"
        extend = f"channel_edges so that its last channel's centre reaches {needed!r} keV"
    else:
        reaches = f"channel_energies reaches {top!r} keV"
        extend = f"channel_energies to at least {needed!r} keV"
    _checks.warn(
        f"{reaches}, short of {needed!r} keV (10 keV above "
        f"ref_energies[{highest}] = {float(ref_energies[highest])!r} keV, the highest "
        f"reference energy in use): the {count} row(s) {rows} "
        f"(the first is energies[{i}] = {float(energies[i])!r} keV) are distorted at the "
        f"top. Extend {extend}.")


def _named_boundaries(E, escape):
    """The region boundaries of a reference row at `E` between 0 and the top
    of the channel axis, in the order of _BOUNDARY_NAMES: those of
    calculate_regions, and with `escape` the escape peaks it adds (E - 511
    and E - 1022, which it sorts in among the others)."""
    named = calculate_regions(E, math.inf, False)[1:5]
    if escape:
        named += [E - 511.0, E - 1022.0]
    return named


def _crossings(E_lo, E_hi):
    """[(energy, lower name, upper name)] of the pairs of features among the
    region boundaries that change order between the reference energies E_lo
    and E_hi (each more than 0.5 keV from the other at both ends), with the
    energy where they coincide and first the name of the one that is lower
    at E_lo."""
    escape = E_lo > ESCAPE_THRESHOLD
    at_lo = np.array(_named_boundaries(E_lo, escape))
    at_hi = np.array(_named_boundaries(E_hi, escape))
    d_lo = at_lo[:, None] - at_lo[None, :]
    d_hi = at_hi[:, None] - at_hi[None, :]
    found = []
    features = _FEATURES[:len(at_lo)]
    swapped = (d_lo < -_COINCIDE) & (d_hi > _COINCIDE) & features[:, None] & features
    for a, b in zip(*np.nonzero(swapped)):
        # a below b at E_lo, above at E_hi: bisect for where they meet, to
        # well below the 0.1 keV the advice is given in.
        left, right = float(E_lo), float(E_hi)
        while right - left > 1e-3:
            middle = 0.5 * (left + right)
            at = _named_boundaries(middle, escape)
            left, right = (middle, right) if at[a] < at[b] else (left, middle)
        found.append((0.5 * (left + right), _BOUNDARY_NAMES[a], _BOUNDARY_NAMES[b]))
    return sorted(found)


def _warn_weak_brackets(ref_energies, energies, idx_hi):
    """An AccelWarning for each bracket of reference energies in use across
    which two region boundaries change order: the kernel matches regions by
    their position in the boundary list, so the rows between map regions
    onto the wrong ones."""
    upper = np.unique(idx_hi[idx_hi > 0])
    if not len(upper):
        return
    # The boundaries of every reference energy in use, once each; the
    # escape peaks count only in brackets above 1022 keV (NaN compares false).
    named = {j: _named_boundaries(float(ref_energies[j]), True)
             for j in np.union1d(upper - 1, upper)}
    at_lo = np.array([named[j - 1] for j in upper])
    at_hi = np.array([named[j] for j in upper])
    plain = ref_energies[upper - 1] <= ESCAPE_THRESHOLD
    at_lo[plain, 4:] = at_hi[plain, 4:] = np.nan
    d_lo = at_lo[:, :, None] - at_lo[:, None, :]
    d_hi = at_hi[:, :, None] - at_hi[:, None, :]
    swapped = (d_lo < -_COINCIDE) & (d_hi > _COINCIDE) & _FEATURES[:, None] & _FEATURES
    for j in upper[swapped.any(axis=(1, 2))]:
        E_lo, E_hi = float(ref_energies[j - 1]), float(ref_energies[j])
        crossings = _crossings(E_lo, E_hi)
        users = np.flatnonzero(idx_hi == j)
        count, i = len(users), int(users[0])
        where = " and ".join(f"{E:.1f} keV, where {lower} and {upper} change order"
                             for E, lower, upper in crossings)
        add = " and ".join(f"{E:.1f}" for E, _, _ in crossings)
        if any(E > ESCAPE_THRESHOLD for E, _, _ in crossings):
            add += f" keV{_NEAR_CROSSING}"
        else:
            add += " keV"
        _checks.warn(
            f"{count} requested energ{'y' if count == 1 else 'ies'} (the first is "
            f"energies[{i}] = {float(energies[i])!r} keV) {'is' if count == 1 else 'are'} "
            f"interpolated from the reference rows at {E_lo!r} and {E_hi!r} keV, across "
            f"{where}: the regions between them are mapped onto the wrong ones, and "
            f"{'this row is' if count == 1 else 'these rows are'} distorted. Add a "
            f"reference row at {add}.")


def _kernel_references(frame, block, ref_energies, ref_widths, totals, lowest):
    """The kernel's reference matrix and energies, made in place in `frame`
    (from _rows_in_use) for the rows in use `block` at `ref_energies`:
    divided by the channel widths when they are known, and with a copy of
    the first row one float64 step below its energy in the spare first row
    when the lowest reference energy is requested."""
    if ref_widths is not None:
        # The kernel divides each row by its sum: the column past the axis
        # makes that sum the row's total over the narrowest width, the same
        # factor for every row, so the two rows of a bracket are mixed as
        # densities of equal area.
        density_sums = block @ (1.0 / ref_widths)
        np.divide(block, ref_widths, out=block)
        frame[int(lowest):, -1] = totals / ref_widths.min() - density_sums
    if lowest:
        frame[0] = frame[1]
        ref_energies = np.concatenate(
            [[np.nextafter(ref_energies[0], -np.inf)], ref_energies])
    return frame, np.require(ref_energies, np.float64, ["W"])


def _interpolated_totals(energies, ref_energies, idx_hi, totals):
    """Per requested energy, the totals of its two reference rows
    interpolated with the kernel's weight, in the kernel's order of
    operations; the lowest reference energy takes its own row's total."""
    hi = idx_hi
    lo = np.maximum(hi - 1, 0)
    E_lo, E_hi = ref_energies[lo], ref_energies[hi]
    with np.errstate(invalid="ignore", divide="ignore"):
        scale = (energies - E_lo) * (totals[hi] - totals[lo]) / (E_hi - E_lo) + totals[lo]
    scale[hi == 0] = totals[0]
    return scale


# Stored entries per block of whole rows that the rescaling works on: its
# buffers stay in the cache and are reused, where arrays as long as the
# result would be fresh pages that the system provides at a cost comparable
# to the arithmetic.
_BLOCK = 1 << 16
# Rows of a block that are scaled one by one rather than through a factor
# per entry: few enough that the calls cost less than that array.
_FEW_ROWS = 16


def _scale_rows(indptr, col_indices, values, widths, scale):
    """The kernel's values as per-channel probabilities (times `widths`,
    each row renormalised to 1) when `widths` is given, and each row times
    `scale` when given: in place, O(stored entries), in blocks of whole
    rows, so that each block is read from memory once."""
    if widths is None and scale is None:
        return values
    if not values.flags.writeable:
        values = values.copy()
    n = len(indptr) - 1
    counts = np.diff(indptr)
    longest = int(counts.max()) if n else 0
    buffer = np.empty(max(min(_BLOCK, len(values)), longest))
    r0 = 0
    while r0 < n:
        # Rows r0 .. r1 - 1: as many as fit the block, at least one.
        r1 = int(np.searchsorted(indptr, indptr[r0] + len(buffer), side="right")) - 1
        r1 = min(max(r1, r0 + 1), n)
        start, stop = int(indptr[r0]), int(indptr[r1])
        r0, rows = r1, slice(r0, r1)
        if stop == start:
            continue
        part = values[start:stop]
        factor = np.ones(rows.stop - rows.start) if scale is None else scale[rows]
        if widths is None:
            np.multiply(part, np.repeat(factor, counts[rows]), out=part)
            continue
        product = buffer[:stop - start]
        # take with an output and mode="wrap" gathers through the int32
        # indices without an intp copy of them (they are in range).
        np.take(widths, col_indices[start:stop], mode="wrap", out=product)
        np.multiply(product, part, out=product)
        filled = counts[rows] > 0
        sums = np.ones(len(filled))
        sums[filled] = np.add.reduceat(product, indptr[rows][filled] - start)
        factor = factor / sums
        if len(factor) <= _FEW_ROWS:
            # Long rows: each scaled on its own, without a factor per entry.
            bounds = indptr[rows.start:rows.stop + 1] - start
            for f, a, b in zip(factor.tolist(), bounds[:-1].tolist(), bounds[1:].tolist()):
                np.multiply(product[a:b], f, out=part[a:b])
        else:
            np.multiply(product, np.repeat(factor, counts[rows]), out=part)
    return values


def _photopeak_position(row, centres, E):
    """The middle of the half-maximum width of the peak of `row` (on the
    channel energies `centres`) whose top lies within 10 keV of `E` (or the
    channel nearest to it), keV; NaN when the peak has no half-maximum
    point on either side."""
    window = np.flatnonzero(np.abs(centres - E) <= PEAK_WINDOW)
    if not len(window):
        window = np.array([int(np.argmin(np.abs(centres - E)))])
    top = int(window[np.argmax(row[window])])
    half = 0.5 * row[top]
    if not half > 0.0:
        return math.nan
    below = np.flatnonzero(row[:top] < half)
    above = np.flatnonzero(row[top:] < half)
    if not len(below) or not len(above):
        return math.nan

    def crossing(a, b):
        return centres[a] + (half - row[a]) * (centres[b] - centres[a]) / (row[b] - row[a])

    left = crossing(below[-1], below[-1] + 1)
    right = crossing(top + above[0] - 1, top + above[0])
    return float(0.5 * (left + right))
