"""interpolate_response and interpolation_errors against a known truth: a
made-up scintillator whose rows are exact integrals of a known density over
each channel (synthetic.integrated_response), on non-linear calibrations.
Channel widths, the lowest reference energy, the absolute scale, the
warnings for brackets across a change of region order, and the table that
finds a wrong reference row."""

import warnings

import numpy as np
import pytest

from vantor.utils.numerics.accel import (
    AccelWarning, interpolate_response, interpolation_errors)
from vantor.utils.numerics.accel.synthetic import (
    calibration_edges, integrated_response, photopeak_share, scintillator_efficiency,
    scintillator_fwhm_keV)

TOP = 2800.0   # keV, the end of every channel axis here
# Reference energies dense enough that what is measured is the handling of
# the channels, not the spacing: 32 from Am-241 to Tl-208, and the two
# energies where region boundaries change order.
REF_ENERGIES = np.unique(np.concatenate([np.geomspace(59.5, 2614.0, 32), [255.5, 1233.7]]))
ENERGIES = np.linspace(61.0, 2600.0, 41)


def centres(edges):
    return 0.5 * (edges[:-1] + edges[1:])


def truth(energies, edges):
    """(rows of unit sum on the channels, share of each row within 3 sigma
    of its photopeak): the exact integrals of the density."""
    rows = integrated_response(energies, edges)
    rows = rows / rows.sum(axis=1, keepdims=True)
    return rows, window_share(rows, energies, edges)


def window_share(rows, energies, edges):
    """The share of each row in the channels within 3 sigma of its
    photopeak: what a spectroscopist sums as the peak."""
    sigma = scintillator_fwhm_keV(energies) / 2.3548
    window = np.abs(centres(edges)[None, :] - np.asarray(energies)[:, None]) <= 3 * sigma[:, None]
    return (rows * window).sum(axis=1)


def quiet(call, *args, **kwargs):
    """call(...) with the layer's warnings off (for results whose warnings
    are not the point)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", AccelWarning)
        return call(*args, **kwargs)


# Width ratio of the last channel to the first: reference axis, requested axis.
CALIBRATIONS = [(3.0, 1 / 3), (1 / 3, 3.0), (3.0, 1.0)]


@pytest.mark.parametrize(("ref_ratio", "ratio"), CALIBRATIONS,
                         ids=["wider, narrower", "narrower, wider", "wider, linear"])
def test_rows_on_nonlinear_calibrations_match_the_truth(ref_ratio, ratio):
    ref_edges = calibration_edges(1536, TOP, ref_ratio)
    edges = calibration_edges(2048, TOP, ratio)
    response = integrated_response(REF_ENERGIES, ref_edges)     # counts per channel
    expected, share = truth(ENERGIES, edges)

    R = interpolate_response(response, REF_ENERGIES, energies=ENERGIES,
                             ref_channel_edges=ref_edges, channel_edges=edges).toarray()
    assert np.abs(window_share(R, ENERGIES, edges) - share).max() < 0.015
    assert np.abs(R - expected).sum(axis=1).max() < 0.05
    # The truth's photopeak is what the helper says, so the window holds it.
    assert np.all(share > 0.95 * photopeak_share(ENERGIES))

    # The same rows given by channel centres are density samples: a row of
    # counts on unequal channels comes out wrong.
    R = quiet(interpolate_response, response, REF_ENERGIES, centres(ref_edges), ENERGIES,
              centres(edges)).toarray()
    assert np.abs(window_share(R, ENERGIES, edges) - share).max() > 0.05
    assert np.abs(R - expected).sum(axis=1).max() > 0.2


@pytest.mark.parametrize("edges", [np.linspace(0.0, TOP, 934), np.arange(0.0, TOP + 1.0, 3.0)],
                         ids=["equal to rounding", "equal"])
def test_edges_of_equal_channels_give_the_centres_result(edges):
    response = integrated_response(REF_ENERGIES, edges)
    by_centres = interpolate_response(response, REF_ENERGIES, centres(edges), ENERGIES,
                                      centres(edges))
    by_edges = interpolate_response(response, REF_ENERGIES, energies=ENERGIES,
                                    ref_channel_edges=edges, channel_edges=edges)
    assert np.array_equal(by_edges.indptr, by_centres.indptr)
    assert np.array_equal(by_edges.indices, by_centres.indices)
    np.testing.assert_allclose(by_edges.data, by_centres.data, rtol=1e-12, atol=0)
    if (np.diff(edges) == np.diff(edges)[0]).all():
        assert by_edges.data.tobytes() == by_centres.data.tobytes()


@pytest.mark.parametrize("options", [{"workers": 2, "chunk_rows": 7}, {"chunk_rows": 40},
                                     {"progress": lambda done, total: None}],
                         ids=["2 workers", "1 worker", "progress"])
@pytest.mark.parametrize("normalize", [True, False])
def test_edges_and_scale_compose_with_chunks(options, normalize):
    ref_edges, edges = calibration_edges(700, TOP, 3.0), calibration_edges(900, TOP, 0.5)
    response = integrated_response(REF_ENERGIES, ref_edges)
    energies = np.random.default_rng(5).uniform(59.5, 2614.0, 100)
    energies[:3] = REF_ENERGIES[0]
    args = dict(energies=energies, ref_channel_edges=ref_edges, channel_edges=edges,
                normalize=normalize)
    one = interpolate_response(response, REF_ENERGIES, **args)
    chunked = interpolate_response(response, REF_ENERGIES, **args, **options)
    assert chunked.data.tobytes() == one.data.tobytes()
    assert np.array_equal(chunked.indices, one.indices)


@pytest.mark.parametrize("which", [0, 1, 17, -1], ids=["lowest", "second", "middle", "last"])
@pytest.mark.parametrize("by_edges", [False, True], ids=["centres", "edges"])
def test_a_reference_energy_gives_its_row_on_the_requested_channels(which, by_edges):
    """The row of a reference energy requested exactly is that reference row
    read at the requested channels (linear interpolation between the
    reference channels), the lowest one included."""
    ref_edges = calibration_edges(1200, TOP, 2.0)
    edges = np.linspace(0.0, TOP, 3001) + 0.3          # 1 keV channels, offset
    response = integrated_response(REF_ENERGIES, ref_edges)
    E = REF_ENERGIES[which]
    if by_edges:
        got = interpolate_response(response, REF_ENERGIES, energies=[E],
                                   ref_channel_edges=ref_edges, channel_edges=edges)
        density = response[which] / np.diff(ref_edges)
    else:
        got = quiet(interpolate_response, response, REF_ENERGIES, centres(ref_edges), [E],
                    centres(edges))
        density = response[which]
    x, ref_x = centres(edges), centres(ref_edges)
    inside = (x > ref_x[0]) & (x <= ref_x[-1])       # no entry outside the reference axis
    expected = np.where(inside, np.interp(x, ref_x, density), 0.0)
    if by_edges:
        expected *= np.diff(edges)
    expected /= expected.sum()
    np.testing.assert_allclose(got.toarray()[0], expected, rtol=1e-9, atol=1e-12)


def test_normalize_false_keeps_the_absolute_scale():
    ref_edges, edges = calibration_edges(1536, TOP, 3.0), calibration_edges(2048, TOP, 1 / 3)
    response = integrated_response(REF_ENERGIES, ref_edges)   # rows carry the efficiency
    energies = np.concatenate([ENERGIES, REF_ENERGIES[[0, 10]]])
    args = dict(energies=energies, ref_channel_edges=ref_edges, channel_edges=edges)
    shape = interpolate_response(response, REF_ENERGIES, **args)
    scaled = interpolate_response(response, REF_ENERGIES, **args, normalize=False)

    # Each row sums to the reference rows' totals interpolated linearly in
    # energy (less the entries at or below 1e-12 of a row, not stored).
    totals = np.interp(energies, REF_ENERGIES, response.sum(axis=1))
    np.testing.assert_allclose(scaled.sum(axis=1), totals, rtol=1e-9)
    np.testing.assert_allclose(scaled.toarray(), shape.toarray() * totals[:, None],
                               rtol=1e-12, atol=0)
    # Against the truth: the detection efficiency of the detector, within
    # what the axis holds of each row and linear interpolation's error.
    np.testing.assert_allclose(scaled.sum(axis=1), scintillator_efficiency(energies),
                               rtol=0.02)


WEAK = ("{count} (the first is energies[{i}] = {E!r} keV) {are} interpolated from the "
        "reference rows at {lo!r} and {hi!r} keV, across {cross} keV, where {names} change "
        "order: the regions between them are mapped onto the wrong ones, and {these} "
        "distorted. Add a reference row at {cross} keV{near}.")
NEAR = (", and compare the brackets next to it with interpolation_errors (the region "
        "between the double escape and the backscatter peaks is narrow there)")


@pytest.mark.parametrize(
    ("references", "energies", "message"),
    [
        ([122.0, 344.0], [200.0], WEAK.format(
            count="1 requested energy", i=0, E=200.0, are="is", lo=122.0, hi=344.0,
            cross="255.5", names="the Compton edge and the backscatter peak",
            these="this row is", near="")),
        ([1100.0, 1600.0, 2000.0], [1400.0, 1800.0, 1173.2], WEAK.format(
            count="2 requested energies", i=0, E=1400.0, are="are", lo=1100.0, hi=1600.0,
            cross="1233.7", names="the double escape peak and the backscatter peak",
            these="these rows are", near=NEAR)),
        ([59.5, 122.0, 255.5, 344.0], [200.0, 300.0], None),
        ([1100.0, 1233.7, 1600.0], [1200.0, 1233.7, 1400.0], None),
        # Across 1022 keV the escape peaks are no region boundaries: no
        # order changes (the distortion is measured below).
        ([1000.0, 1300.0], [1150.0], None),
        ([1240.0, 1600.0, 2614.0], [1300.0, 2000.0], None),
    ],
    ids=["across 255.5", "across 1233.7", "at 255.5", "at 1233.7", "across 1022",
         "above 1233.7"],
)
def test_brackets_across_a_change_of_region_order_warn(references, energies, message):
    edges = np.linspace(0.0, TOP, 1401)
    response = integrated_response(references, edges)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        interpolate_response(response, references, energies=energies,
                             ref_channel_edges=edges, channel_edges=edges)
    assert [str(w.message) for w in record] == ([message] if message else [])
    assert all(w.category is AccelWarning and w.filename == __file__ for w in record)


def l1_to_truth(references, energy, edges):
    response = integrated_response(references, edges)
    got = quiet(interpolate_response, response, references, energies=[energy],
                ref_channel_edges=edges, channel_edges=edges).toarray()[0]
    return np.abs(got - truth([energy], edges)[0][0]).sum()


@pytest.mark.parametrize(("bracket", "crossing", "energy"),
                         [((122.0, 344.0), 255.5, 270.0), ((1100.0, 1600.0), 1233.7, 1200.0)])
def test_the_reference_a_warning_asks_for_repairs_the_rows(bracket, crossing, energy):
    edges = np.linspace(0.0, TOP, 2801)
    across = l1_to_truth(list(bracket), energy, edges)
    repaired = l1_to_truth([bracket[0], crossing, bracket[1]], energy, edges)
    assert across > 0.06 and repaired < across / 3


def test_a_bracket_across_1022_distorts_no_more_than_others():
    """Across 1022 keV only the upper row has escape peaks, which the
    regions do not follow; just above the threshold they are weak, and the
    rows are as close to the truth as those of a bracket as wide below."""
    edges = np.linspace(0.0, TOP, 2801)
    escape = l1_to_truth([1000.0, 1300.0], 1150.0, edges)
    below = l1_to_truth([700.0, 1000.0], 850.0, edges)
    assert escape < 0.02 and escape < 1.5 * below


@pytest.mark.parametrize("wrong", [5, 14, 25])
def test_interpolation_errors_finds_a_wrong_reference_row(wrong):
    """A row simulated at 2 % more than its stated energy (a calibration
    slip) stands out, with its photopeak shifted by that much."""
    edges = np.linspace(0.0, TOP, 1401)
    actual = REF_ENERGIES.copy()
    actual[wrong] *= 1.02
    table = interpolation_errors(integrated_response(actual, edges), REF_ENERGIES,
                                 ref_channel_edges=edges)
    assert table.dtype.names == ("energy", "lower", "upper", "l1", "photopeak_shift",
                                 "crosses")
    assert np.array_equal(table["energy"], REF_ENERGIES[1:-1])
    assert np.array_equal(table["lower"], REF_ENERGIES[:-2])
    assert np.array_equal(table["upper"], REF_ENERGIES[2:])
    k = wrong - 1
    assert int(np.argmax(table["l1"])) == k
    assert table["l1"][k] > 4 * np.median(table["l1"])
    # Interpolated from good neighbours, the peak sits at the stated energy;
    # the real one 2 % above it.
    assert table["photopeak_shift"][k] == pytest.approx(-0.02 * REF_ENERGIES[wrong],
                                                        rel=0.1)
    # Left out, the rows at the two crossings are bracketed across them.
    assert list(table["energy"][table["crosses"]]) == [255.5, 1233.7]


def test_interpolation_errors_bound_the_error_at_the_real_spacing():
    """Left-out rows are bracketed twice as widely: their figures exceed the
    error of rows interpolated with every reference row, against the truth."""
    refs = np.array([59.5, 122.0, 255.5, 344.0, 500.0, 662.0, 900.0, 1173.2, 1233.7,
                     1332.5, 1800.0, 2614.0])
    edges = np.linspace(0.0, TOP, 1401)
    table = interpolation_errors(integrated_response(refs, edges), refs,
                                 ref_channel_edges=edges)
    for row in table:
        middles = [0.5 * (row["lower"] + row["energy"]), 0.5 * (row["energy"] + row["upper"])]
        real = max(l1_to_truth(refs, E, edges) for E in middles)
        assert row["l1"] > real, row


@pytest.mark.parametrize(
    ("refs", "energies", "message"),
    [
        ([59.5, 662.0, 2614.0], [0.6617, 1.3325],
         "energies[0] = 0.6617 keV lies outside the reference range: every requested energy "
         "must be at least ref_energies[0] = 59.5 and at most ref_energies[-1] = 2614.0 keV "
         "(no extrapolation). The requested energies look like MeV (all below the reference "
         "range by a factor near 1000): energies are in keV, so pass energies * 1000."),
        ([0.0595, 0.662, 2.614], [661.7],
         "energies[0] = 661.7 keV lies outside the reference range: every requested energy "
         "must be at least ref_energies[0] = 0.0595 and at most ref_energies[-1] = 2.614 keV "
         "(no extrapolation). The reference energies look like MeV (all requested energies "
         "lie above them by a factor near 1000): energies are in keV, so pass "
         "ref_energies * 1000."),
        ([59.5, 662.0, 2614.0], [0.6617, 30.0],
         "energies[0] = 0.6617 keV lies outside the reference range: every requested energy "
         "must be at least ref_energies[0] = 59.5 and at most ref_energies[-1] = 2614.0 keV "
         "(no extrapolation). Drop it, or add reference rows that bracket it."),
    ],
    ids=["energies in MeV", "references in MeV", "not a factor of 1000"],
)
def test_energies_in_mev_get_a_hint(refs, energies, message):
    edges = np.linspace(0.0, 3000.0, 301)
    with pytest.raises(ValueError) as exc:
        interpolate_response(np.ones((3, 300)), refs, energies=energies,
                             ref_channel_edges=edges, channel_edges=edges)
    assert str(exc.value) == message


UNEVEN = ("{name} is not evenly spaced (its spacing runs from 1 to 3 keV), as on a "
          "non-linear calibration: {meaning}. Pass the channel edges as {edges} instead (one "
          "more entry than channels).")
REF_MEANING = ("the rows of response are read as densities sampled at these energies, so "
               "rows of counts per channel come out distorted")
MEANING = ("each row of the result is the interpolated density at these energies "
           "normalised to unit sum, not the probability of each channel")


@pytest.mark.parametrize(
    ("ref_axis", "axis", "messages"),
    [
        ("uneven", "even", [UNEVEN.format(name="ref_channel_energies", meaning=REF_MEANING,
                                          edges="ref_channel_edges")]),
        ("even", "uneven", [UNEVEN.format(name="channel_energies", meaning=MEANING,
                                          edges="channel_edges")]),
        ("even", "even", []),
        ("edges", "edges", []),
    ],
)
def test_unevenly_spaced_centres_warn(ref_axis, axis, messages):
    uneven = np.concatenate([np.arange(0.5, 1000.0), np.arange(1001.5, 2800.0, 3.0)])
    even = np.linspace(0.5, 2799.5, 1600)        # even to rounding
    ref = {"uneven": uneven, "even": even}
    response = np.ones((2, 1600))
    kwargs = {"energies": [600.0]}
    if ref_axis == "edges":
        kwargs.update(ref_channel_edges=np.linspace(0.0, 2800.0, 1601),
                      channel_edges=calibration_edges(1000, TOP, 3.0))
    else:
        kwargs.update(ref_channel_energies=ref[ref_axis], channel_energies=ref[axis])
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        interpolate_response(response, [500.0, 700.0], **kwargs)
    assert [str(w.message) for w in record] == messages


def change(**kwargs):
    return kwargs


AXES = dict(ref_channel_edges=np.linspace(0.0, 3000.0, 301),
            channel_edges=np.linspace(0.0, 3000.0, 1001))

# (id, keyword arguments replacing AXES's, exception, whole message)
MISTAKES = [
    ("both forms of the reference axis",
     change(ref_channel_energies=np.arange(5.0, 3000.0, 10.0)), ValueError,
     "give either ref_channel_energies (channel centres) or ref_channel_edges (channel "
     "edges), not both"),
    ("both forms of the requested axis", change(channel_energies=[1.0, 2.0]), ValueError,
     "give either channel_energies (channel centres) or channel_edges (channel edges), "
     "not both"),
    ("no reference axis", change(ref_channel_edges=None), TypeError,
     "ref_channel_energies must hold real numbers, not None. Pass an array: the energies "
     "of the reference channels (keV, channel centres), or their edges as "
     "ref_channel_edges"),
    ("no requested axis", change(channel_edges=None), TypeError,
     "channel_energies must hold real numbers, not None. Pass an array: the energies of "
     "the requested channels (keV, channel centres), or their edges as channel_edges"),
    ("no energies", change(energies=None), TypeError,
     "energies must hold real numbers, not None. Pass the requested incident energies "
     "(keV)"),
    ("centres given as edges", change(ref_channel_edges=np.arange(5.0, 3000.0, 10.0)),
     ValueError,
     "ref_channel_edges has 300 entries, as many as response has columns: channel edges, "
     "not centres, are needed (301 entries, from the lower edge of the first channel to "
     "the upper edge of the last), or pass the centres as ref_channel_energies"),
    ("reference edges too long", change(ref_channel_edges=np.linspace(0.0, 3000.0, 303)),
     ValueError, "ref_channel_edges has 303 entries; response has 300 columns, so 301 "
     "channel edges are needed"),
    ("reference edges descending", change(ref_channel_edges=np.linspace(3000.0, 0.0, 301)),
     ValueError, "ref_channel_edges must be strictly ascending, but it descends: "
     "ref_channel_edges[1] = 2990.0 follows ref_channel_edges[0] = 3000.0. Give the edges "
     "in ascending order of energy, with the columns of response in the same order."),
    ("requested edges repeated", change(channel_edges=[0.0, 1.0, 1.0, 2.0]), ValueError,
     "channel_edges must be strictly ascending, but it repeats a value: channel_edges[2] "
     "= 1.0 follows channel_edges[1] = 1.0. Give the channel edges in ascending order of "
     "energy."),
    ("one requested edge", change(channel_edges=[1.0]), ValueError,
     "channel_edges has only 1 entry: at least two edges (one channel) are needed"),
    ("requested edge infinite", change(channel_edges=[0.0, 1.0, np.inf]), ValueError,
     "channel_edges must be finite: channel_edges[2] = inf."),
    ("normalize not a bool", change(normalize="no"), TypeError,
     "normalize must be True (rows of unit sum) or False (rows keep the scale of the "
     "reference rows), not str"),
]


@pytest.mark.parametrize(("kwargs", "exc_type", "message"), [m[1:] for m in MISTAKES],
                         ids=[m[0] for m in MISTAKES])
def test_axis_mistakes_are_named(kwargs, exc_type, message):
    args = {**AXES, "energies": [661.7], **kwargs}
    with pytest.raises(exc_type) as exc:
        interpolate_response(np.ones((3, 300)), [100.0, 1000.0, 2000.0], **args)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    ("response", "refs", "message"),
    [
        (np.ones((2, 300)), [100.0, 1000.0],
         "ref_energies has 2 entries: at least three reference rows are needed (each "
         "interior one is compared with the interpolation of its neighbours)"),
        (np.vstack([np.ones(300), np.zeros(300), np.ones(300)]), [100.0, 500.0, 1000.0],
         "response row 1 (ref_energies[1] = 500.0 keV) sums to zero. An empty row cannot "
         "be normalised: drop it together with its energy."),
    ],
    ids=["two rows", "an empty row"],
)
def test_interpolation_errors_refuses(response, refs, message):
    with pytest.raises(ValueError) as exc:
        interpolation_errors(response, refs, ref_channel_edges=AXES["ref_channel_edges"])
    assert str(exc.value) == message



def test_interpolation_errors_warns_once_of_uneven_centres():
    uneven = np.concatenate([np.arange(0.5, 1000.0), np.arange(1001.5, 2800.0, 3.0)])
    response = integrated_response([100.0, 300.0, 600.0, 1000.0],
                                   np.concatenate([uneven - 0.5, [2800.0]]))
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        interpolation_errors(response, [100.0, 300.0, 600.0, 1000.0], uneven)
    assert [str(w.message) for w in record] == [
        UNEVEN.format(name="ref_channel_energies", meaning=REF_MEANING,
                      edges="ref_channel_edges")]


@pytest.mark.parametrize(
    ("energies", "message"),
    [([662.0], "channel_edges ends with a channel centred at 650.0 keV, short of 672.0 keV "
               "(10 keV above ref_energies[2] = 662.0 keV, the highest reference energy in "
               "use): the 1 row(s) with energies above 255.5 keV (the first is energies[0] = "
               "662.0 keV) are distorted at the top. Extend channel_edges so that its last "
               "channel's centre reaches 672.0 keV."),
     ([200.0, 59.5], "channel_edges ends with a channel centred at 50.0 keV, short of 265.5 "
                     "keV (10 keV above ref_energies[1] = 255.5 keV, the highest reference "
                     "energy in use): the 2 row(s) with energies from 59.5 keV (the first is "
                     "energies[0] = 200.0 keV) are distorted at the top. Extend channel_edges "
                     "so that its last channel's centre reaches 265.5 keV.")],
    ids=["above a reference", "from the lowest"],
)
def test_short_channel_edges_warn_in_their_terms(energies, message):
    edges = calibration_edges(500, TOP, 2.0)
    refs = [59.5, 255.5, 662.0, 1000.0]
    top = {662.0: [600.0, 700.0], 200.0: [0.0, 100.0]}[energies[0]]
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        interpolate_response(integrated_response(refs, edges), refs, energies=energies,
                             ref_channel_edges=edges, channel_edges=top)
    assert [str(w.message) for w in record] == [message]
