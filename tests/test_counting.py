"""rebin_counts for counting statistics: variances against the share matrix,
whole counts drawn at random against NumPy's own binomial draws and their
expectations, counts kept outside the new edges, edges per spectrum, NaN and
missing counts refused, Dask arrays kept lazy and DataArrays labelled; and
rebin_matrix against the share matrix."""

import math
import warnings

import numpy as np
import pytest

from reference.rebin import place_counts
from support import run_python, same_bits, share_matrix
from vantor.utils.numerics.accel import AccelWarning, rebin_counts, rebin_matrix
from vantor.utils.numerics.accel.rebin import rebin_histogram_cy


@pytest.fixture(scope="module")
def problem():
    """Four spectra of 300 uneven bins, and new edges that cut the old range
    short at both ends (so that some counts lie outside them)."""
    rng = np.random.default_rng(11)
    edges = np.cumsum(rng.uniform(0.5, 1.5, 301))
    counts = rng.poisson(40.0, (4, 300)).astype(np.float64)
    new_edges = np.sort(rng.uniform(edges[0] + 3.0, edges[-1] - 3.0, 81))
    return counts, edges, new_edges


def kernel(counts, edges, new_edges):
    """rebin_histogram_cy of one spectrum, on writable float64 copies."""
    return rebin_histogram_cy(np.array(edges, dtype=float), np.array(counts, dtype=float),
                              np.array(new_edges, dtype=float))


def clipped(edges, new_edges):
    """new_edges with the first and last moved out over the old edges."""
    out = np.array(new_edges, dtype=float)
    out[0], out[-1] = min(out[0], edges[0]), max(out[-1], edges[-1])
    return out


def quiet(call, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", AccelWarning)
        return call(*args, **kwargs)


# Variances.

@pytest.mark.parametrize("outside", ["drop", "clip"])
@pytest.mark.parametrize("shape", [(300,), (4, 300), (2, 2, 300)], ids=["one", "stack", "3-D"])
def test_variances_are_the_variances_weighted_by_squared_shares(problem, shape, outside):
    counts, edges, new_edges = problem
    counts = counts.reshape(-1)[:math.prod(shape)].reshape(shape)
    variances = 1.5 * counts + 0.25          # not the counts themselves
    got, got_variances = quiet(rebin_counts, counts, edges, new_edges, variances=variances,
                               outside=outside)
    shares = share_matrix(edges, new_edges if outside == "drop" else clipped(edges, new_edges))
    np.testing.assert_allclose(got_variances, variances @ (shares**2).T, rtol=1e-12)
    assert same_bits(got, quiet(rebin_counts, counts, edges, new_edges, outside=outside))


def test_variances_of_a_long_spectrum_from_the_lane_walk():
    # 4096 + 1000 bins take the lane walk; its variances are those of the
    # shares, computed here pair by pair over the bins that can overlap.
    rng = np.random.default_rng(3)
    edges = np.cumsum(rng.uniform(0.5, 1.5, 4097))
    new_edges = np.linspace(edges[0], edges[-1], 1001)
    counts = rng.poisson(20.0, 4096).astype(np.float64)
    got, got_variances = rebin_counts(counts, edges, new_edges, variances=counts)
    assert same_bits(got, kernel(counts, edges, new_edges))
    expected = np.zeros(1000)
    for j in range(4096):
        for k in range(max(0, int(np.searchsorted(new_edges, edges[j])) - 1),
                       min(1000, int(np.searchsorted(new_edges, edges[j + 1])) + 1)):
            overlap = min(edges[j + 1], new_edges[k + 1]) - max(edges[j], new_edges[k])
            if overlap > 0:
                expected[k] += (overlap / (edges[j + 1] - edges[j])) ** 2 * counts[j]
    np.testing.assert_allclose(got_variances, expected, rtol=1e-12)


# Whole counts at random.

@pytest.mark.parametrize("outside", ["drop", "clip"])
def test_multinomial_draws_are_numpys_binomial_draws_in_order(problem, outside):
    counts, edges, new_edges = problem
    got = quiet(rebin_counts, counts, edges, new_edges, method="multinomial", rng=17,
                outside=outside)
    rng = np.random.default_rng(17)
    expected = [place_counts(edges, row, new_edges, rng, clip=outside == "clip")
                for row in counts]
    assert got.dtype == np.int64 and got.shape == (4, 80)
    assert got.tolist() == expected


def test_multinomial_is_reproducible_and_uses_the_generator_given(problem):
    counts, edges, new_edges = problem
    integer = counts.astype(np.int32)
    first = rebin_counts(integer, edges, new_edges, method="multinomial", rng=5,
                         outside="clip")
    again = rebin_counts(integer, edges, new_edges, method="multinomial",
                         rng=np.random.default_rng(5), outside="clip")
    other = rebin_counts(integer, edges, new_edges, method="multinomial", rng=6,
                         outside="clip")
    assert np.array_equal(first, again) and not np.array_equal(first, other)
    generator = np.random.default_rng(5)
    one = rebin_counts(integer, edges, new_edges, method="multinomial", rng=generator,
                       outside="clip")
    two = rebin_counts(integer, edges, new_edges, method="multinomial", rng=generator,
                       outside="clip")
    assert np.array_equal(one, first) and not np.array_equal(two, first)


def test_multinomial_keeps_totals_exactly(problem):
    counts, edges, new_edges = problem
    clipped_counts = rebin_counts(counts, edges, new_edges, method="multinomial", rng=1,
                                  outside="clip")
    assert np.array_equal(clipped_counts.sum(axis=1), counts.sum(axis=1).astype(np.int64))
    wide = np.linspace(edges[0] - 1.0, edges[-1] + 1.0, 57)
    dropped = rebin_counts(counts, edges, wide, method="multinomial", rng=1)
    assert np.array_equal(dropped.sum(axis=1), counts.sum(axis=1).astype(np.int64))


@pytest.mark.parametrize("outside", ["drop", "clip"])
def test_multinomial_is_unbiased_with_multinomial_spread(problem, outside):
    counts, edges, new_edges = problem
    draws = 4000
    spectrum = counts[0]
    stack = np.broadcast_to(spectrum, (draws, 300))
    placed = quiet(rebin_counts, stack, edges, new_edges, method="multinomial", rng=23,
                   outside=outside)
    shares = share_matrix(edges, new_edges if outside == "drop" else clipped(edges, new_edges))
    expected = shares @ spectrum
    # Each new bin is a sum of independent binomials: variance sum N p (1 - p).
    variance = (shares * (1.0 - shares)) @ spectrum
    mean_error = np.abs(placed.mean(axis=0) - expected) / np.sqrt(variance / draws)
    assert mean_error.max() < 5.0
    # The sample variance's own spread is about sqrt(2 / draws) of it.
    np.testing.assert_allclose(placed.var(axis=0), variance, rtol=6 * math.sqrt(2 / draws))


# (id, counts from the problem's counts, keywords, exception, whole message)
REFUSED = [
    ("fractional counts", lambda c: c + 0.5, {"method": "multinomial"}, ValueError,
     "counts[0, 0] = np.float64({v}) is not a whole number. method='multinomial' places "
     "whole counts; use method='split' for counts that are not, such as scaled or "
     "background-subtracted spectra."),
    ("negative counts", lambda c: np.where(np.arange(300) == 7, -2, c).astype(int),
     {"method": "multinomial"}, ValueError,
     "counts[0, 7] = np.int64(-2) is negative. method='multinomial' places whole counts; "
     "use method='split' for counts that are not, such as scaled or background-subtracted "
     "spectra."),
    ("variances with multinomial", lambda c: c, {"method": "multinomial", "variances": 1.0},
     ValueError,
     "variances cannot be given with method='multinomial': its counts are whole counts "
     "drawn at random, whose variance is that of the counts themselves (Poisson counts "
     "stay Poisson). Use method='split' to propagate variances."),
    ("rng with split", lambda c: c, {"rng": 3}, ValueError,
     "rng is used only by method='multinomial'; method='split' draws nothing. Leave rng "
     "out, or pass method='multinomial'."),
    ("unknown method", lambda c: c, {"method": "poisson"}, ValueError,
     "method must be 'split' or 'multinomial', not 'poisson'"),
    ("unknown outside", lambda c: c, {"outside": "keep"}, ValueError,
     "outside must be 'drop' or 'clip', not 'keep'"),
    ("rng of another kind", lambda c: c, {"method": "multinomial", "rng": "seed"},
     TypeError, "rng must be a numpy.random.Generator or a seed (an int, a sequence of "
     "ints, a SeedSequence or a BitGenerator), not str: {numpy_says}"),
    ("variances of another shape", lambda c: c, {"variances": np.ones(300)}, ValueError,
     "variances must have the shape of counts (4, 300), one variance per count; got shape "
     "(300,)"),
    ("negative variance", lambda c: c, {"variances": "negative"}, ValueError,
     "variances must not be negative: variances[2, 5] = -1.0. Pass the variance of each "
     "count (the count itself for Poisson counts), not a difference of variances."),
    ("NaN variance", lambda c: c, {"variances": "nan"}, ValueError,
     "variances must be finite: variances[2, 5] = nan. Variances are those of finite "
     "counts; replace invalid ones."),
    ("missing variance", lambda c: c, {"variances": "missing"}, ValueError,
     "variances must be finite: variances[2, 5] is missing (None). Variances are those of "
     "finite counts; replace invalid ones."),
]


@pytest.mark.parametrize(("make", "keywords", "exc_type", "message"),
                         [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refusals_name_the_fault(problem, make, keywords, exc_type, message):
    counts, edges, new_edges = problem
    counts = make(counts)
    keywords = dict(keywords)
    if isinstance(keywords.get("variances"), str):
        variances = counts.astype(object if keywords["variances"] == "missing" else float)
        variances[2, 5] = {"negative": -1.0, "nan": np.nan, "missing": None}[
            keywords["variances"]]
        keywords["variances"] = variances
    elif isinstance(keywords.get("variances"), float):
        keywords["variances"] = counts
    with pytest.raises(exc_type) as exc:
        rebin_counts(counts, edges, new_edges, **keywords)
    try:
        np.random.default_rng(keywords.get("rng"))
        numpy_says = None
    except TypeError as numpy_error:
        numpy_says = numpy_error
    assert str(exc.value) == message.format(v=counts[0, 0], numpy_says=numpy_says)


# Counts kept outside the new edges.

def test_clip_keeps_every_count_in_the_end_bins_without_a_warning(problem):
    counts, edges, new_edges = problem
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = rebin_counts(counts, edges, new_edges, outside="clip")
    np.testing.assert_allclose(got.sum(axis=1), counts.sum(axis=1), rtol=1e-12)
    dropped = quiet(rebin_counts, counts, edges, new_edges)
    # Only the end bins change, by what lies below and above the new range.
    assert same_bits(got[:, 1:-1], dropped[:, 1:-1])
    shares = share_matrix(edges, clipped(edges, new_edges))
    np.testing.assert_allclose(got[:, [0, -1]], (counts @ shares.T)[:, [0, -1]], rtol=1e-12)


def test_clip_with_old_edges_inside_changes_nothing(problem):
    counts, edges, _ = problem
    wide = np.linspace(edges[0] - 5.0, edges[-1] + 5.0, 40)
    assert same_bits(rebin_counts(counts, edges, wide, outside="clip"),
                     rebin_counts(counts, edges, wide))


# Edges per spectrum.

@pytest.mark.parametrize(
    ("counts_shape", "edges_shape"),
    [((4, 300), (4, 301)), ((4, 300), (1, 301)), ((300,), (3, 301)),
     ((1, 4, 300), (3, 1, 301)), ((2, 2, 300), (2, 301))],
    ids=["one each", "one shared, 2-D", "one spectrum, three gains", "broadcast both",
         "per row of a 3-D stack"])
def test_edges_per_spectrum_give_each_spectrum_alone(problem, counts_shape, edges_shape):
    counts, edges, new_edges = problem
    counts = counts.reshape(-1)[:math.prod(counts_shape)].reshape(counts_shape)
    rows = math.prod(edges_shape[:-1])
    gains = 1.0 + 0.01 * np.arange(rows)
    per_spectrum = (edges[None] * gains[:, None]).reshape(edges_shape)
    got = quiet(rebin_counts, counts, per_spectrum, new_edges)
    batch = np.broadcast_shapes(counts_shape[:-1], edges_shape[:-1])
    assert got.shape == batch + (80,)
    each_counts = np.broadcast_to(counts, batch + (300,))
    each_edges = np.broadcast_to(per_spectrum, batch + (301,))
    for index in np.ndindex(batch):
        alone = quiet(rebin_counts, each_counts[index], each_edges[index], new_edges)
        assert same_bits(got[index], alone)
        assert same_bits(alone, kernel(each_counts[index], each_edges[index], new_edges))


def test_edges_per_spectrum_with_variances_and_whole_counts(problem):
    counts, edges, new_edges = problem
    per_spectrum = edges[None] * (1.0 + 0.02 * np.arange(4))[:, None]
    got, got_variances = quiet(rebin_counts, counts, per_spectrum, new_edges,
                               variances=counts, outside="clip")
    for row, row_edges, values, variances in zip(counts, per_spectrum, got, got_variances):
        shares = share_matrix(row_edges, clipped(row_edges, new_edges))
        np.testing.assert_allclose(values, shares @ row, rtol=1e-12)
        np.testing.assert_allclose(variances, shares**2 @ row, rtol=1e-12)
    placed = rebin_counts(counts, per_spectrum, new_edges, method="multinomial", rng=2,
                          outside="clip")
    rng = np.random.default_rng(2)
    assert placed.tolist() == [place_counts(e, row, new_edges, rng, clip=True)
                               for e, row in zip(per_spectrum, counts)]


def test_an_unordered_spectrum_of_edges_is_named(problem):
    counts, edges, new_edges = problem
    per_spectrum = np.stack([edges, edges, edges[::-1], edges])
    with pytest.raises(ValueError) as exc:
        rebin_counts(counts, per_spectrum, new_edges)
    assert str(exc.value) == (
        f"edges[2] must be strictly ascending, but it descends: edges[2][1] = "
        f"{float(edges[-2])!r} follows edges[2][0] = {float(edges[-1])!r}. Reverse descending edges "
        "together with the counts (edges[::-1], counts[..., ::-1]); drop repeated edges.")


# NaN, infinite and missing counts.

FIX = ("A NaN or infinite count would spread into every new bin it overlaps. Replace "
       "missing or invalid counts (with 0 where nothing was recorded) or leave that "
       "spectrum out.")


def _pandas_int64_with_na(c):
    pd = pytest.importorskip("pandas")
    series = pd.Series(c[0].astype(np.int64), dtype="Int64")
    series[9] = pd.NA
    return series


@pytest.mark.parametrize(
    ("make", "keywords", "message"),
    [
        (lambda c: np.where(np.arange(300) == 4, np.nan, c[0]), {},
         f"counts must be finite: counts[4] = nan. {FIX}"),
        (lambda c: np.where(np.arange(300) == 4, np.inf, c), {},
         f"counts must be finite: counts[0, 4] = inf. {FIX}"),
        (lambda c: np.where(np.arange(300) == 4, np.nan, c).astype(np.float32), {},
         f"counts must be finite: counts[0, 4] = nan. {FIX}"),
        (lambda c: np.where(np.arange(300) == 4, np.nan, c[0]), {"variances": "counts"},
         f"counts must be finite: counts[4] = nan. {FIX}"),
        (lambda c: np.where(np.arange(300) == 4, np.nan, c[0]), {"outside": "clip"},
         f"counts must be finite: counts[4] = nan. {FIX}"),
        (lambda c: [*c[0, :5], None, *c[0, 6:]], {},
         f"counts must be finite: counts[5] is missing (None). {FIX}"),
        (_pandas_int64_with_na, {}, None),
    ],
    ids=["NaN", "infinite in a stack", "float32 NaN", "NaN with variances", "NaN, clipped",
         "None in a list", "pandas Int64 with NA"],
)
def test_nan_and_missing_counts_are_refused(problem, make, keywords, message):
    counts, edges, new_edges = problem
    given = make(counts)
    if keywords.get("variances") == "counts":
        keywords = {"variances": np.abs(np.nan_to_num(given))}
    with pytest.raises(ValueError) as exc:
        rebin_counts(given, edges, new_edges, **keywords)
    if message is None:   # pandas gives NaN (pandas 3) or its NA (pandas 2)
        assert str(exc.value) in (f"counts must be finite: counts[9] = nan. {FIX}",
                                  f"counts must be finite: counts[9] is missing (<NA>). {FIX}")
    else:
        assert str(exc.value) == message


# Dask and xarray.

def test_dask_arrays_stay_lazy_and_give_the_arrays_result(problem):
    da = pytest.importorskip("dask.array")
    counts, edges, new_edges = problem
    computed = []

    def record(block):
        computed.append(block.shape)
        return block

    stack = np.concatenate([counts] * 3)                 # 12 spectra
    lazy_counts = da.from_array(stack, chunks=(5, 100)).map_blocks(record,
                                                                   meta=np.empty((0, 0)))
    result = rebin_counts(lazy_counts, edges, new_edges, outside="clip")
    assert isinstance(result, da.Array) and not computed
    assert result.chunks == ((5, 5, 2), (80,))
    assert same_bits(result.compute(), rebin_counts(stack, edges, new_edges, outside="clip"))
    assert computed

    both = rebin_counts(lazy_counts, edges, new_edges, variances=lazy_counts, outside="clip")
    expected = rebin_counts(stack, edges, new_edges, variances=stack, outside="clip")
    assert all(isinstance(part, da.Array) for part in both)
    assert all(same_bits(part.compute(), want) for part, want in zip(both, expected))


def test_dask_arrays_with_edges_per_spectrum_and_whole_counts(problem):
    da = pytest.importorskip("dask.array")
    counts, edges, new_edges = problem
    per_spectrum = edges[None] * (1.0 + 0.02 * np.arange(4))[:, None]
    lazy = da.from_array(counts, chunks=(3, 300))
    got = rebin_counts(lazy, per_spectrum, new_edges, outside="clip").compute()
    assert same_bits(got, rebin_counts(counts, per_spectrum, new_edges, outside="clip"))
    placed = rebin_counts(lazy, edges, new_edges, method="multinomial", rng=8, outside="clip")
    first, again = placed.compute(), placed.compute()
    assert first.dtype == np.int64 and np.array_equal(first, again)
    assert np.array_equal(first.sum(axis=1), counts.sum(axis=1).astype(np.int64))
    assert np.array_equal(rebin_counts(lazy, edges, new_edges, method="multinomial", rng=8,
                                       outside="clip").compute(), first)


def test_dask_warns_when_it_is_built_that_counts_will_be_lost(problem):
    da = pytest.importorskip("dask.array")
    counts, edges, new_edges = problem
    with pytest.warns(AccelWarning) as record:
        rebin_counts(da.from_array(counts), edges, new_edges)
    assert len(record) == 1 and str(record[0].message) == (
        f"the edges of the counts ({float(edges[0])!r} to {float(edges[-1])!r}) reach "
        f"outside new_edges ({float(new_edges[0])!r} to {float(new_edges[-1])!r}): counts there will be lost when the Dask "
        "array is computed. Extend new_edges over them to keep them, or pass "
        "outside='clip' to keep them in the first and last new bins.")


def test_data_arrays_keep_their_labels(problem):
    xr = pytest.importorskip("xarray")
    counts, edges, new_edges = problem
    spectra = xr.DataArray(counts, dims=("detector", "energy"),
                           coords={"detector": ["a", "b", "c", "d"],
                                   "gain": ("detector", [1.0, 1.1, 0.9, 1.0]),
                                   "energy": 0.5 * (edges[:-1] + edges[1:])},
                           attrs={"units": "counts", "live_time_s": 300.0}, name="spectra")
    got = rebin_counts(spectra, edges, new_edges, outside="clip")
    assert isinstance(got, xr.DataArray) and got.dims == ("detector", "energy")
    assert got.name == "spectra" and got.attrs == spectra.attrs
    assert got.coords["detector"].values.tolist() == ["a", "b", "c", "d"]
    assert got.coords["gain"].values.tolist() == [1.0, 1.1, 0.9, 1.0]
    assert np.array_equal(got.coords["energy"].values, 0.5 * (new_edges[:-1] + new_edges[1:]))
    assert same_bits(got.values, rebin_counts(counts, edges, new_edges, outside="clip"))

    values, variances = rebin_counts(spectra, edges, new_edges, variances=spectra,
                                     outside="clip")
    assert values.dims == variances.dims == ("detector", "energy")
    lazy = rebin_counts(spectra.chunk({"detector": 2}), edges, new_edges, outside="clip")
    assert lazy.chunks is not None and same_bits(lazy.values, got.values)


def test_neither_dask_nor_xarray_is_imported_for_arrays():
    proc = run_python("""
        import sys
        import numpy as np
        from vantor.utils.numerics.accel import rebin_counts
        counts, edges = np.ones((3, 8)), np.arange(9.0)
        rebin_counts(counts, edges, [0.0, 4.0, 8.0], variances=counts, outside="clip")
        rebin_counts(counts, edges, [0.0, 4.0, 8.0], method="multinomial", rng=1)
        print(sorted(name for name in sys.modules
                     if name.partition(".")[0] in ("dask", "xarray", "pandas", "scipy")))
    """)
    assert proc.stdout.strip() == "[]"


# The rebinning as a matrix.

def test_rebin_matrix_is_the_share_matrix_and_moves_what_is_linear(problem):
    counts, edges, new_edges = problem
    M = rebin_matrix(edges, new_edges)
    assert type(M).__name__ == "csr_array" and M.shape == (80, 300)
    assert M.dtype == np.float64 and M.has_sorted_indices
    shares = share_matrix(edges, new_edges)
    np.testing.assert_allclose(M.toarray(), shares, rtol=1e-13, atol=0)
    assert M.nnz == np.count_nonzero(shares)
    rebinned = quiet(rebin_counts, counts, edges, new_edges)
    np.testing.assert_allclose((M @ counts.T).T, rebinned, rtol=1e-12)
    # A diagonal covariance gives rebin_counts' variances on the diagonal.
    _, variances = quiet(rebin_counts, counts[0], edges, new_edges, variances=counts[0])
    np.testing.assert_allclose(np.diag(M @ np.diag(counts[0]) @ M.T), variances, rtol=1e-12)
    # A response matrix (a spectrum per row) onto the new channels.
    np.testing.assert_allclose(counts @ M.T, rebinned, rtol=1e-12)


@pytest.mark.parametrize(
    ("edges", "new_edges", "message"),
    [([0.0, 1.0, 1.0], [0.0, 1.0], "edges must be strictly ascending, but it repeats a "
      "value: edges[2] = 1.0 follows edges[1] = 1.0. Reverse descending edges together "
      "with the counts (edges[::-1], counts[..., ::-1]); drop repeated edges."),
     ([0.0, 1.0], [0.0], "new_edges has only 1 entry: at least two edges (one new bin) "
      "are needed"),
     ([[0.0, 1.0]], [0.0, 1.0], "edges must be 1-D; got a 2-D array of shape (1, 2)."),
     ([0.0, np.nan], [0.0, 1.0], "edges must be finite: edges[1] = nan.")],
    ids=["repeated edge", "one new edge", "edges 2-D", "NaN edge"])
def test_rebin_matrix_refusals(edges, new_edges, message):
    with pytest.raises(ValueError) as exc:
        rebin_matrix(edges, new_edges)
    assert str(exc.value) == message


@pytest.mark.parametrize("shape", [(0, 300), (4, 0)], ids=["no spectra", "no bins"])
def test_empty_stacks_and_spectra_without_bins(problem, shape):
    _, edges, new_edges = problem
    empty = np.zeros(shape)
    values, variances = rebin_counts(empty, edges[:shape[1] + 1], new_edges, variances=empty)
    assert values.shape == variances.shape == shape[:-1] + (80,)
    assert not values.any() and not variances.any()
