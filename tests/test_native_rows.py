"""Rows that respgrid_cy builds natively, without the interpreter lock, where
NumPy's own functions would build them, against the same rows built through
the NumPy calls: the same bits, the same warnings, the same errors.

`np` bound to a namespace holding NumPy's functions (but not NumPy itself)
sends every row through the NumPy calls."""

import os
import sys
import types
import warnings

import numpy as np
import pytest

from support import (RESPGRID_CY, our_frames, reference_detector, run_python, same_bits,
                     through_numpy)
from vantor.utils.numerics.accel import respgrid
from vantor.utils.numerics.accel.synthetic import synthetic_response


def numpy_functions_called(args):
    """The Python functions of NumPy that one call runs (np.nansum is one,
    and every row through NumPy calls it), after a first call (the process's
    first call that could build rows natively checks NumPy's sums)."""
    respgrid.respgrid_cy(*args)
    called = []

    def profile(frame, event, arg):
        if event == "call" and "numpy" in frame.f_code.co_filename:
            called.append(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        respgrid.respgrid_cy(*args)
    finally:
        sys.setprofile(None)
    return called


@pytest.fixture
def detector():
    matrix, ref_indices, ref_E_axis = reference_detector()
    return (matrix, ref_indices, ref_E_axis, np.linspace(120.0, 2600.0, 40),
            np.linspace(2.0, 3100.0, 900))


# NumPy before 2.3 sums a buffer (np.getbufsize() values) at a time, which
# native rows do not follow: there, and where the private switch runs no
# variant, every row goes through NumPy.
SUMS_OF_THE_KERNEL = np.lib.NumpyVersion(np.__version__) >= "2.3.0"
NATIVE_ROWS = SUMS_OF_THE_KERNEL and os.environ.get("ACCEL_ISA") != "none"


def test_ordinary_rows_are_built_without_numpy(detector):
    """The comparisons below compare two paths, not one path twice, where
    rows can be native. (A call asks np.geterr once whether underflow is
    ignored.)"""
    if NATIVE_ROWS:
        assert numpy_functions_called(detector) == ["geterr"]
    else:
        assert "nansum" in numpy_functions_called(detector)
    with through_numpy(respgrid):
        assert "nansum" in numpy_functions_called(detector)


def random_problem(seed):
    """Reference rows (with zeros, signed zeros, subnormals, and now and then
    NaN, infinities, negative values or nothing at all), axes of lengths from 0
    to thousands (ordered or not, strided or reversed, with NaN at times), and
    requested energies between the reference energies (some equal to them)."""
    rng = np.random.default_rng(seed)
    n_refs = int(rng.integers(2, 9))
    ref_indices = np.sort(rng.choice(np.arange(20.0, 3000.0, 7.5), n_refs, replace=False))
    ref_n = int(rng.choice([1, 2, 3, 8, 64, 301, 2000]))
    ref_E_axis = np.sort(rng.uniform(-5.0, 3200.0, ref_n))
    matrix = synthetic_response(ref_indices, ref_E_axis)
    matrix[rng.random(matrix.shape) < 0.05] = -0.0
    matrix[rng.random(matrix.shape) < 0.02] = 5e-324
    row = int(rng.integers(n_refs))
    match rng.integers(8):
        case 0: matrix[row, rng.integers(ref_n)] = np.nan
        case 1: matrix[row, rng.integers(ref_n)] = np.inf
        case 2: matrix[row] = 0.0
        case 3: matrix[row, : ref_n // 2] *= -1.0
        case 4: matrix[row] *= 1e-300
    channels = int(rng.choice([0, 1, 2, 5, 8, 9, 127, 128, 129, 1000, 5003]))
    requested_E_axis = np.sort(rng.uniform(-10.0, 3300.0, channels))
    match rng.integers(6):
        case 0: rng.shuffle(requested_E_axis)
        case 1 if channels: requested_E_axis[rng.integers(channels)] = np.nan
        case 2 if channels: requested_E_axis[: channels // 3] = -0.0
    requested = rng.uniform(ref_indices[0], ref_indices[-1], int(rng.integers(0, 12)))
    requested = np.concatenate([requested, rng.choice(ref_indices[1:], 2)])
    rng.shuffle(requested)
    match rng.integers(5):
        case 0: matrix = np.asfortranarray(matrix)
        case 1: ref_E_axis = np.repeat(ref_E_axis, 2)[::2]
        case 2: requested_E_axis = requested_E_axis[::-1].copy()[::-1]
        case 3: matrix = matrix[:, ::-1].copy()[:, ::-1]
    return matrix, ref_indices, ref_E_axis, requested, requested_E_axis


@pytest.mark.parametrize("seed", range(60))
def test_random_problems_give_the_same_bits(seed):
    args = random_problem(seed)
    native = outcome(args, "ignore")
    with through_numpy(respgrid):
        assert native == outcome(args, "ignore")


@pytest.mark.parametrize("order", ["ascending", "shuffled", "strided", "buffer size changed"])
def test_a_hundred_thousand_channels(order, request):
    """Sums longer than NumPy's buffer, in reference rows and requested ones,
    also after the buffer size has changed."""
    ref_indices = np.geomspace(50.0, 3000.0, 12)
    ref_E_axis = np.linspace(0.5, 3010.0, 9000)
    requested_E_axis = np.linspace(0.25, 3100.0, 100_000)
    if order == "shuffled":
        np.random.default_rng(1).shuffle(requested_E_axis)
    elif order == "strided":
        requested_E_axis = np.repeat(requested_E_axis, 3)[::3]
    elif order == "buffer size changed":
        previous = np.setbufsize(3 * 4096)
        request.addfinalizer(lambda: np.setbufsize(previous))
    args = (synthetic_response(ref_indices, ref_E_axis), ref_indices, ref_E_axis,
            np.array([75.0, 661.7, 1332.5, 2990.0]), requested_E_axis)
    native = respgrid.respgrid_cy(*args)
    with through_numpy(respgrid):
        assert same_bits(native, respgrid.respgrid_cy(*args))


def outcome(args, setting):
    """What one call gives under np.errstate(all=setting): its result or
    its error (type, text, our traceback entries), and its warnings."""
    with warnings.catch_warnings(record=True) as caught, np.errstate(all=setting):
        warnings.simplefilter("always")
        try:
            result = [x.tobytes() for x in respgrid.respgrid_cy(*args)]
        except Exception as e:
            result = (type(e), str(e), our_frames(e))
    return result, [(w.category, str(w.message), w.filename, w.lineno) for w in caught]


@pytest.mark.parametrize(
    "spoil",
    [
        pytest.param(lambda m: m.__setitem__(3, 0.0), id="zero reference row"),
        pytest.param(lambda m: m.__setitem__((3, 5), np.nan), id="nan in a row"),
        pytest.param(lambda m: m.__setitem__((3, slice(0, 4)), 1e308), id="overflowing sum"),
        pytest.param(lambda m: m.__setitem__(3, m[3] * 1e-310), id="subnormal row"),
        pytest.param(lambda m: m.__setitem__((3, slice(5, 7)), (1e-300, 3e10)), id="underflow"),
        pytest.param(lambda m: m.__setitem__((2, slice(None)), np.inf), id="infinite row"),
        pytest.param(lambda m: None, id="ordinary"),
    ],
)
@pytest.mark.parametrize("setting", ["warn", "raise", "ignore"])
def test_warnings_and_errors_as_through_numpy(detector, spoil, setting):
    matrix, ref_indices, ref_E_axis, _, requested_E_axis = detector
    matrix = matrix.copy()
    spoil(matrix)
    args = (matrix, ref_indices, ref_E_axis, np.array([500.0, 800.0, 1200.0]),
            requested_E_axis)
    native = outcome(args, setting)
    with through_numpy(respgrid):
        assert native == outcome(args, setting)
    if setting == "raise" and isinstance(native[0], tuple):
        assert native[0][2][0] == (RESPGRID_CY, 162)


def test_numpy_whose_module_class_answers_lookups_itself(detector, monkeypatch):
    """NumPy's module with its class replaced by a ModuleType subclass whose
    __getattribute__ answers lookups itself: np.nansum on `np` is then not
    the one in its namespace, and rows must use what `np` answers, natively
    or not."""
    nansum = np.nansum

    class Answering(types.ModuleType):
        def __getattribute__(self, name):
            if name == "nansum":
                return lambda a: 2.0 * nansum(a)
            return super().__getattribute__(name)

    expected_np = types.SimpleNamespace(**{**vars(np), "nansum": lambda a: 2.0 * nansum(a)})
    monkeypatch.setattr(respgrid, "np", expected_np)
    expected = respgrid.respgrid_cy(*detector)
    monkeypatch.setattr(respgrid, "np", np)
    monkeypatch.setattr(np, "__class__", Answering)
    got = respgrid.respgrid_cy(*detector)
    monkeypatch.setattr(np, "__class__", types.ModuleType)
    assert same_bits(got, expected)


def test_underflow_under_raise_goes_through_numpy(detector):
    """An underflow that np.errstate ignores by default is NumPy's error
    once it is told to raise: native rows must not hide it."""
    matrix, ref_indices, ref_E_axis, _, requested_E_axis = detector
    matrix = matrix.copy()
    matrix[3, 5:7] = 1e-300, 3e10   # normalised, 1e-300 becomes subnormal
    args = (matrix, ref_indices, ref_E_axis, np.array([800.0]), requested_E_axis)
    with np.errstate(under="raise"), pytest.raises(FloatingPointError) as exc:
        respgrid.respgrid_cy(*args)
    assert str(exc.value) == "underflow encountered in divide"
    assert our_frames(exc) == [(RESPGRID_CY, 162), (RESPGRID_CY, 212)]


def test_rows_through_numpy_when_no_variant_runs(detector, tmp_path, monkeypatch):
    """With the private switch running no variant, every row goes through
    NumPy, and the results are the same."""
    np.savez(tmp_path / "args.npz", *detector)
    code = f"""
        import hashlib, sys, numpy as np
        from vantor.utils.numerics.accel import respgrid
        args = list(np.load({str(tmp_path / "args.npz")!r}).values())
        respgrid.respgrid_cy(*args)   # the first checks NumPy's sums
        called = []
        sys.setprofile(lambda frame, event, arg: called.append(frame.f_code.co_name)
                       if event == "call" and "numpy" in frame.f_code.co_filename else None)
        result = respgrid.respgrid_cy(*args)
        sys.setprofile(None)
        print(hashlib.sha1(b"".join(x.tobytes() for x in result)).hexdigest(),
              "nansum" in called)
    """
    monkeypatch.delenv("ACCEL_ISA", raising=False)
    default = run_python(code).stdout.split()
    monkeypatch.setenv("ACCEL_ISA", "none")
    forced = run_python(code).stdout.split()
    assert default[1] == str(not SUMS_OF_THE_KERNEL) and forced[1] == "True"
    assert default[0] == forced[0]


# Python code run between two rows (here by a NumPy call of a row that goes
# through NumPy) may change the arrays, their flags or NumPy's settings; the
# rows after it must read them as they are then, exactly as rows through
# NumPy do. Each change is made once, by the first row, which calls np.max
# (replaced by a function that restores itself), or by the warning that the
# third row gives (its bracket holds a reference row of zeros, so it goes
# through NumPy, while the row at 500 keV that the rows before it normalised
# natively stays kept for the fourth).
BETWEEN_ROWS = {
    "channel energies stop ascending":
        lambda m, ref, axis, channels: channels.__setitem__(slice(None, None, 4), channels[-1]),
    "channel energies turn infinite":
        lambda m, ref, axis, channels: channels.__setitem__(slice(5, None, 7), np.inf),
    "channel maximum raised":
        lambda m, ref, axis, channels: channels.__setitem__(-1, 1700.0),
    "reference axis shifted":
        lambda m, ref, axis, channels: axis.__iadd__(3.0),
    "reference axis stops increasing":
        lambda m, ref, axis, channels: axis.__setitem__(slice(None, None, 3), axis[0]),
    "kept reference row changed":
        lambda m, ref, axis, channels: m.__setitem__((2, slice(0, 40)), 0.0),
    "kept reference row turns NaN":
        lambda m, ref, axis, channels: m.__setitem__((2, 7), np.nan),
    "reference energies changed":
        lambda m, ref, axis, channels: ref.__setitem__(2, 420.0),
    "underflow now raises":
        lambda m, ref, axis, channels: np.seterr(under="raise"),
    "buffer size changed":
        lambda m, ref, axis, channels: np.setbufsize(3 * 4096),
    "channel energies made read-only":
        lambda m, ref, axis, channels: setattr(channels.flags, "writeable", False),
    "reference axis made read-only":
        lambda m, ref, axis, channels: setattr(axis.flags, "writeable", False),
    "reference energies made read-only":
        lambda m, ref, axis, channels: setattr(ref.flags, "writeable", False),
}


def changed_between_rows(trigger, change, through):
    """The outcome of a call whose arrays `change` changes once, from the
    NumPy call of a row (`trigger`), natively or with every row `through`
    NumPy."""
    ref_indices = np.array([100.0, 300.0, 500.0, 661.7, 800.0, 1000.0, 1400.0])
    ref_E_axis = np.linspace(1.0, 1500.0, 300)
    matrix = synthetic_response(ref_indices, ref_E_axis)
    matrix[1] = 0.0                        # rows in 100 .. 500 keV warn
    matrix[2, 5:7] = 1e-300, 3e10          # normalised, 1e-300 underflows
    channels = np.linspace(0.5, 1600.0, 5000)
    args = (matrix, ref_indices, ref_E_axis, np.array([550.0, 600.0, 400.0, 550.0]), channels)
    namespace = types.SimpleNamespace(**vars(np)) if through else np
    original_max = np.max
    caught = []
    pending = [lambda: change(*args[:3], channels)]

    def change_once():
        while pending:
            pending.pop()()

    def hooked_max(*a, **k):
        namespace.max = original_max
        change_once()
        return original_max(*a, **k)

    def show(message, category, *rest, **kw):
        caught.append((category, str(message)))
        if trigger == "warning":
            change_once()

    with warnings.catch_warnings(), np.errstate():
        warnings.simplefilter("always")
        warnings.showwarning = show
        if trigger == "np.max":
            namespace.max = hooked_max
        respgrid.np = namespace
        try:
            result = [x.tobytes() for x in respgrid.respgrid_cy(*args)]
        except Exception as e:
            result = (type(e), str(e), our_frames(e))
        finally:
            respgrid.np = np
            np.max = original_max
    assert not pending, "the change was never made"
    return result, caught


@pytest.mark.parametrize("change", BETWEEN_ROWS.values(), ids=BETWEEN_ROWS.keys())
@pytest.mark.parametrize("trigger", ["np.max", "warning"])
def test_rows_after_python_code_read_the_arrays_as_they_are(trigger, change):
    native = changed_between_rows(trigger, change, through=False)
    assert native == changed_between_rows(trigger, change, through=True)
