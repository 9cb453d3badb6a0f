"""Response matrices built in chunks of requested energies, on any executor.

`respgrid_cy` builds each requested row from that row's energy alone, so the
requested energies can be split into chunks, each chunk built by its own
call, and the CSR pieces stitched in order: the result is identical, bit for
bit, to one call over all energies. `interpolate_response` checks its inputs
once and then builds through `respgrid_chunked`; both functions here work on
the kernel's own arguments and check nothing themselves.
"""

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


def respgrid_chunked(response_matrix, ref_indices, ref_E_axis, requested_indices,
                     requested_E_axis, *, chunk_rows, workers=1, executor=None,
                     progress=None):
    """`respgrid_cy` over chunks of `chunk_rows` requested energies, stitched
    into the triple that one call returns.

    The chunks run on `executor` when one is given, else on a pool of
    `workers` threads, or one after the other in the calling thread when
    `workers` is 1. A chunk that fails raises its error with a note naming
    its rows; the first failing chunk in row order wins, as the first failing
    row does in one call, and the chunks not yet started are cancelled.
    `progress(rows_done, rows_total)` is called in the calling thread after
    each chunk, in row order.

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

    def collect(results):
        """The chunks' triples in row order, from one callable per chunk that
        builds it or waits for it, stitched."""
        pieces = []
        for result, (start, stop) in zip(results, bounds):
            try:
                pieces.append(result())
            except Exception as exc:
                exc.add_note(f"in the chunk of requested_indices[{start}:{stop}]")
                raise
            if progress is not None:
                progress(stop, n)
        return stitch_csr(pieces)

    if executor is None and workers == 1:
        return collect(
            lambda start=start, stop=stop: respgrid_cy(*fixed, requested_indices[start:stop],
                                                       requested_E_axis)
            for start, stop in bounds)

    own_pool = executor is None
    pool = ThreadPoolExecutor(max_workers=workers) if own_pool else executor
    futures = []
    try:
        # Threads share the caller's arrays; other processes get copies that
        # their transport may have left read-only.
        build = respgrid_cy if own_pool else respgrid_on_worker
        futures = [
            pool.submit(build, *fixed, requested_indices[start:stop], requested_E_axis)
            for start, stop in bounds
        ]
        return collect(future.result for future in futures)
    finally:
        for future in futures:
            future.cancel()
        if own_pool:
            pool.shutdown(wait=True, cancel_futures=True)
