"""interpolate_response: the kernel's matrix for every input it accepts, and a
named, actionable refusal or warning for each mistake it catches."""

import re
import warnings

import numpy as np
import pytest
import scipy.sparse

from support import misaligned
from vantor.utils.numerics.accel import AccelWarning, interpolate_response
from vantor.utils.numerics.accel.respgrid import respgrid_cy
from vantor.utils.numerics.accel.synthetic import synthetic_response

# The brackets (200, 500] and (1100, 1600] straddle 255.5 and 1233.7 keV,
# where region boundaries change order; the warning that says so is tested
# in test_physics.py.
pytestmark = pytest.mark.filterwarnings(
    "ignore:.*change order:vantor.utils.numerics.accel.AccelWarning")

REF_ENERGIES = np.array([60.0, 200.0, 500.0, 900.0, 1100.0, 1600.0, 2300.0, 3000.0])
REF_CHANNELS = np.linspace(1.0, 3100.0, 700)
CHANNELS = np.linspace(0.5, 3099.5, 800)


@pytest.fixture(scope="module")
def problem():
    """Reference rows, and 60 requested energies in no particular order, some
    equal to reference energies (the last one included), some with escape
    peaks."""
    response = synthetic_response(REF_ENERGIES, REF_CHANNELS)
    energies = np.random.default_rng(11).uniform(60.5, 3000.0, 60)
    energies[10:17] = REF_ENERGIES[1:]
    return response, REF_ENERGIES.copy(), REF_CHANNELS.copy(), energies, CHANNELS.copy()


def kernel_matrix(response, ref_energies, ref_channels, energies, channels):
    """respgrid_cy on writable float64 copies of the inputs."""
    args = [np.array(a, dtype=np.float64) for a in
            (response, ref_energies, ref_channels, energies, channels)]
    return respgrid_cy(*args)


def assert_same_matrix(R, triple, shape):
    indptr, cols, values = triple
    assert isinstance(R, scipy.sparse.csr_array)
    assert R.shape == shape
    assert R.data.dtype == np.float64 and R.data.tobytes() == values.tobytes()
    assert np.array_equal(R.indices, cols) and np.array_equal(R.indptr, indptr)


def read_only(a):
    a = np.array(a)
    a.flags.writeable = False
    return a


def memory_map(tmp_path, a):
    path = tmp_path / f"{len(list(tmp_path.iterdir()))}.npy"
    np.save(path, a)
    return np.load(path, mmap_mode="r")


# Each entry turns the float64 inputs into another form that holds the same
# numbers; the matrix must not change.
FORMS = {
    "lists": lambda a, tmp: a.tolist(),
    "float32": lambda a, tmp: a.astype(np.float32),
    "read-only": lambda a, tmp: read_only(a),
    "memory map (read-only)": lambda a, tmp: memory_map(tmp, a),
    "non-contiguous": lambda a, tmp: np.repeat(a, 2, axis=-1)[..., ::2],
    "Fortran order": lambda a, tmp: np.asfortranarray(a),
    "big-endian": lambda a, tmp: a.astype(">f8"),
    "broadcast view (read-only)": lambda a, tmp: np.broadcast_to(a, (2,) + a.shape)[1],
    "misaligned (from a byte buffer)": lambda a, tmp: misaligned(a),
}


@pytest.mark.parametrize("form", FORMS.values(), ids=FORMS.keys())
def test_every_accepted_form_gives_the_kernels_matrix(problem, form, tmp_path):
    if form is FORMS["float32"]:
        # float32 inputs: the matrix of their float64 values.
        problem = tuple(a.astype(np.float32).astype(np.float64) for a in problem)
    inputs = [form(a, tmp_path) for a in problem]
    R = interpolate_response(*inputs)
    assert_same_matrix(R, kernel_matrix(*problem), (60, len(CHANNELS)))
    for given, original in zip(inputs, problem):
        assert np.array_equal(np.asarray(given, dtype=np.float64), original)


def test_integer_inputs(problem):
    response, _, _, energies, _ = problem
    counts = np.round(response * 1000).astype(np.int64)   # e.g. simulated counts
    ref_energies = REF_ENERGIES.astype(np.int32)
    ref_channels = np.arange(1, 3101, 3, dtype=np.int16)[:700]
    channels = np.arange(1, 3101, dtype=np.uint16)
    R = interpolate_response(counts, ref_energies, ref_channels, energies, channels)
    assert_same_matrix(R, kernel_matrix(counts, ref_energies, ref_channels, energies,
                                        channels), (60, 3100))


def test_no_energies_and_the_full_width(problem):
    response, ref_energies, ref_channels, _, channels = problem
    R = interpolate_response(response, ref_energies, ref_channels, [], channels)
    assert R.shape == (0, len(channels)) and R.nnz == 0
    # Channels above every photopeak stay in the shape although nothing is stored there.
    R = interpolate_response(response, ref_energies, ref_channels, [661.7], channels)
    assert R.shape == (1, len(channels)) and R.indices.max() < len(channels) - 100


def test_rows_are_normalised_shapes(problem):
    """Scaling a reference row (an efficiency) changes nothing: rows sum to 1."""
    response, ref_energies, ref_channels, energies, channels = problem
    scaled = response * np.linspace(0.01, 5.0, len(ref_energies))[:, None]
    R = interpolate_response(scaled, ref_energies, ref_channels, energies, channels)
    np.testing.assert_allclose(R.sum(axis=1), 1.0, rtol=1e-9)   # less what was dropped
    assert_same_matrix(R, kernel_matrix(scaled, ref_energies, ref_channels, energies,
                                        channels), (60, len(channels)))


def replace(position, value):
    def change(inputs):
        inputs[position] = value(inputs[position]) if callable(value) else value
    return change


def set_entry(position, index, value):
    def change(inputs):
        inputs[position] = np.array(inputs[position], dtype=float)
        inputs[position][index] = value
    return change


# (id, change of the inputs, exception, pattern the message must match)
MISTAKES = [
    # ref_energies, e.g. rows listed in file-name order
    ("ref_energies descending", replace(1, lambda a: a[::-1]), ValueError,
     r"^ref_energies must be strictly ascending, but it descends: ref_energies\[1\] = "
     r"2300\.0 follows ref_energies\[0\] = 3000\.0\. Sort the reference energies and the "
     r"rows of response together"),
    ("ref_energies unsorted", set_entry(1, [2, 3], [900.0, 500.0]), ValueError,
     r"^ref_energies must be strictly ascending, but it is not in ascending order: "
     r"ref_energies\[3\] = 500\.0 follows ref_energies\[2\] = 900\.0"),
    ("ref_energies repeated", set_entry(1, 3, 500.0), ValueError,
     r"it repeats a value: ref_energies\[3\] = 500\.0 follows ref_energies\[2\] = 500\.0\."
     r".*merge or drop repeated energies"),
    ("ref_energies NaN", set_entry(1, 4, np.nan), ValueError,
     r"^ref_energies must be finite: ref_energies\[4\] = nan\. Drop the rows"),
    ("ref_energies one short", replace(1, lambda a: a[:-1]), ValueError,
     r"^ref_energies has 7 entries but response has 8 rows: give one reference energy "
     r"per row of response$"),
    ("one reference row", lambda i: (replace(0, lambda a: a[:1])(i),
                                     replace(1, lambda a: a[:1])(i)), ValueError,
     r"^ref_energies has only 1 entry: at least two reference rows are needed"),
    # ref_channel_energies
    ("ref channels descending", replace(2, lambda a: a[::-1]), ValueError,
     r"^ref_channel_energies must be strictly ascending, but it descends: .*Give the "
     r"reference channels in ascending order"),
    ("ref channels infinite", set_entry(2, -1, np.inf), ValueError,
     r"^ref_channel_energies must be finite: ref_channel_energies\[699\] = inf\.$"),
    ("ref channels longer than the rows", replace(2, lambda a: np.append(a, 3200.0)),
     ValueError, r"^ref_channel_energies has 701 entries but the rows of response have "
     r"only 700 columns: give one channel energy per column$"),
    # reference rows in use: energies[0] is interpolated from rows 6 and 7
    ("row with NaN", set_entry(0, (6, 123), np.nan), ValueError,
     r"^response row 6 \(ref_energies\[6\] = 2300\.0 keV\), which energies\[0\] = "
     r"2500\.0 keV is interpolated from, holds NaN \(column 123\)\. Replace missing values"),
    ("row with infinity", set_entry(0, (7, 5), np.inf), ValueError,
     r"^response row 7 \(ref_energies\[7\] = 3000\.0 keV\).* holds an infinity "
     r"\(column 5\)"),
    ("row with negative value", set_entry(0, (6, 9), -0.25), ValueError,
     r"^response row 6 .* holds a negative value \(-0\.25 at column 9\)\. A response is "
     r"a non-negative density: clip it at 0"),
    ("row summing to zero", set_entry(0, 7, 0.0), ValueError,
     r"^response row 7 \(ref_energies\[7\] = 3000\.0 keV\), which energies\[0\] = "
     r"2500\.0 keV is interpolated from, sums to zero\. An empty row cannot be "
     r"normalised: drop it together with its energy\.$"),
    ("row summing to infinity", set_entry(0, (7, slice(0, 3)), 1e308), ValueError,
     r"^response row 7 .* sums to infinity\. Scale response down"),
    # requested energies
    ("energy above the references", set_entry(3, 1, 3000.5), ValueError,
     r"^energies\[1\] = 3000\.5 keV lies outside the reference range: every requested "
     r"energy must be at least ref_energies\[0\] = 60\.0 and at most ref_energies\[-1\] = "
     r"3000\.0 keV \(no extrapolation\)\. Drop it, or add reference rows that bracket it\.$"),
    ("energy below the lowest reference", set_entry(3, 2, 59.9), ValueError,
     r"^energies\[2\] = 59\.9 keV lies outside the reference range"),
    ("energy NaN", set_entry(3, 3, np.nan), ValueError, r"^energies\[3\] is NaN: every"),
    # channel_energies
    ("channels empty", replace(4, []), ValueError,
     r"^channel_energies is empty: give at least one channel energy$"),
    ("channels NaN", set_entry(4, 7, np.nan), ValueError,
     r"^channel_energies must be finite: channel_energies\[7\] = nan\.$"),
    # dimensions and kinds of data
    ("response 1-D", replace(0, lambda a: a[0]), ValueError,
     r"^response must be 2-D \(one row per reference energy, one column per reference "
     r"channel\); got a 1-D array of shape \(700,\)\.$"),
    ("energies 2-D", replace(3, lambda a: a.reshape(2, 2)), ValueError,
     r"^energies must be 1-D; got a 2-D array of shape \(2, 2\)\.$"),
    ("energy as a number", replace(3, 661.7), ValueError,
     r"^energies must be 1-D; got a single number \(661\.7\)\. Wrap it in a list\.$"),
    ("complex response", replace(0, lambda a: a + 0j), TypeError,
     r"^response must hold real numbers, not complex values \(dtype complex128\)\. If "
     r"the imaginary parts are zero, pass the real part"),
    ("None", replace(2, None), TypeError,
     r"^ref_channel_energies must hold real numbers, not None\. Pass an array"),
    ("objects", replace(3, lambda a: [661.7, None]), TypeError,
     r"^energies must hold real numbers, not Python objects \(dtype object\)"),
    ("text", replace(3, ["661.7", "1173.2"]), TypeError,
     r"^energies must hold real numbers, not text \(dtype <U6\)\. Convert it to numbers"),
    ("booleans", replace(4, lambda a: a > 100), TypeError,
     r"^channel_energies must hold real numbers, not booleans"),
    ("ragged", replace(0, lambda a: [a[0], a[1][:5]]), ValueError,
     r"^response could not be turned into an array \(.*\)\. Pass a rectangular array"),
    ("masked entries", replace(3, lambda a: np.ma.masked_greater(a, 2000.0)), TypeError,
     r"^energies is a masked array with masked entries"),
    ("integer beyond 2**53", replace(1, lambda a: np.array([0, 2**53 + 1, 2**60])),
     ValueError, r"^ref_energies\[1\] = 9007199254740993 is an integer beyond 2\*\*53, "
     r"which float64 cannot represent exactly"),
]


@pytest.mark.parametrize(("change", "exc_type", "pattern"),
                         [m[1:] for m in MISTAKES], ids=[m[0] for m in MISTAKES])
def test_mistakes_are_named(problem, change, exc_type, pattern):
    inputs = [np.array(a) for a in problem]
    inputs[3] = np.array([2500.0, 700.0, 661.7, 1173.2])
    change(inputs)
    with pytest.raises(exc_type) as exc:
        interpolate_response(*inputs)
    assert re.search(pattern, str(exc.value)), str(exc.value)


def test_only_rows_in_use_are_checked(problem):
    """A broken reference row that no requested energy is interpolated from
    is left alone: the kernel never reads it."""
    response, ref_energies, ref_channels, _, channels = problem
    response = response.copy()
    response[0] = np.nan                # 60 keV: only energies up to 200 keV use it
    response[3] = 0.0                   # 900 keV: energies from 500 to 1100 keV use it
    energies = np.array([1200.0, 2999.0, 1100.5])
    R = interpolate_response(response, ref_energies, ref_channels, energies, channels)
    assert_same_matrix(R, kernel_matrix(response, ref_energies, ref_channels, energies,
                                        channels), (3, len(channels)))
    with pytest.raises(ValueError, match=r"^response row 3 .*energies\[1\] = 1000\.0 keV"):
        interpolate_response(response, ref_energies, ref_channels, [1200.0, 1000.0],
                             channels)


@pytest.mark.parametrize(
    ("top", "energies", "rows", "above"),
    [
        (3000.0, [2500.0, 700.0, 2999.0], "the 2 row(s) with energies above 2300.0 keV "
         "(the first is energies[0] = 2500.0 keV)", 3010.0),
        (2000.0, [700.0, 1700.0, 2999.0, 1550.0], "the 2 row(s) with energies above "
         "1600.0 keV (the first is energies[1] = 1700.0 keV)", 3010.0),
        (1105.0, [700.0, 1000.0], "the 1 row(s) with energies above 900.0 keV (the first "
         "is energies[1] = 1000.0 keV)", 1110.0),
    ],
)
def test_short_channel_axis_warns_which_rows_and_how_far(problem, top, energies, rows,
                                                         above):
    response, ref_energies, ref_channels, _, _ = problem
    channels = np.linspace(0.5, top, 500)
    with pytest.warns(AccelWarning) as record:
        R = interpolate_response(response, ref_energies, ref_channels, energies, channels)
    # 1550 keV also lies in a bracket across 1233.7 keV, which has its own warning.
    record = [w for w in record if "change order" not in str(w.message)]
    assert len(record) == 1
    message = str(record[0].message)
    assert f"channel_energies reaches {top!r} keV, short of {above!r} keV" in message
    assert rows in message and f"Extend channel_energies to at least {above!r} keV" in message
    assert record[0].filename == __file__   # attributed to the caller
    assert_same_matrix(R, kernel_matrix(response, ref_energies, ref_channels, energies,
                                        channels), (len(energies), 500))


def test_channel_axis_reaching_the_window_does_not_warn(problem):
    response, ref_energies, ref_channels, _, _ = problem
    # 1100 + 10 keV exactly: the boundaries stay in order.
    interpolate_response(response, ref_energies, ref_channels, [1000.0, 1100.0],
                         np.linspace(0.5, 1110.0, 300))


def test_warnings_can_be_filtered_by_their_class(problem):
    response, ref_energies, ref_channels, _, _ = problem
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", AccelWarning)
        interpolate_response(response, ref_energies, ref_channels, [2999.0], [1.0, 2.0])
    assert issubclass(AccelWarning, UserWarning)


@pytest.mark.parametrize(
    ("options", "exc_type", "message"),
    [
        ({"workers": 0}, ValueError, "workers must be at least 1, not 0"),
        ({"workers": 2.0}, TypeError, "workers must be an integer, not float"),
        ({"chunk_rows": 0}, ValueError, "chunk_rows must be at least 1, not 0"),
        ({"workers": 2, "executor": "pool"}, ValueError,
         "give either workers (a thread pool of that size) or executor, not both"),
        ({"executor": "pool"}, TypeError, "executor must be a concurrent.futures.Executor "
         "(with a submit method), not str"),
        ({"progress": "yes"}, TypeError, "progress must be True (a progress bar), a "
         "callable progress(done, total) or None, not str"),
    ],
)
def test_build_options_are_checked(problem, options, exc_type, message):
    with pytest.raises(exc_type) as exc:
        interpolate_response(*problem, **options)
    assert str(exc.value) == message
