"""Chunked, parallel builds give what one call gives: the package's chunked
builder on threads, processes and a real Dask cluster, and interpolate_response
built through it."""

import multiprocessing
import os
import sys
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from urllib.parse import urlparse

import numpy as np
import pytest
import scipy.sparse

from support import misaligned, same_bits
from vantor.utils.numerics.accel import interpolate_response, respgrid
from vantor.utils.numerics.accel.chunked import (
    respgrid_chunked, respgrid_on_worker, stitch_csr)
from vantor.utils.numerics.accel.synthetic import synthetic_response


# The brackets (200, 500] and (1100, 1600] straddle 255.5 and 1233.7 keV,
# where region boundaries change order; the warning that says so is tested
# in test_physics.py.
pytestmark = pytest.mark.filterwarnings(
    "ignore:.*change order:vantor.utils.numerics.accel.AccelWarning")


@pytest.fixture(scope="module")
def problem():
    """A reference matrix and 150 requested energies in no particular order,
    some equal to reference energies, some with escape peaks."""
    ref_indices = np.array([60.0, 200.0, 500.0, 900.0, 1100.0, 1600.0, 2300.0, 3000.0])
    ref_E_axis = np.linspace(1.0, 3100.0, 700)
    matrix = synthetic_response(ref_indices, ref_E_axis)
    requested = np.random.default_rng(3).uniform(60.5, 3000.0, 150)
    requested[10:17] = ref_indices[1:]
    requested_E_axis = np.linspace(0.5, 3099.5, 800)
    return matrix, ref_indices, ref_E_axis, requested, requested_E_axis


@pytest.mark.parametrize(
    ("workers", "chunk_rows"),
    [(1, 1), (2, 7), (3, 64), (2, 149), (2, 150), (2, 1000)],
)
def test_chunked_build_is_identical_to_one_call(problem, workers, chunk_rows):
    expected = respgrid.respgrid_cy(*problem)
    assert same_bits(respgrid_chunked(*problem, workers=workers, chunk_rows=chunk_rows),
                     expected)


@pytest.mark.parametrize(
    "view",
    [lambda a: a[::-1], lambda a: a[::3], lambda a: a[:0], "read-only"],
    ids=["reversed", "strided", "empty", "read-only"],
)
def test_requested_energies_of_any_layout(problem, view):
    matrix, ref_indices, ref_E_axis, requested, requested_E_axis = problem
    if view == "read-only":
        requested = requested.copy()
        requested.flags.writeable = False
    else:
        requested = view(requested)
    inputs = (matrix, ref_indices, ref_E_axis, requested, requested_E_axis)
    assert same_bits(respgrid_chunked(*inputs, workers=2, chunk_rows=9),
                     respgrid.respgrid_cy(*inputs))


def test_process_pool(problem):
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(2, mp_context=context) as pool:
        got = respgrid_chunked(*problem, chunk_rows=40, executor=pool)
    assert same_bits(got, respgrid.respgrid_cy(*problem))


def test_progress_is_reported_per_chunk_in_row_order(problem):
    calls = []
    respgrid_chunked(*problem, workers=2, chunk_rows=40,
                     progress=lambda done, total: calls.append((done, total)))
    assert calls == [(40, 150), (80, 150), (120, 150), (150, 150)]


def test_stitching_row_blocks_with_empty_rows_and_blocks():
    rng = np.random.default_rng(5)
    dense = rng.random((40, 30)) * (rng.random((40, 30)) < 0.15)
    dense[[3, 4, 20, 21, 22, 23]] = 0.0   # empty rows, and the empty block 20:24
    whole = scipy.sparse.csr_array(dense)
    cuts = [0, 5, 20, 24, 24, 39, 40]
    pieces = []
    for start, stop in zip(cuts, cuts[1:]):
        block = whole[start:stop]
        pieces.append((block.indptr.astype(np.int64), block.indices.astype(np.int32),
                       block.data))
    indptr, cols, values = stitch_csr(pieces)
    assert (indptr.dtype, cols.dtype, values.dtype) == (np.int64, np.int32, np.float64)
    assert indptr.tolist() == whole.indptr.tolist()
    assert cols.tolist() == whole.indices.tolist()
    assert values.tolist() == whole.data.tolist()


@pytest.mark.parametrize(
    ("position", "value", "exc_type", "in_chunks"),
    [
        (3, "unbracketed", ValueError, True),   # row 100 of requested_indices
        (0, None, TypeError, True),
        (3, None, TypeError, False),            # not an ndarray: one call
    ],
)
def test_errors_are_the_module_errors(problem, position, value, exc_type, in_chunks):
    inputs = list(problem)
    if value == "unbracketed":
        inputs[3] = inputs[3].copy()
        inputs[3][[100, 140]] = [3000.5, np.nan]   # the first one is reported
    else:
        inputs[position] = value
    with pytest.raises(exc_type) as single:
        respgrid.respgrid_cy(*inputs)
    with pytest.raises(exc_type) as chunked:
        respgrid_chunked(*inputs, workers=2, chunk_rows=32)
    if not in_chunks:
        assert str(chunked.value) == str(single.value)
        assert not hasattr(chunked.value, "__notes__")
        return
    failing = slice(96, 128) if value == "unbracketed" else slice(0, 32)
    inputs[3] = inputs[3][failing]
    with pytest.raises(exc_type) as chunk_alone:
        respgrid.respgrid_cy(*inputs)
    assert str(chunked.value) == str(chunk_alone.value)
    assert chunked.value.__notes__ == [
        f"in the chunk of requested_indices[{failing.start}:{failing.stop}]"]


def test_chunk_rows_must_be_positive(problem):
    with pytest.raises(ValueError, match="chunk_rows must be at least 1"):
        respgrid_chunked(*problem, chunk_rows=0)


def assert_same_matrix(R, triple):
    indptr, cols, values = triple
    assert isinstance(R, scipy.sparse.csr_array)
    assert R.data.tobytes() == values.tobytes()
    assert np.array_equal(R.indices, cols) and np.array_equal(R.indptr, indptr)


@pytest.mark.parametrize(
    "options",
    [{"workers": 2}, {"workers": 3, "chunk_rows": 7}, {"chunk_rows": 64},
     {"progress": lambda done, total: None}, {"workers": 2, "chunk_rows": 1000}],
    ids=["2 workers", "3 workers, 7 rows", "1 worker, 64 rows", "progress only",
         "one chunk"],
)
def test_interpolate_response_in_chunks_is_one_call(problem, options):
    expected = respgrid.respgrid_cy(*problem)
    assert_same_matrix(interpolate_response(*problem, **options), expected)
    assert_same_matrix(interpolate_response(*problem, **options), expected)


class RecordingExecutor(ThreadPoolExecutor):
    def __init__(self):
        super().__init__(2)
        self.submitted = []

    def submit(self, fn, *args, **kwargs):
        self.submitted.append(len(args[5]))   # after the chunk's bounds and 3 arrays
        return super().submit(fn, *args, **kwargs)


def test_executor_gets_the_chunks_after_one_check(problem):
    with RecordingExecutor() as pool:
        R = interpolate_response(*problem, chunk_rows=40, executor=pool)
        assert pool.submitted == [40, 40, 40, 30]
        assert_same_matrix(R, respgrid.respgrid_cy(*problem))
        # Everything is checked before the first chunk: a bad last energy
        # refuses the whole build.
        inputs = list(problem)
        inputs[3] = np.append(inputs[3], 3001.0)
        pool.submitted.clear()
        with pytest.raises(ValueError, match=r"^energies\[150\] = 3001\.0 keV lies outside"):
            interpolate_response(*inputs, chunk_rows=40, executor=pool)
        assert pool.submitted == []


def test_progress_bar_with_and_without_tqdm(problem, capsys, monkeypatch):
    interpolate_response(*problem, chunk_rows=40, progress=True)
    assert "150/150" in capsys.readouterr().err
    monkeypatch.setitem(sys.modules, "tqdm", None)      # not installed
    interpolate_response(*problem, workers=2, chunk_rows=40, progress=True)
    err = capsys.readouterr().err
    assert err.startswith("\rinterpolate_response [" + "#" * 30 + "]")
    assert err.endswith(" 150/150\n")


def test_dask_cluster_is_two_local_worker_processes(dask_client):
    info = dask_client.scheduler_info()
    workers = info["workers"]
    addresses = [info["address"], *workers, *(w["nanny"] for w in workers.values())]
    assert len(workers) == 2
    assert {urlparse(address).hostname for address in addresses} == {"127.0.0.1"}
    pids = dask_client.run(os.getpid)
    assert len(set(pids.values()) - {os.getpid()}) == 2


def test_interpolate_response_on_a_dask_cluster(problem, dask_client):
    got = interpolate_response(*problem, chunk_rows=40, executor=dask_client.get_executor())
    assert_same_matrix(got, respgrid.respgrid_cy(*problem))


def test_scattered_reference_built_twice_on_a_dask_cluster(problem, dask_client):
    """The recipe by hand, twice on one cluster: the reference arrays are
    scattered under fresh keys each time (hash=False), so a second run never
    meets keys that the first one's futures are still releasing; on the
    workers they are rebuilt from bytes, and respgrid_on_worker copies those
    the transport left misaligned."""
    matrix, ref_indices, ref_E_axis, requested, requested_E_axis = problem
    expected = respgrid.respgrid_cy(*problem)
    for _ in range(2):
        reference = dask_client.scatter([matrix, ref_indices, ref_E_axis], broadcast=True,
                                        hash=False)
        futures = [dask_client.submit(respgrid_on_worker, *reference,
                                      requested[i:i + 40], requested_E_axis)
                   for i in range(0, len(requested), 40)]
        assert same_bits(stitch_csr(dask_client.gather(futures)), expected)
        del reference, futures


@pytest.mark.parametrize("read_only", [False, True], ids=["writable", "read-only"])
def test_worker_copies_what_the_transport_left_unusable(problem, read_only):
    arrays = [misaligned(a) for a in problem]
    for a in arrays:
        a.flags.writeable = not read_only
    assert not any(a.flags.aligned for a in arrays)
    assert same_bits(respgrid_on_worker(*arrays), respgrid.respgrid_cy(*problem))


class ForeignFuture:
    """A future of another library: result() and nothing else."""

    def __init__(self, executor, index):
        self.executor, self.index = executor, index

    def result(self):
        return self.executor.outcome(self.index)


class ForeignExecutor:
    """Runs each task when its result is asked for, the way a broken or
    mismatched remote executor might: `spoil(index, result)` changes what
    task `index` hands back, `swap` hands back each task's result to the
    future of the next (in pairs), `cancel` is given to its futures."""

    def __init__(self, spoil=None, swap=False, cancel=None):
        self.tasks, self.spoil, self.swap, self.cancel = [], spoil, swap, cancel

    def submit(self, fn, *args):
        self.tasks.append((fn, args))
        future = ForeignFuture(self, len(self.tasks) - 1)
        if self.cancel is not None:
            future.cancel = self.cancel
        return future

    def outcome(self, index):
        source = index ^ 1 if self.swap else index
        fn, args = self.tasks[source]
        result = fn(*args)
        return self.spoil(index, result) if self.spoil else result


def spoiled_triple(change):
    """A spoil that replaces the triple of the first chunk by change(triple)."""
    return lambda index, result: (*result[:2], change(*result[2])) if index == 0 else result


@pytest.mark.parametrize(
    ("executor", "problem_text"),
    [
        (ForeignExecutor(spoiled_triple(lambda p, c, v: (p, c + 800, v))),
         "col_indices run from "),
        (ForeignExecutor(spoiled_triple(lambda p, c, v: (p, c - 1000, v))),
         "col_indices run from -"),
        (ForeignExecutor(swap=True), "it holds the rows 40:80"),
        (ForeignExecutor(lambda index, result: None), "it is a NoneType, not a (start, stop, "),
        (ForeignExecutor(spoiled_triple(lambda p, c, v: (p[::-1].copy(), c, v))),
         "indptr must start at 0, never decrease and end at the number of values"),
        (ForeignExecutor(spoiled_triple(lambda p, c, v: (p[:-1], c, v))),
         "indptr has 40 entries for 40 rows"),
        (ForeignExecutor(spoiled_triple(lambda p, c, v: (p, c, v.astype(np.float32)))),
         "values hold float32, not float64"),
        (ForeignExecutor(spoiled_triple(lambda p, c, v: (p, c[:-1], v))),
         "col_indices for"),
    ],
    ids=["columns past the matrix", "negative columns", "chunks swapped", "no triple",
         "indptr decreasing", "indptr too short", "float32 values", "columns missing"],
)
def test_results_an_executor_hands_back_are_checked(problem, executor, problem_text):
    with pytest.raises(RuntimeError) as exc:
        interpolate_response(*problem, chunk_rows=40, executor=executor)
    message = str(exc.value)
    assert message.startswith("executor ForeignExecutor handed back a bad result for the "
                              "chunk of requested_indices[0:40]: ")
    assert problem_text in message
    assert message.endswith(". Check that its workers run the same version of "
                            "vantor-accel, and that its futures hand back the results of "
                            "their own tasks.")


def test_futures_with_result_alone_build_the_matrix(problem):
    got = interpolate_response(*problem, chunk_rows=40, executor=ForeignExecutor())
    assert_same_matrix(got, respgrid.respgrid_cy(*problem))


def test_cleanup_never_replaces_the_error_of_a_chunk(problem):
    """A chunk fails; cancelling the others fails too: the chunk's error
    is the one raised."""
    def cancel():
        raise RuntimeError("cannot cancel")

    def spoil(index, result):
        if index == 1:
            raise ValueError("worker lost")
        return result

    with pytest.raises(ValueError) as exc:
        interpolate_response(*problem, chunk_rows=40,
                             executor=ForeignExecutor(spoil, cancel=cancel))
    assert str(exc.value) == "worker lost"
    assert exc.value.__notes__ == ["in the chunk of requested_indices[40:80]"]


def test_submit_that_returns_no_future_is_named(problem):
    class NoFutures:
        def submit(self, fn, *args):
            return None

    with pytest.raises(TypeError) as exc:
        interpolate_response(*problem, chunk_rows=40, executor=NoFutures())
    assert str(exc.value) == (
        "executor test_submit_that_returns_no_future_is_named.<locals>.NoFutures: its "
        "submit() returned NoneType, not a future with a result() method; pass a "
        "concurrent.futures.Executor, or an object whose submit() returns such futures")
