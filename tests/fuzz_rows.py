"""The coverage-guided fuzzer's target for the rows respgrid_cy builds
without the interpreter lock.

tools/libfuzzer.sh runs it inside tests/native/fuzz_driver.cpp
(ACCEL_FUZZ_TARGET=fuzz_rows), which hands every input libFuzzer makes to
one_input(). An input is decoded into a respgrid_cy call whose rows can be
built natively (NumPy itself as `np`, plain writable float64 arrays, with
zeros, signed zeros, subnormals, NaN and infinities now and then), and, in
most inputs, into a change that Python code makes between two rows: a NumPy
function that rows through NumPy call (np.max, np.sum, np.nansum,
np.asarray) is replaced by a hook that, at its k-th call, puts the original
back and changes the channel energies, the reference axis, a reference row,
the reference energies, a writable flag or NumPy's floating-point settings.
While the hook is in place every row goes through NumPy, so the calls it
sees are the same whichever way the rows after it are built.

The call is made twice: natively, and with every row through NumPy (`np`
bound to a namespace holding NumPy's functions, the same hook in it). Both
must give the same outcome, bit for bit: the result's bytes, or the same
error with the same traceback entries, and the same warnings. A difference
raises AssertionError, which the driver turns into a crash that libFuzzer
saves with its input; so is a sanitizer report (a read outside an array).

    python fuzz_rows.py FILE...   replays saved inputs in this interpreter
"""

import argparse
import sys
import types
import warnings
from pathlib import Path

import numpy as np

from fuzz_buffers import Source, value
from fuzz_values import SPECIAL

respgrid = None   # imported by setup()
synthetic_response = None

HOOKED = ["max", "sum", "nansum", "asarray"]
CHANNELS = [1, 2, 5, 8, 9, 127, 128, 129, 700, 2049]
REF_CHANNELS = [2, 3, 8, 64, 301]


def energies(src, n, low, high):
    """n ascending energies between low and high, with ties, a special value
    or a stretch out of order now and then."""
    rng = np.random.default_rng(int.from_bytes(src.take(4), "little"))
    xs = np.sort(rng.uniform(low, high, n))
    match src.below(8):
        case 0: xs[rng.integers(n)] = value(src)
        case 1: xs[n // 3: n // 2] = xs[n // 3]
        case 2: xs[: n // 4] = -0.0
        case 3: xs[n // 2:] = xs[n // 2:][::-1].copy()
    return xs


def draw_problem(src):
    """The five arrays of a call whose rows can be native."""
    n_refs = 2 + src.below(6)
    ref_indices = np.unique(20.0 + 7.5 * np.array([src.byte() * 2 + src.below(2)
                                                   for _ in range(n_refs)]))
    if len(ref_indices) < 2:
        ref_indices = np.append(ref_indices, ref_indices[-1] + 500.0)
    ref_E_axis = energies(src, src.pick(REF_CHANNELS), -5.0, 2000.0)
    with np.errstate(all="ignore"):
        matrix = synthetic_response(ref_indices, np.nan_to_num(ref_E_axis))
    row = src.below(len(ref_indices))
    match src.below(8):
        case 0: matrix[row, src.below(matrix.shape[1])] = src.pick(SPECIAL)
        case 1: matrix[row] = 0.0
        case 2: matrix[row] *= 1e-300
        case 3: matrix[row, : matrix.shape[1] // 2] *= -1.0
    requested_E_axis = energies(src, src.pick(CHANNELS), -10.0, 2100.0)
    lo, hi = ref_indices[0], ref_indices[-1]
    requested = np.array([lo + (hi - lo) * (1 + src.byte()) / 256
                          if src.below(4) else src.pick(list(ref_indices[1:]))
                          for _ in range(1 + src.below(8))])
    return [matrix, ref_indices, ref_E_axis, requested, requested_E_axis]


def draw_change(src, args):
    """A function that changes what later rows read, made from the input."""
    matrix, ref_indices, ref_E_axis, _, requested_E_axis = args
    kind = src.below(6)
    if kind == 0:
        target = src.pick([requested_E_axis, ref_E_axis, ref_indices,
                           matrix[src.below(len(matrix))]])
        start, step = src.below(max(len(target), 1)), 1 + src.below(8)
        new = value(src)
        return lambda: target.__setitem__(slice(start, None, step), new)
    if kind == 1:
        target = src.pick([requested_E_axis, ref_E_axis])
        shift = value(src)
        return lambda: target.__iadd__(shift)
    if kind == 2:
        target = src.pick([requested_E_axis, ref_E_axis, ref_indices])
        return lambda: setattr(target.flags, "writeable", False)
    if kind == 3:
        setting = {src.pick(["under", "over", "invalid", "divide"]):
                   src.pick(["ignore", "warn", "raise"])}
        return lambda: np.seterr(**setting)
    if kind == 4:
        size = 8192 * (1 + src.below(4))
        return lambda: np.setbufsize(size)
    row = src.below(len(matrix))
    return lambda: matrix.__setitem__(row, matrix[row][::-1].copy())


def decode(data):
    """The call's arrays, and the hook: (name, call count, change) or None."""
    src = Source(data)
    args = draw_problem(src)
    hook = None
    if src.below(8):
        hook = (src.pick(HOOKED), 1 + src.below(6), draw_change(src, args))
    return args, hook


def outcome(data, through):
    """What the call decoded from `data` gives, natively or through NumPy:
    its result's bytes or its error, and its warnings."""
    args, hook = decode(data)
    caught = []
    restore = None
    if hook is not None:
        # In NumPy's own module as well: NumPy's functions call each other
        # through it (np.nansum calls np.sum), in both runs alike.
        name, at_call, change = hook
        original = getattr(np, name)
        calls = [0]

        def hooked(*a, **k):
            calls[0] += 1
            if calls[0] == at_call:
                setattr(np, name, original)
                setattr(namespace, name, original)
                change()
            return original(*a, **k)

        setattr(np, name, hooked)
        restore = (name, original)
    namespace = types.SimpleNamespace(**vars(np)) if through else np
    with warnings.catch_warnings(), np.errstate():
        warnings.simplefilter("always")
        warnings.showwarning = lambda message, category, *rest, **kw: caught.append(
            (category, str(message)))
        respgrid.np = namespace
        try:
            result = [x.tobytes() for x in respgrid.respgrid_cy(*args)]
        except Exception as e:
            result = (type(e), str(e), [(f.name, f.lineno) for f in _entries(e)])
        finally:
            respgrid.np = np
            if restore is not None:
                setattr(np, *restore)
    return result, caught


def _entries(exc):
    import traceback
    return [f for f in traceback.extract_tb(exc.__traceback__)
            if f.filename.startswith("vantor/utils/numerics/accel/")]


def one_input(data):
    native = outcome(data, through=False)
    through = outcome(data, through=True)
    if native != through:
        raise AssertionError(f"native rows differ from rows through NumPy:\n"
                             f"native:  {native!r:.2000}\nthrough: {through!r:.2000}")
    return None


def setup(oddbuffer_path=None):
    """Imports the module under test (the driver passes the exporter's path,
    which this target does not use)."""
    global respgrid, synthetic_response
    from vantor.utils.numerics.accel import respgrid as module
    from vantor.utils.numerics.accel.synthetic import synthetic_response as synthetic
    respgrid, synthetic_response = module, synthetic


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+", type=Path)
    args = parser.parse_args()
    setup()
    for path in args.files:
        for file in sorted(path.iterdir()) if path.is_dir() else [path]:
            print(file, flush=True)
            one_input(file.read_bytes())


if __name__ == "__main__":
    sys.exit(main())
