"""Response matrices built in chunks of requested energies, on any executor.

`respgrid_cy` builds each requested row from that row's energy alone, so the
requested energies can be split into chunks, each chunk built by its own
call, and the CSR pieces stitched in order: the result is identical, bit for
bit, to one call over all energies. `interpolate_response` checks its inputs
once and then builds through `respgrid_chunked`; both functions here work on
the kernel's own arguments and check none of them. What comes back from an
executor is another matter: it is checked before it is stitched.
"""

import contextlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from .respgrid import respgrid_cy


def stitch_csr(pieces):
    """One CSR triple from the triples of consecutive row blocks, in order.

    Parameters
    ----------
    pieces : iterable of (indptr, col_indices, values)
        The blocks, each as `respgrid_cy` returns it (`indptr` starting at 0).

    Returns
    -------
    indptr : ndarray of int64
        Each block's ``indptr[1:]`` shifted by the entries stored before it.
    col_indices : ndarray of int32
    values : ndarray of float64
        The blocks' columns and values, concatenated.
    """
    pieces = list(pieces)
    offsets = np.cumsum([0] + [len(values) for _, _, values in pieces])
    indptr = np.concatenate(
        [np.zeros(1, dtype=np.int64)]
        + [np.asarray(indptr[1:], dtype=np.int64) + offset
           for (indptr, _, _), offset in zip(pieces, offsets)])
    col_indices = np.concatenate(
        [np.empty(0, dtype=np.int32)] + [cols for _, cols, _ in pieces]).astype(
            np.int32, copy=False)
    values = np.concatenate([np.empty(0)] + [values for _, _, values in pieces])
    return indptr, col_indices, values


def respgrid_on_worker(response_matrix, ref_indices, ref_E_axis, requested_indices,
                       requested_E_axis):
    """`respgrid_cy` on arrays as another process received them.

    Arrays rebuilt from bytes by a transport (Dask's scatter or task
    arguments, say) may come back read-only; the kernel takes writable views
    of `ref_indices`, `ref_E_axis` and `requested_E_axis`, so those three are
    copied when they are. The values, and so the result, are unchanged.
    Submit this function, rather than the kernel, to executors whose workers
    are other processes.
    """
    ref_indices, ref_E_axis, requested_E_axis = (
        np.require(a, np.float64, ["W"]) for a in (ref_indices, ref_E_axis, requested_E_axis))
    return respgrid_cy(response_matrix, ref_indices, ref_E_axis, requested_indices,
                       requested_E_axis)


def _chunk_on_worker(start, stop, response_matrix, ref_indices, ref_E_axis,
                     requested_indices, requested_E_axis):
    """`respgrid_on_worker` for the chunk of rows `start` to `stop`, handed
    back with those bounds, so that a result that comes back for another
    chunk is recognised."""
    return start, stop, respgrid_on_worker(response_matrix, ref_indices, ref_E_axis,
                                           requested_indices, requested_E_axis)


def _chunk_result_problem(result, start, stop, n_columns):
    """What is wrong with `result`, as `_chunk_on_worker` should have
    returned it for rows `start` to `stop` of a matrix of `n_columns`
    columns, or None. Checks everything that stitching and a sparse matrix
    rely on, in O(entries)."""
    if not (isinstance(result, tuple) and len(result) == 3):
        return f"it is a {type(result).__name__}, not a (start, stop, csr_triple) tuple"
    got_start, got_stop, piece = result
    if (got_start, got_stop) != (start, stop):
        return f"it holds the rows {got_start!r}:{got_stop!r}"
    if not (isinstance(piece, tuple) and len(piece) == 3
            and all(isinstance(a, np.ndarray) and a.ndim == 1 for a in piece)):
        return "its triple is not three 1-D arrays (indptr, col_indices, values)"
    indptr, col_indices, values = piece
    if indptr.dtype.kind not in "iu" or col_indices.dtype.kind not in "iu":
        return (f"indptr ({indptr.dtype}) and col_indices ({col_indices.dtype}) "
                "must hold integers")
    if values.dtype != np.float64:
        return f"values hold {values.dtype}, not float64"
    if len(indptr) != stop - start + 1:
        return f"indptr has {len(indptr)} entries for {stop - start} rows"
    if indptr[0] != 0 or np.any(np.diff(indptr) < 0) or indptr[-1] != len(values):
        return ("indptr must start at 0, never decrease and end at the number of "
                f"values ({len(values)})")
    if len(col_indices) != len(values):
        return f"{len(col_indices)} col_indices for {len(values)} values"
    if len(col_indices) and (col_indices.min() < 0 or col_indices.max() >= n_columns):
        return (f"col_indices run from {col_indices.min()} to {col_indices.max()}, "
                f"outside 0 .. {n_columns - 1}")
    return None


def _submit(executor, fn, *args):
    """executor.submit(fn, *args), refused unless it returns a future."""
    future = executor.submit(fn, *args)
    if not callable(getattr(future, "result", None)):
        raise TypeError(
            f"executor {type(executor).__qualname__}: its submit() returned "
            f"{type(future).__name__}, not a future with a result() method; pass a "
            "concurrent.futures.Executor, or an object whose submit() returns such futures")
    return future


def _cancel_quietly(futures):
    """Cancels the futures that can be cancelled; nothing that cleanup meets
    may hide the error that brought it about."""
    for future in futures:
        cancel = getattr(future, "cancel", None)
        if callable(cancel):
            with contextlib.suppress(Exception):
                cancel()


def respgrid_chunked(response_matrix, ref_indices, ref_E_axis, requested_indices,
                     requested_E_axis, *, chunk_rows, workers=1, executor=None,
                     progress=None):
    """`respgrid_cy` over chunks of `chunk_rows` requested energies, stitched
    into the triple that one call returns.

    The chunks run on `executor` when one is given, else on a pool of
    `workers` threads, or one after the other in the calling thread when
    `workers` is 1. A chunk that fails raises its error with a note naming
    its rows; the first failing chunk in row order wins, as the first failing
    row does in one call, and the chunks not yet started are cancelled (those
    of an executor where its futures can be). `progress(rows_done,
    rows_total)` is called in the calling thread after each chunk, in row
    order.

    What an executor's futures hand back is checked before it is stitched: a
    result for another chunk, or one that is no CSR triple of the chunk's
    rows with columns inside `requested_E_axis` (a broken or mismatched
    worker), raises RuntimeError naming the executor and the chunk. Of a
    future only ``result()`` is required.

    Requested energies that fit in one chunk, and a `requested_indices` that
    is not a 1-D ndarray, go to a single call, so that its errors are exactly
    the kernel's.
    """
    if chunk_rows < 1:
        raise ValueError(f"chunk_rows must be at least 1, not {chunk_rows}")
    fixed = (response_matrix, ref_indices, ref_E_axis)
    if (not isinstance(requested_indices, np.ndarray) or requested_indices.ndim != 1
            or len(requested_indices) <= chunk_rows):
        result = respgrid_cy(*fixed, requested_indices, requested_E_axis)
        if progress is not None:
            progress(len(requested_indices), len(requested_indices))
        return result

    n = len(requested_indices)
    bounds = [(start, min(start + chunk_rows, n)) for start in range(0, n, chunk_rows)]

    def collect(results, check=None):
        """The chunks' triples in row order, from one callable per chunk that
        builds it or waits for it, each checked by `check` when given,
        stitched."""
        pieces = []
        for result, (start, stop) in zip(results, bounds):
            try:
                piece = result()
            except Exception as exc:
                exc.add_note(f"in the chunk of requested_indices[{start}:{stop}]")
                raise
            pieces.append(piece if check is None else check(piece, start, stop))
            if progress is not None:
                progress(stop, n)
        return stitch_csr(pieces)

    if executor is None and workers == 1:
        return collect(
            lambda start=start, stop=stop: respgrid_cy(*fixed, requested_indices[start:stop],
                                                       requested_E_axis)
            for start, stop in bounds)

    if executor is None:
        # Threads share the caller's arrays and run this package's kernel.
        with ThreadPoolExecutor(max_workers=workers) as pool:
            futures = [
                pool.submit(respgrid_cy, *fixed, requested_indices[start:stop],
                            requested_E_axis)
                for start, stop in bounds
            ]
            try:
                return collect(future.result for future in futures)
            except BaseException:
                _cancel_quietly(futures)
                raise

    n_columns = len(requested_E_axis)

    def checked(result, start, stop):
        problem = _chunk_result_problem(result, start, stop, n_columns)
        if problem is not None:
            raise RuntimeError(
                f"executor {type(executor).__qualname__} handed back a bad result for the "
                f"chunk of requested_indices[{start}:{stop}]: {problem}. Check that its "
                "workers run the same version of vantor-accel, and that its futures hand "
                "back the results of their own tasks.")
        return result[2]

    # Other processes get copies that their transport may have left read-only.
    futures = []
    try:
        for start, stop in bounds:
            futures.append(_submit(executor, _chunk_on_worker, start, stop, *fixed,
                                   requested_indices[start:stop], requested_E_axis))
        return collect((future.result for future in futures), checked)
    except BaseException:
        _cancel_quietly(futures)
        raise
