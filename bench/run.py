"""Benchmarks: the package's kernels against their baselines, in one process.

Every figure is the median of several timed runs after a warm-up. Ratios are
baseline time / our time, so above 1 means faster. The results are also
checked: bit for bit against the literal baselines, to rounding against NumPy.

    python bench/run.py [--quick] [--json FILE]
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import threading
import time
import tracemalloc
import warnings
from pathlib import Path

# NumPy's BLAS would keep threads of its own spinning on the second core after
# any call into it; nothing here is BLAS, and the thread figures need both.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).parent))

import baselines  # noqa: E402
from vantor.utils.numerics.accel import (  # noqa: E402
    AccelWarning, interpolate_response, rebin_counts)
from vantor.utils.numerics.accel.rebin import rebin_histogram_cy  # noqa: E402
from vantor.utils.numerics.accel.respgrid import respgrid_cy  # noqa: E402
from vantor.utils.numerics.accel.synthetic import synthetic_response  # noqa: E402

# The layer's cases use reference energies spaced evenly in log: some of their
# brackets straddle 255.5 or 1233.7 keV, which the layer warns about. Timing
# them is the point here, not their physics.
warnings.simplefilter("ignore", AccelWarning)


def median_seconds(*fns, repeat, number=1, warm=True):
    """For each function, the median over `repeat` rounds of the time of one
    call. Each round times `number` calls of every function in turn (so that
    a drift of the machine's speed affects all alike), each block right after
    an untimed call of the same function (so that each finds the allocator
    and the caches as it leaves them, not as the function before it did),
    after a warm-up round. One time for one function, a list for several.
    With warm=False the blocks follow each other directly."""
    times = [[] for _ in fns]
    for round_ in range(repeat + 1):
        for fn, spent in zip(fns, times):
            if warm:
                fn()
            start = time.perf_counter()
            for _ in range(number):
                fn()
            if round_:
                spent.append((time.perf_counter() - start) / number)
    medians = [statistics.median(spent) for spent in times]
    return medians[0] if len(fns) == 1 else medians


def same_bits(a, b):
    return all(x.dtype == y.dtype and x.tobytes() == y.tobytes() for x, y in zip(a, b))


def response_problem(channels, ref_rows, requested_rows, seed=0, requested_channels=None):
    rng = np.random.default_rng(seed)
    ref_indices = np.geomspace(50.0, 3000.0, ref_rows)
    ref_E_axis = np.linspace(0.5, 3000.0, channels)
    matrix = synthetic_response(ref_indices, ref_E_axis)
    requested = np.sort(rng.uniform(ref_indices[0] + 1.0, ref_indices[-1], requested_rows))
    requested_E_axis = np.linspace(0.25, 2999.0, requested_channels or channels)
    return matrix, ref_indices, ref_E_axis, requested, requested_E_axis


def rebin_problem(bins, seed=1):
    rng = np.random.default_rng(seed)
    old = np.cumsum(rng.uniform(0.5, 1.5, bins + 1))
    new = np.sort(rng.uniform(old[0] - 10.0, old[-1] + 10.0, bins + 1))
    counts = rng.uniform(0.0, 100.0, bins)
    return old, counts, new


class Report:
    def __init__(self):
        self.rows = []

    def ratio(self, name, ours, baseline, target=None, note=""):
        ratio = baseline / ours
        met = None if target is None else ratio >= target
        self.rows.append({"name": name, "ours_s": ours, "baseline_s": baseline,
                          "ratio": ratio, "target": target, "met": met, "note": note})
        mark = "" if met is None else ("  ok" if met else "  MISSED")
        target_text = f">= {target:g}x" if target else "report"
        print(f"{name:<52} {ours * 1e3:10.4f} ms {baseline * 1e3:11.4f} ms "
              f"{ratio:9.2f}x  {target_text:>8}{mark}  {note}", flush=True)

    def at_most(self, name, value, limit, text, note=""):
        """A figure that must not exceed `limit`."""
        met = value <= limit
        self.rows.append({"name": name, "value": value, "limit": limit, "met": met,
                          "note": note})
        print(f"{name:<52} {text:>35}  <= {limit:g}{'  ok' if met else '  MISSED'}  {note}",
              flush=True)

    def figure(self, name, value, note=""):
        self.rows.append({"name": name, "value": value, "note": note})
        print(f"{name:<52} {value:>35}  {note}", flush=True)


def bench_respgrid(report, channels, ref_rows, requested_rows, literal_rows, repeat, targets):
    problem = response_problem(channels, ref_rows, requested_rows)
    matrix, ref_indices, ref_E_axis, requested, requested_E_axis = problem
    subset = requested[:: max(1, requested_rows // literal_rows)][:literal_rows]
    sub_problem = (matrix, ref_indices, ref_E_axis, subset, requested_E_axis)
    expected = baselines.respgrid_literal(*sub_problem)
    assert same_bits(respgrid_cy(*sub_problem), expected), "differs from the literal kernels"
    got = respgrid_cy(*problem)
    numpy_result = baselines.respgrid_numpy(*problem)
    assert np.array_equal(got[0], numpy_result[0]) and np.array_equal(got[1], numpy_result[1])
    np.testing.assert_allclose(got[2], numpy_result[2], rtol=1e-9)

    ours, numpy_time = median_seconds(lambda: respgrid_cy(*problem),
                                      lambda: baselines.respgrid_numpy(*problem), repeat=repeat)
    ours /= requested_rows
    numpy_time /= requested_rows
    ours_subset, literal = median_seconds(lambda: respgrid_cy(*sub_problem),
                                          lambda: baselines.respgrid_literal(*sub_problem),
                                          repeat=max(1, repeat // 2))
    literal /= len(subset)

    label = f"respgrid_cy per row, {channels} channels"
    report.ratio(f"{label} vs literal", ours, literal, targets[0], "bit-identical")
    report.ratio(f"{label} vs NumPy row", ours, numpy_time, targets[1])
    return got


def row_traffic_floor(problem, result, fresh=False):
    """Per requested row, the time to read what a row reads once (its two
    reference rows, both axes) and to write its stored entries to the result
    arrays, with NumPy's fastest loops: a floor no implementation of a row
    can go below. The result arrays are made once and written again at each
    call, or (`fresh`) made anew by each call, whose pages the system then
    has to provide as a returned result's are."""
    matrix, ref_indices, ref_E_axis, requested, requested_E_axis = problem
    idx_hi = np.searchsorted(ref_indices, requested)
    indptr = result[0]
    made = np.ones(indptr[-1]), np.ones(indptr[-1], np.int32)

    def floor():
        values, columns = ((np.empty(indptr[-1]), np.empty(indptr[-1], np.int32)) if fresh
                           else made)
        for hi, start, end in zip(idx_hi, indptr[:-1], indptr[1:]):
            np.add.reduce(matrix[hi - 1])
            np.add.reduce(matrix[hi])
            np.add.reduce(ref_E_axis)
            np.add.reduce(requested_E_axis)
            values[start:end] = 1.0
            columns[start:end] = 1

    return floor


def bench_rows(report, channels, rows_list, repeat):
    """Per requested row: against the NumPy row (a subset of 64 rows) and the
    floor of a row's memory traffic; a call of many rows against one of 8."""
    per_row = {}
    for rows in rows_list:
        problem = response_problem(channels, 64, rows)
        result = respgrid_cy(*problem)
        sample = list(problem)
        sample[3] = problem[3][:: max(1, rows // 64)][:64]
        ours, numpy_time, floor, fresh_floor = median_seconds(
            lambda: respgrid_cy(*problem), lambda: baselines.respgrid_numpy(*sample),
            row_traffic_floor(problem, result), row_traffic_floor(problem, result, fresh=True),
            repeat=repeat)
        per_row[rows] = ours / rows
        if rows >= 128:
            report.ratio(f"respgrid_cy per row, {channels} ch., {rows} rows vs NumPy row",
                         ours / rows, numpy_time / len(sample[3]), 1 / 0.07,
                         "at most 0.07 of its time")
            report.ratio(f"  the same vs reading its inputs once", ours / rows, floor / rows,
                         1 / 5, "within 5x of the memory-traffic floor")
            report.ratio(f"  the same vs reading its inputs into fresh arrays", ours / rows,
                         fresh_floor / rows, note="the floor paying for new pages as a call does")
    few, many = min(rows_list), max(rows_list)
    report.ratio(f"respgrid_cy per row, {channels} ch., {many} rows vs {few} rows",
                 per_row[many], per_row[few], 1 / 1.1, "at most 1.1x per row")


def bench_memory(report, channels, ref_rows, requested_rows):
    """Peak memory of one call against its returned arrays: what tracemalloc
    counts as allocated (untouched pages of the reservation included), and
    what the process really takes (the rise of its resident set at its
    highest, in a fresh process, whose allocator has no pages to reuse)."""
    problem = response_problem(channels, ref_rows, requested_rows)
    respgrid_cy(*problem)
    tracemalloc.start()
    result = respgrid_cy(*problem)
    _, traced = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    returned = sum(x.nbytes for x in result)
    report.figure(f"respgrid_cy peak memory, {channels} x {requested_rows} rows, traced",
                  f"{traced / 2**20:.1f} MiB ({traced / returned:.2f}x)",
                  f"returned arrays {returned / 2**20:.1f} MiB; counts untouched pages too")
    measured = resident_rise(channels, ref_rows, requested_rows)
    if measured is not None:
        resident = measured[0]
        report.at_most("  the same, resident (peak / returned)", resident / returned, 1.5,
                       f"{resident / 2**20:.1f} MiB ({resident / returned:.2f}x)",
                       "the rise of a fresh process's resident set")


def bench_memory_large_result(report):
    """Peak resident memory of a call with a result of several GiB: 6400
    rows of 100,000 channels, about 290 million entries (more than 2**28, the
    most that was once reserved up front, past which the result arrays grew
    by reallocation and took twice their memory for a while)."""
    name = "respgrid_cy, 3.2 GiB result, resident / returned"
    measured = resident_rise(16384, 64, 6400, requested_channels=100_000)
    if measured is None:
        report.figure(name, "not measured")
        return
    resident, returned = measured
    report.at_most(name, resident / returned, 1.35,
                   f"{resident / 2**30:.2f} GiB for {returned / 2**30:.2f} GiB",
                   "6400 rows x 100,000 channels, a fresh process")


def resident_rise(channels, ref_rows, requested_rows, requested_channels=None):
    """How far one call raises the resident set of a fresh process at its
    highest (Linux: VmHWM, reset through /proc/self/clear_refs), and the
    bytes of the arrays it returns; None where that cannot be read."""
    code = f"""
import os, sys
from pathlib import Path
sys.path.insert(0, {str(Path(__file__).parent)!r})
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
from run import response_problem
from vantor.utils.numerics.accel.respgrid import respgrid_cy
def status(key):
    return next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith(key))
problem = response_problem({channels}, {ref_rows}, {requested_rows},
                           requested_channels={requested_channels})
Path("/proc/self/clear_refs").write_text("5")
before = status("VmRSS:")
result = respgrid_cy(*problem)
print(status("VmHWM:") - before, sum(x.nbytes for x in result))
"""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    return tuple(map(int, proc.stdout.split())) if proc.returncode == 0 else None


def bench_threads(report, channels, repeat, calls_in_a_row=None):
    """Two threads on disjoint halves of 2000 requested energies (every other
    one: rows at higher energies store more entries, so that the lower and the
    upper half differ by half in work) against one thread on all of them.

    With `calls_in_a_row`, also each thread making that many calls before it
    ends, against one thread making as many on all energies: threads that live
    longer than one call, as in a pool, and a figure less exposed to where and
    how soon the system runs two threads that have just started."""
    problem = response_problem(channels, 64, 2000)
    halves = [(*problem[:3], problem[3][0::2], problem[4]),
              (*problem[:3], problem[3][1::2], problem[4])]

    def calls(args, count):
        for _ in range(count):
            respgrid_cy(*args)

    def two_threads(count=1):
        threads = [threading.Thread(target=calls, args=(h, count)) for h in halves]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    one, two = median_seconds(lambda: respgrid_cy(*problem), two_threads, repeat=repeat)
    report.ratio(f"respgrid_cy, 2000 rows, {channels} ch., two threads vs one", two, one,
                 1.7, "every other requested energy each")
    if calls_in_a_row:
        one, two = median_seconds(lambda: calls(problem, calls_in_a_row),
                                  lambda: two_threads(calls_in_a_row), repeat=repeat)
        report.ratio(f"  the same, {calls_in_a_row} calls in a row in each thread", two, one,
                     None, "threads that outlive a call")


def bench_thread_floor(report, repeat):
    """What two threads gain on this machine in a native loop that never
    takes the interpreter lock: np.divide over data each core keeps in its
    own cache, as a row's channel loop does."""
    x = np.random.default_rng(0).uniform(1.0, 2.0, 32768)
    outs = [np.empty_like(x), np.empty_like(x)]

    def divide(out):
        for _ in range(200):
            np.divide(x, 1.7, out=out)

    def one():
        for out in outs:
            divide(out)

    def two():
        threads = [threading.Thread(target=divide, args=(out,)) for out in outs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    sequential, parallel = median_seconds(one, two, repeat=repeat)
    report.ratio("this machine: a native loop without the lock, two threads", parallel,
                 sequential, None, "np.divide, 200 x 32768 values per thread")


def bench_layer_threads(report, repeat):
    problem = list(response_problem(16384, 64, 512))
    problem[4] = np.linspace(0.25, 3100.0, 16384)
    one, two = median_seconds(lambda: interpolate_response(*problem, workers=1),
                              lambda: interpolate_response(*problem, workers=2),
                              repeat=repeat)
    report.ratio("interpolate_response, 512 x 16384, workers=2 vs 1", two, one, 1.6)


def bench_rebin_threads(report, bins, repeat):
    old, counts, new = rebin_problem(bins)

    def two_threads():
        threads = [threading.Thread(target=rebin_histogram_cy, args=(old, counts, new))
                   for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def in_sequence():
        rebin_histogram_cy(old, counts, new)
        rebin_histogram_cy(old, counts, new)

    parallel, sequential = median_seconds(two_threads, in_sequence, repeat=repeat)
    report.ratio(f"rebin_histogram_cy, {bins} bins, two threads vs in sequence", parallel,
                 sequential, None, "the walk runs without the lock")


def bench_rebin(report, bins, repeat, targets=(1.5, 5)):
    old, counts, new = rebin_problem(bins)
    ours_result = rebin_histogram_cy(old, counts, new)
    assert same_bits([ours_result], [baselines.rebin_literal(old, counts, new)])
    np.testing.assert_allclose(ours_result, baselines.rebin_numpy(old, counts, new),
                               rtol=1e-6, atol=1e-6 * counts.max())
    contenders = (lambda: rebin_histogram_cy(old, counts, new),
                  lambda: baselines.rebin_literal(old, counts, new),
                  lambda: baselines.rebin_numpy(old, counts, new),
                  lambda: (np.add.reduce(old), np.add.reduce(counts), np.add.reduce(new)))
    ours, literal, numpy_time, floor = median_seconds(*contenders, repeat=repeat)
    report.ratio(f"rebin_histogram_cy, {bins} bins vs literal", ours, literal, targets[0],
                 "bit-identical")
    report.ratio(f"rebin_histogram_cy, {bins} bins vs NumPy", ours, numpy_time, targets[1])
    report.ratio(f"rebin_histogram_cy, {bins} bins vs reading its inputs", ours, floor, None,
                 "memory-bandwidth floor")
    ours, _, numpy_time, _ = median_seconds(*contenders, repeat=repeat, warm=False)
    report.ratio(f"  the same, each call right after the others", ours, numpy_time, None,
                 "fresh pages for np.zeros")


def bench_overhead(report, repeat, number):
    old, counts, new = np.array([0.0, 1, 2, 3, 4]), np.ones(4), np.array([0.5, 1.5, 2.5, 3.5, 4.5])
    ours, numpy_time = median_seconds(lambda: rebin_histogram_cy(old, counts, new),
                                      lambda: baselines.rebin_numpy(old, counts, new),
                                      repeat=repeat, number=number)
    report.ratio("rebin_histogram_cy, 4 bins vs NumPy", ours, numpy_time, 3)

    problem = response_problem(8, 4, 1)
    ours, literal, numpy_share = median_seconds(
        lambda: respgrid_cy(*problem), lambda: baselines.respgrid_literal(*problem),
        lambda: numpy_calls_of_one_row(*problem), repeat=repeat, number=number)
    report.ratio("respgrid_cy, 1 row of 8 channels vs literal", ours, literal, 1.25)
    report.figure("  NumPy's share of the literal driver's call", f"{numpy_share / literal:.0%}",
                  "its NumPy calls, timed alone")
    trivial = median_seconds(lambda: np.empty(0), repeat=repeat, number=number * 10)
    report.figure("trivial NumPy call (np.empty(0))", f"{trivial * 1e6:.2f} us",
                  "interpreter-overhead floor")


def fresh_process(code, env=None):
    """The output of `code` run in a fresh interpreter (with `env` added to
    the environment), split into words."""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={**os.environ, **(env or {})}, check=True)
    return proc.stdout.split()


def bench_import(report):
    """What respgrid costs a process that may never build a row natively: its
    import after NumPy's (median of 10 fresh processes), and the check of
    NumPy's sums that the first call that could go native pays."""
    code = """
import time
import numpy as np
start = time.perf_counter()
from vantor.utils.numerics.accel import respgrid
imported = time.perf_counter()
args = (np.ones((2, 8)), np.array([100.0, 200.0]), np.linspace(1, 300, 8),
        np.array([150.0]), np.linspace(1, 300, 8))
respgrid.respgrid_cy(*args)
first = time.perf_counter()
respgrid.respgrid_cy(*args)
second = time.perf_counter()
print(imported - start, (first - imported) - (second - first))
"""
    runs = [tuple(map(float, fresh_process(code))) for _ in range(10)]
    imported = statistics.median(r[0] for r in runs)
    check = statistics.median(r[1] for r in runs)
    report.at_most("import respgrid after numpy (ms)", imported * 1e3, 5,
                   f"{imported * 1e3:.2f} ms", "median of 10 fresh processes")
    report.at_most("  the first call that could go native (ms)", check * 1e3, 10,
                   f"{check * 1e3:.2f} ms", "checks NumPy's sums, once per process")


def bench_variants(report, repeat):
    """Each instruction-set variant beside the baseline against the baseline,
    in fresh processes (ACCEL_ISA): native rows of 4096 channels, and the
    rebinning of 10^6 bins by the lane walk."""
    code = f"""
import sys
sys.path.insert(0, {str(Path(__file__).parent)!r})
from run import median_seconds, rebin_problem, response_problem
from vantor.utils.numerics.accel._native import isa_variant
from vantor.utils.numerics.accel.rebin import rebin_histogram_cy
from vantor.utils.numerics.accel.respgrid import respgrid_cy
rows = response_problem(4096, 64, 128)
bins = rebin_problem(10**6)
print(isa_variant("respgrid"), isa_variant("rebin"),
      median_seconds(lambda: respgrid_cy(*rows), repeat={repeat}) / 128,
      median_seconds(lambda: rebin_histogram_cy(*bins), repeat={repeat}))
"""
    widest = fresh_process(code)
    baseline = fresh_process(code, {"ACCEL_ISA": "baseline"})
    for label, index, time_index in (("native rows, 4096 channels", 0, 2),
                                     ("rebinning by lanes, 10^6 bins", 1, 3)):
        if widest[index] == "baseline":
            report.figure(f"{label}: the widest variant is the baseline", widest[index])
            continue
        report.ratio(f"{label}: {widest[index]} vs baseline", float(widest[time_index]),
                     float(baseline[time_index]), 1.0, "the variant pays where above 1")


def bench_layer(report, repeat, big_rows, spectra):
    """The checked layer against the bare kernels on the same float64 inputs:
    the cost of the checks, conversions and the sparse matrix."""
    for channels, rows in ((1024, 128), (16384, big_rows)):
        problem = list(response_problem(channels, 64, rows))
        # The channel axis reaches 10 keV past the highest reference energy,
        # as the layer asks (it warns otherwise).
        problem[4] = np.linspace(0.25, 3100.0, channels)
        R = interpolate_response(*problem)
        indptr, cols, values = respgrid_cy(*problem)
        assert R.data.tobytes() == values.tobytes() and np.array_equal(R.indices, cols)
        ours, kernel = median_seconds(lambda: interpolate_response(*problem),
                                      lambda: respgrid_cy(*problem), repeat=repeat)
        report.ratio(f"interpolate_response vs respgrid_cy, {channels} ch.", ours, kernel,
                     None, f"{rows} rows; checks, csr_array")

    rng = np.random.default_rng(2)
    edges = np.cumsum(rng.uniform(0.5, 1.5, 4097))
    new_edges = np.linspace(edges[0], edges[-1], 1025)
    stack = rng.poisson(20.0, (spectra, 4096)).astype(np.float64)
    one = stack[0].copy()
    assert same_bits([rebin_counts(one, edges, new_edges)],
                     [rebin_histogram_cy(edges, one, new_edges)])
    ours, kernel = median_seconds(lambda: rebin_counts(one, edges, new_edges),
                                  lambda: rebin_histogram_cy(edges, one, new_edges),
                                  repeat=repeat, number=200)
    report.ratio("rebin_counts vs rebin_histogram_cy, 1 x 4096 bins", ours, kernel, None,
                 "checks of both edge arrays")

    def kernel_per_spectrum():
        return [rebin_histogram_cy(edges, row, new_edges) for row in stack]

    def layer_per_spectrum():
        return [rebin_counts(row, edges, new_edges) for row in stack]

    assert same_bits([rebin_counts(stack, edges, new_edges)],
                     [np.array(kernel_per_spectrum())])
    ours, kernel, layer_each = median_seconds(
        lambda: rebin_counts(stack, edges, new_edges), kernel_per_spectrum,
        layer_per_spectrum, repeat=max(1, repeat // 2))
    report.ratio(f"rebin_counts vs rebin_histogram_cy, {spectra} x 4096", ours, kernel, None,
                 "one call vs a kernel call per spectrum")
    report.ratio(f"rebin_counts, {spectra} x 4096 vs one call each", ours, layer_each, 1,
                 "per spectrum: a stack is not slower")


def bench_counting(report, repeat):
    """rebin_counts for one spectrum against the bare kernel and NumPy, with
    variances against the counts alone, and whole counts placed at random
    against becquerel's listmode rebinning (and a placement of every
    count in NumPy)."""
    rng = np.random.default_rng(5)
    for n, m in ((4096, 1000), (16384, 4096)):
        edges = np.cumsum(rng.uniform(0.5, 1.5, n + 1))
        new_edges = np.linspace(edges[0], edges[-1], m + 1)
        counts = rng.poisson(20.0, n).astype(np.float64)
        assert same_bits([rebin_counts(counts, edges, new_edges)],
                         [rebin_histogram_cy(edges, counts, new_edges)])
        ours, kernel, numpy_time, with_variances = median_seconds(
            lambda: rebin_counts(counts, edges, new_edges),
            lambda: rebin_histogram_cy(edges, counts, new_edges),
            lambda: baselines.rebin_numpy(edges, counts, new_edges),
            lambda: rebin_counts(counts, edges, new_edges, variances=counts),
            repeat=repeat, number=300)
        report.ratio(f"rebin_counts vs rebin_histogram_cy, {n} -> {m} bins", ours, kernel,
                     1 / 1.2, "at most 1.2x the kernel; values checked natively")
        report.ratio(f"rebin_counts vs NumPy, {n} -> {m} bins", ours, numpy_time, 1.6,
                     "cumsum, interp, diff")
        report.ratio(f"rebin_counts, variances= vs counts alone, {n} -> {m}", with_variances,
                     ours, 1 / 1.6, "at most 1.6x")

    edges = np.cumsum(rng.uniform(0.5, 1.5, 4097))
    new_edges = np.sort(rng.uniform(edges[0], edges[-1], 1001))
    shape = np.exp(-np.arange(4096) / 1500.0)
    counts = rng.poisson(1e5 * shape / shape.sum())
    placed = rebin_counts(counts, edges, new_edges, method="multinomial", rng=1,
                          outside="clip")
    assert placed.sum() == counts.sum()
    ours, every_count = median_seconds(
        lambda: rebin_counts(counts, edges, new_edges, method="multinomial", rng=1,
                             outside="clip"),
        lambda: baselines.place_every_count(counts, edges, new_edges, rng), repeat=repeat,
        number=20)
    listmode = baselines.becquerel_listmode(counts, edges, new_edges, repeat)
    label = f"rebin_counts multinomial, 4096 bins, {counts.sum()} counts"
    if listmode is None:
        report.figure(f"{label} vs becquerel listmode", "not measured",
                      "becquerel could not be installed; see the next line")
    else:
        report.ratio(f"{label} vs becquerel listmode", ours, listmode, 20,
                     "becquerel 0.7 in its own venv (bench only)")
    report.ratio(f"{label} vs placing every count", ours, every_count, None,
                 "NumPy: a uniform position per count, np.histogram")


def bench_edges(report, repeat, channels, rows):
    """interpolate_response given channel edges against the same call given
    their centres, on a calibration whose widths grow threefold on both
    axes: the cost of reading rows of counts as densities and returning
    per-channel probabilities."""
    import warnings

    from vantor.utils.numerics.accel import AccelWarning
    from vantor.utils.numerics.accel.synthetic import calibration_edges

    matrix, ref_indices, _, requested, _ = response_problem(channels, 64, rows)
    ref_edges = calibration_edges(channels, 3000.0, 3.0)
    edges = calibration_edges(channels, 3100.0, 3.0)
    matrix = synthetic_response(ref_indices, 0.5 * (ref_edges[:-1] + ref_edges[1:]))

    def by_centres():
        return interpolate_response(matrix, ref_indices, 0.5 * (ref_edges[:-1] + ref_edges[1:]),
                                    requested, 0.5 * (edges[:-1] + edges[1:]))

    def by_edges():
        return interpolate_response(matrix, ref_indices, energies=requested,
                                    ref_channel_edges=ref_edges, channel_edges=edges)

    with warnings.catch_warnings():
        # Centres of a non-linear calibration, and brackets across the
        # crossings of the geometric reference grid, warn on both sides alike.
        warnings.simplefilter("ignore", AccelWarning)
        R = by_edges()
        assert np.allclose(R.sum(axis=1), 1.0)
        edges_time, centres_time = median_seconds(by_edges, by_centres, repeat=repeat)
    report.ratio(f"interpolate_response, edges vs centres, {rows} x {channels}", edges_time,
                 centres_time, 1 / 1.1, "at most 1.1x; widths growing threefold")


def numpy_calls_of_one_row(matrix, ref_indices, ref_E_axis, requested, requested_E_axis):
    """The NumPy calls of one requested row, as the literal driver makes them,
    on their own."""
    out_row = np.empty(requested_E_axis.shape[0], dtype=np.float64)
    row_hi = matrix[1] / np.sum(matrix[1])
    row_lo = matrix[0] / np.sum(matrix[0])
    axis = memoryview(requested_E_axis)
    regions_lo = np.asarray([0, 1.0, 2.0, 3.0, 4.0, float(np.max(axis))], dtype=np.float64)
    regions_hi = np.asarray([0, 1.0, 2.0, 3.0, 4.0, float(np.max(axis))], dtype=np.float64)
    regions = 0.5 * (regions_hi - regions_lo) + regions_lo
    out_row[:] = row_lo[0] + row_hi[0] + regions[0]
    out_row /= np.nansum(out_row)
    return (np.asarray([0, 8], dtype=np.int64), np.asarray(list(range(8)), dtype=np.int32),
            np.asarray(out_row.tolist(), dtype=np.float64))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats, smaller cases")
    parser.add_argument("--json", type=Path, help="also write the figures to this file")
    args = parser.parse_args()
    repeat = 3 if args.quick else 7
    number = 200 if args.quick else 2000

    print(f"{platform.processor() or platform.machine()}, {platform.python_version()}, "
          f"NumPy {np.__version__}")
    print(f"{'case':<52} {'ours':>13} {'baseline':>14} {'ratio':>10}  {'target':>8}")
    report = Report()
    big = 4096 if args.quick else 16384
    bench_rebin(report, 10**5 if args.quick else 10**6, repeat)
    bench_rebin(report, 10**4, repeat, targets=(None, None))
    bench_respgrid(report, big, 64, 32 if args.quick else 128, 2, repeat,
                   (100 if not args.quick else None, 2))
    bench_respgrid(report, 1024, 64, 128, 8, repeat, (None, 3))
    for channels in (4096,) if args.quick else (4096, 16384):
        bench_rows(report, channels, (8, 128) if args.quick else (8, 128, 2000),
                   max(1, repeat // 2))
    bench_overhead(report, repeat, number)
    bench_import(report)
    bench_variants(report, max(3, repeat // 2))
    bench_layer(report, repeat, 32 if args.quick else 128, 10**4)
    bench_counting(report, repeat)
    bench_edges(report, repeat, big, 32 if args.quick else 128)
    bench_memory(report, big, 64, 32 if args.quick else 128)
    if not args.quick:
        bench_memory_large_result(report)
    # Two threads on two vCPUs vary from round to round far more than one
    # thread does: their figures take the median of more rounds.
    thread_repeat = 2 * repeat + 1
    bench_thread_floor(report, thread_repeat)
    for channels in (4096,) if args.quick else (4096, 16384):
        bench_threads(report, channels, thread_repeat,
                      calls_in_a_row=5 if channels == 4096 else None)
    bench_layer_threads(report, thread_repeat)
    bench_rebin_threads(report, 10**6, repeat)
    if args.json:
        args.json.write_text(json.dumps(report.rows, indent=1))
    missed = [row["name"] for row in report.rows if row.get("met") is False]
    print("all targets met" if not missed else f"missed: {', '.join(missed)}")


if __name__ == "__main__":
    main()
