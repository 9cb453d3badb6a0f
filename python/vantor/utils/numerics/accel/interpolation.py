"""Response matrices interpolated from reference rows, with checked inputs.

`interpolate_response` refuses what `respgrid_cy` would turn into a silently
wrong matrix or an error about C types, converts its inputs to the float64
arrays the kernel takes (copying only where the kernel needs it), builds the
matrix in one call or in chunks, and returns it as a `scipy.sparse.csr_array`
of the full shape. The values are those of `respgrid_cy`, bit for bit.
"""

import os

import numpy as np

from . import _checks, _progress
from .chunked import respgrid_chunked
from .respgrid import respgrid_cy

# keV: the photopeak window of a reference energy E ends at E + 10. The
# channel axis's largest energy is the last region boundary only while it
# lies above that.
PEAK_WINDOW = 10.0

# Chunks per worker when chunk_rows is not given, and the fewest rows of a
# chunk: enough chunks to balance the load and report progress, few enough
# that the per-call work stays small beside the rows.
_CHUNKS_PER_WORKER = 4
_MIN_CHUNKS = 16
_MIN_CHUNK_ROWS = 16


def interpolate_response(response, ref_energies, ref_channel_energies, energies,
                         channel_energies, *, workers=1, chunk_rows=None, executor=None,
                         progress=None):
    """Interpolate a detector response matrix to new incident energies and channels.

    Row ``r`` of `response` is the spectrum of deposited energies that
    photons of incident energy ``ref_energies[r]`` leave in the detector,
    sampled at the channel energies `ref_channel_energies`. For each
    requested incident energy ``E`` the two reference rows that bracket it
    (``ref_energies[j - 1] < E <= ref_energies[j]``) are mapped region by
    region (backscatter peak, Compton edge, photopeak window of +-10 keV,
    escape peaks above 1022 keV) so that peaks and edges move with ``E``,
    read at `channel_energies` and interpolated linearly in incident energy.

    Each row of the result is normalised to unit sum: it is the shape of
    the response, not its efficiency. Multiply row ``i`` by the detection
    efficiency at ``energies[i]`` yourself where absolute rates matter.
    Entries at or below 1e-12 are not stored.

    Parameters
    ----------
    response : array_like, shape (n_ref, n_ref_channels)
        Reference rows, one per reference energy. Any non-negative scale:
        each row in use is normalised to unit sum first.
    ref_energies : array_like, shape (n_ref,)
        Incident energy of each reference row, keV, strictly ascending.
    ref_channel_energies : array_like, shape (n_ref_channels,) or shorter
        Channel energy of each column of `response` (channel centres),
        keV, strictly ascending. Columns beyond its length are not read,
        but count in the normalising sums.
    energies : array_like, shape (n,)
        Requested incident energies, keV, in any order, each above
        ``ref_energies[0]`` and at most ``ref_energies[-1]`` (no
        extrapolation). Row ``i`` of the result belongs to ``energies[i]``.
    channel_energies : array_like, shape (n_channels,)
        Requested channel energies (channel centres), keV, finite. Column
        ``k`` of the result belongs to ``channel_energies[k]``. Let it reach
        at least 10 keV above the highest reference energy in use; channels
        at or below 0 keV, or that map beyond `ref_channel_energies`, get no
        entry.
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
        float64 values identical, bit for bit, to those of
        ``respgrid.respgrid_cy`` on the same inputs as float64 arrays,
        however the build is split. Within each row the column indices
        ascend.

    Raises
    ------
    TypeError
        An argument holding complex, boolean, object or text data, a
        masked array with masked entries; a non-integer `workers` or
        `chunk_rows`, a `progress` that is neither a bool nor callable.
    ValueError
        Wrong number of dimensions; integers beyond 2**53. `ref_energies`
        not strictly ascending, not finite, fewer than two, or not one per
        row of `response`; `ref_channel_energies` not strictly ascending, not
        finite, fewer than two, or longer than the rows. `channel_energies`
        empty (with energies requested) or not finite. A requested energy
        outside ``(ref_energies[0], ref_energies[-1]]`` or NaN (the first one
        is named). A reference row in use holding NaN, an infinity or a
        negative value, or summing to zero (the row and its energy are
        named). `workers` or `chunk_rows` below 1, or `workers` and
        `executor` both given.

    Warns
    -----
    AccelWarning
        `channel_energies` does not reach 10 keV above the highest reference
        energy in use: the rows affected are named, and how far the axis
        must reach.

    See Also
    --------
    vantor.utils.numerics.accel.respgrid.respgrid_cy : the kernel, unchecked.
    vantor.utils.numerics.accel.chunked.stitch_csr : joins CSR row blocks.

    Examples
    --------
    >>> import numpy as np
    >>> from vantor.utils.numerics.accel import interpolate_response
    >>> from vantor.utils.numerics.accel.synthetic import synthetic_response
    >>> ref_energies = [100.0, 300.0, 600.0, 1000.0, 1500.0, 2000.0]   # keV
    >>> ref_channels = np.arange(1.5, 2100.0, 3.0)                      # 3 keV channels
    >>> response = synthetic_response(ref_energies, ref_channels)
    >>> R = interpolate_response(response, ref_energies, ref_channels,
    ...                          [661.7, 1173.2, 1332.5], np.arange(0.5, 2100.0))
    >>> R.shape
    (3, 2100)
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

    response = _checks.as_real_array(
        "response", response, 2, " (one row per reference energy, one column per "
        "reference channel)")
    ref_energies = _checks.as_real_array("ref_energies", ref_energies, 1)
    ref_channel_energies = _checks.as_real_array("ref_channel_energies",
                                                 ref_channel_energies, 1)
    energies = _checks.as_real_array("energies", energies, 1)
    channel_energies = _checks.as_real_array("channel_energies", channel_energies, 1)

    # The kernel reads the matrix and the requested energies in place, and
    # needs the three other arrays writable (it never writes them).
    response = _checks.to_float64("response", response)
    ref_energies = _checks.to_float64("ref_energies", ref_energies, writable=True)
    ref_channel_energies = _checks.to_float64("ref_channel_energies",
                                              ref_channel_energies, writable=True)
    energies = _checks.to_float64("energies", energies)
    channel_energies = _checks.to_float64("channel_energies", channel_energies,
                                          writable=True)

    _check_references(response, ref_energies, ref_channel_energies)
    _check_channels(channel_energies, len(energies))
    idx_hi = _bracket(energies, ref_energies)
    _check_rows_in_use(response, ref_energies, energies, idx_hi)
    _warn_short_channel_axis(channel_energies, ref_energies, energies, idx_hi)

    n = len(energies)
    if chunk_rows is None and executor is None and workers == 1 and not progress:
        indptr, col_indices, values = respgrid_cy(
            response, ref_energies, ref_channel_energies, energies, channel_energies)
    else:
        if chunk_rows is None:
            parallel = workers if executor is None else (os.cpu_count() or 1)
            chunks = max(_MIN_CHUNKS, _CHUNKS_PER_WORKER * parallel)
            chunk_rows = max(_MIN_CHUNK_ROWS, -(-n // chunks))
        report, close = _progress.reporter(progress, n, "interpolate_response")
        try:
            indptr, col_indices, values = respgrid_chunked(
                response, ref_energies, ref_channel_energies, energies, channel_energies,
                chunk_rows=chunk_rows, workers=workers, executor=executor,
                progress=report)
        finally:
            close()

    import scipy.sparse
    if len(values) <= np.iinfo(np.int32).max:
        # scipy keeps both index arrays in one dtype: an int32 indptr keeps
        # the kernel's int32 column indices as they are, without an int64 copy.
        indptr = indptr.astype(np.int32)
    return scipy.sparse.csr_array((values, col_indices, indptr),
                                  shape=(n, len(channel_energies)))


def _check_references(response, ref_energies, ref_channel_energies):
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
    if len(ref_channel_energies) > columns:
        raise ValueError(
            f"ref_channel_energies has {len(ref_channel_energies)} entries but the rows "
            f"of response have only {columns} columns: give one channel energy per "
            "column")
    if len(ref_channel_energies) < 2:
        raise ValueError(
            f"ref_channel_energies has {_checks.entries(len(ref_channel_energies))}: at least "
            "two channels are needed to interpolate the reference rows")
    _checks.check_axis(
        "ref_channel_energies", ref_channel_energies,
        "Give the reference channels in ascending order of energy, with the columns "
        "of response in the same order.")


def _check_channels(channel_energies, n_rows):
    if n_rows and not len(channel_energies):
        raise ValueError("channel_energies is empty: give at least one channel energy")
    if len(channel_energies) > np.iinfo(np.int32).max:
        raise ValueError(
            f"channel_energies has {len(channel_energies)} entries, more than the "
            f"{np.iinfo(np.int32).max} columns a matrix with int32 column indices holds")
    _checks.check_finite("channel_energies", channel_energies)


def _bracket(energies, ref_energies):
    """For each requested energy the position of the first reference energy
    not below it (its upper reference row); ValueError for the first energy
    outside (ref_energies[0], ref_energies[-1]]."""
    lo, hi = ref_energies[0], ref_energies[-1]
    inside = (energies > lo) & (energies <= hi)   # false for NaN
    if not inside.all():
        i = int(np.argmin(inside))
        v = float(energies[i])
        what = "is NaN" if v != v else f"= {v!r} keV lies outside the reference range"
        raise ValueError(
            f"energies[{i}] {what}: every requested energy must be above "
            f"ref_energies[0] = {float(lo)!r} and at most ref_energies[-1] = "
            f"{float(hi)!r} keV (no extrapolation). Drop it, or add reference rows "
            "that bracket it.")
    return np.searchsorted(ref_energies, energies, side="left")


def _check_rows_in_use(response, ref_energies, energies, idx_hi):
    """ValueError naming the first reference row in use that holds NaN, an
    infinity or a negative value, or sums to zero."""
    if not len(energies):
        return
    in_use = np.zeros(len(ref_energies), dtype=bool)
    in_use[idx_hi] = True
    in_use[idx_hi - 1] = True
    rows = np.flatnonzero(in_use)
    block = response if len(rows) == len(response) else response[rows]
    # A NaN makes both the minimum and the sum NaN, an infinity the sum;
    # every comparison below is then false.
    with np.errstate(over="ignore", invalid="ignore"):
        lowest = block.min(axis=1)
        sums = block.sum(axis=1)
    good = (lowest >= 0.0) & (sums > 0.0) & (sums < np.inf)
    if good.all():
        return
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
    user = int(np.argmax((idx_hi == r) | (idx_hi - 1 == r)))
    raise ValueError(
        f"response row {r} (ref_energies[{r}] = {float(ref_energies[r])!r} keV), which "
        f"energies[{user}] = {float(energies[user])!r} keV is interpolated from, "
        f"{defect}. {fix}")


def _warn_short_channel_axis(channel_energies, ref_energies, energies, idx_hi):
    """An AccelWarning when the channel axis ends below 10 keV above the
    upper reference energy of some row: the boundaries of that row's
    regions then come out of order, and the top of the row is distorted."""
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
    above = float(ref_energies[int(idx_hi[affected].min()) - 1])
    _checks.warn(
        f"channel_energies reaches {top!r} keV, short of {needed!r} keV (10 keV above "
        f"ref_energies[{highest}] = {float(ref_energies[highest])!r} keV, the highest "
        f"reference energy in use): the {count} row(s) with energies above {above!r} keV "
        f"(the first is energies[{i}] = {float(energies[i])!r} keV) are distorted at the "
        f"top. Extend channel_energies to at least {needed!r} keV.")
