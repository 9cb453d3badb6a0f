"""Concurrent calls are independent: threads sharing their inputs get what
sequential calls get, and a thread that writes into the inputs while
respgrid_cy's channel loop runs without the interpreter lock changes values,
never the memory the loop may touch."""

import sys
import threading

import numpy as np
import pytest

from support import run_python
from vantor.utils.numerics.accel import rebin, respgrid
from vantor.utils.numerics.accel.synthetic import synthetic_response

THREADS = 4
ROUNDS = 25


@pytest.fixture
def short_switch_interval():
    """Threads change hands as often as the interpreter allows."""
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(saved)


def run_in_threads(work):
    """Runs work() in THREADS threads started together; re-raises the first
    error any of them met."""
    start = threading.Barrier(THREADS)
    errors = []

    def target():
        try:
            start.wait()
            work()
        except BaseException as e:   # handed to the main thread
            errors.append(e)

    threads = [threading.Thread(target=target) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def test_shared_inputs_give_the_sequential_results(short_switch_interval):
    ref_indices = np.array([100.0, 300.0, 661.7, 1000.0, 1400.0, 2000.0, 2600.0])
    ref_E_axis = np.linspace(1.0, 3000.0, 600)
    matrix = synthetic_response(ref_indices, ref_E_axis)
    requested = np.linspace(150.0, 2500.0, 6)
    axis = np.linspace(2.0, 3000.0, 20_000)   # a long channel loop without the lock
    edges = np.cumsum(np.random.default_rng(3).uniform(0.1, 2.0, 2001))
    counts = np.random.default_rng(4).uniform(0.0, 100.0, 2000)
    new_edges = np.linspace(edges[0] - 5, edges[-1] + 5, 777)
    inputs = [ref_indices, ref_E_axis, matrix, requested, axis, edges, counts, new_edges]
    copies = [x.copy() for x in inputs]

    calls = {
        "respgrid": lambda: respgrid.respgrid_cy(matrix, ref_indices, ref_E_axis, requested,
                                                 axis),
        "rebin": lambda: (rebin.rebin_histogram_cy(edges, counts, new_edges),),
        "regions": lambda: (np.array(respgrid.calculate_regions(1332.5, 3000.0, True)),),
    }
    expected = {name: [x.tobytes() for x in call()] for name, call in calls.items()}

    def work():
        for _ in range(ROUNDS):
            for name, call in calls.items():
                assert [x.tobytes() for x in call()] == expected[name], name

    run_in_threads(work)
    assert all(x.tobytes() == c.tobytes() for x, c in zip(inputs, copies))


def test_writes_into_the_inputs_during_the_channel_loop():
    proc = run_python("""
        import threading
        import numpy as np
        from vantor.utils.numerics.accel import respgrid

        rng = np.random.default_rng(5)
        ref_indices = np.array([100.0, 661.7, 1400.0, 2600.0])
        ref_E_axis = np.linspace(1.0, 3000.0, 400)
        matrix = rng.uniform(0.0, 1.0, (4, 400))
        requested = np.array([500.0, 1200.0])
        axis = np.linspace(2.0, 3000.0, 200_000)
        writes = 0
        done = threading.Event()
        special = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1e308, -1e308, 5e-324])

        def writer():
            global writes
            while not done.is_set():
                for target in (axis, ref_E_axis, matrix):
                    flat = target.reshape(-1)
                    flat[rng.integers(0, flat.size, 64)] = rng.choice(special, 64)
                    flat[rng.integers(0, flat.size, 64)] = rng.uniform(-10, 4000, 64)
                writes += 1

        thread = threading.Thread(target=writer)
        thread.start()
        overlapping = failures = 0
        try:
            with np.errstate(all="ignore"):
                for _ in range(40):
                    before = writes
                    try:
                        respgrid.respgrid_cy(matrix, ref_indices, ref_E_axis, requested, axis)
                    except SystemError:
                        raise
                    except Exception:
                        failures += 1
                    overlapping += writes > before
        finally:
            done.set()
            thread.join()
        print(overlapping, failures)
    """)
    overlapping, _ = map(int, proc.stdout.split())
    # The writer ran while calls were in progress, not only between them.
    assert overlapping > 0


def test_channel_energies_turning_infinite_during_native_rows():
    """Another thread writes infinities into the channel energies and takes
    them back while rows are built natively, without the interpreter lock:
    whatever a row makes of them, every search it makes stays inside the
    arrays (under the sanitizer build, any read past them ends the child)."""
    proc = run_python("""
        import threading, time
        import numpy as np
        from vantor.utils.numerics.accel import respgrid
        from vantor.utils.numerics.accel.synthetic import synthetic_response

        ref_indices = np.array([100.0, 300.0, 500.0, 661.7, 800.0, 1000.0, 1400.0])
        ref_E_axis = np.linspace(1.0, 1500.0, 8)
        matrix = synthetic_response(ref_indices, ref_E_axis)
        axis = np.linspace(0.5, 1600.0, 100_000)
        good = axis.copy()
        done = threading.Event()
        writes = 0

        def writer():
            global writes
            while not done.is_set():
                axis[3::97] = np.inf
                np.copyto(axis, good)
                writes += 1

        thread = threading.Thread(target=writer)
        thread.start()
        calls = 0
        try:
            with np.errstate(all="ignore"):
                deadline = time.monotonic() + 3.0
                while time.monotonic() < deadline:
                    indptr, columns, values = respgrid.respgrid_cy(
                        matrix, ref_indices, ref_E_axis, np.full(4, 700.0), axis)
                    assert np.all(np.diff(indptr) >= 0) and indptr[-1] == len(values)
                    assert len(columns) == 0 or 0 <= columns.min() <= columns.max() < len(axis)
                    calls += 1
        finally:
            done.set()
            thread.join()
        print(calls, writes)
    """, timeout=120)
    calls, writes = map(int, proc.stdout.split())
    assert calls > 0 and writes > 0


def test_new_edges_turning_nan_during_the_rebin_walk():
    """Another thread's NumPy copy, which runs without the interpreter lock,
    writes NaN into the far end of the new edges while a rebinning walks
    them: the check before the walk saw them finite and ascending. The walk
    must still end; the child's deadline is the watchdog."""
    proc = run_python("""
        import threading
        import numpy as np
        from vantor.utils.numerics.accel import rebin

        n = 1_000_000
        old = np.linspace(0.0, n, 201)      # few old bins: their check is quick
        counts = np.ones(200)
        new = np.arange(n + 1.0) + 0.25

        # A strided copy of `values`: copying from it takes long enough for
        # the check to pass before the far end is written.
        def slow_source(values):
            wide = np.empty((len(values), 8))
            wide[:, 0] = values
            return wide[:, 0]

        good = slow_source(new)
        spoiled = slow_source(new)
        spoiled[-n // 50:] = np.nan     # written last, while the walk goes on
        done = threading.Event()
        copies = 0

        def writer():
            global copies
            while not done.is_set():
                np.copyto(new, spoiled)
                np.copyto(new, good)
                copies += 1

        thread = threading.Thread(target=writer)
        thread.start()
        try:
            for _ in range(100):
                rebin.rebin_histogram_cy(old, counts, new)
        finally:
            done.set()
            thread.join()
        print(copies)
    """, timeout=60)
    assert int(proc.stdout) > 0


@pytest.mark.parametrize("call", [
    "rebin_counts(counts, edges, new_edges, variances=counts, outside='clip')",
    "rebin_counts(counts, edges[0], new_edges)",
    "rebin_counts(counts, edges, new_edges, method='multinomial', rng=1, outside='clip')",
], ids=["variances, clipped", "shared edges", "multinomial"])
def test_writes_into_the_inputs_during_the_layers_walks(call):
    """Another thread sprays NaN, infinities, negative and huge values into
    the edges, new edges and counts while rebin_counts walks a stack without
    the interpreter lock (after its checks found them fine): each call
    returns or raises an ordinary error, and ends (the child's deadline is
    the watchdog; under the sanitizer build any access outside an array
    ends the child)."""
    proc = run_python(f"""
        import threading, warnings
        import numpy as np
        from vantor.utils.numerics.accel import AccelWarning, rebin_counts

        rng = np.random.default_rng(9)
        edges = np.cumsum(rng.uniform(0.5, 1.5, (64, 2001)), axis=1)
        counts = rng.poisson(30.0, (64, 2000)).astype(np.float64)
        new_edges = np.linspace(edges.min() + 5.0, edges.max() - 5.0, 801)
        good = [edges.copy(), counts.copy(), new_edges.copy()]
        special = np.array([np.nan, np.inf, -np.inf, -1.0, 0.0, 1e308, -1e308, 2.5])
        done = threading.Event()
        writes = 0

        def writer():
            global writes
            while not done.is_set():
                for target, original in zip((edges, counts, new_edges), good):
                    flat = target.reshape(-1)
                    flat[rng.integers(0, flat.size, 32)] = rng.choice(special, 32)
                    np.copyto(target, original)
                writes += 1

        thread = threading.Thread(target=writer)
        thread.start()
        results = refusals = 0
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", AccelWarning)
                for _ in range(60):
                    try:
                        {call}
                        results += 1
                    except (ValueError, RuntimeError):
                        refusals += 1
        finally:
            done.set()
            thread.join()
        print(results, refusals, writes)
    """, timeout=120)
    results, refusals, writes = map(int, proc.stdout.split())
    assert results + refusals == 60 and writes > 0
