"""rebin_counts: the kernel's counts for one or many spectra in any accepted
form, and a named refusal or warning for each mistake it catches."""

import re

import numpy as np
import pytest

from support import misaligned, same_bits
from vantor.utils.numerics.accel import AccelWarning, rebin_counts
from vantor.utils.numerics.accel.rebin import rebin_histogram_cy


@pytest.fixture(scope="module")
def spectra():
    """Five spectra of 64 uneven bins, and new edges inside the old range."""
    rng = np.random.default_rng(4)
    edges = np.cumsum(rng.uniform(0.5, 1.5, 65))
    counts = rng.poisson(30.0, (5, 64)).astype(np.float64)
    new_edges = np.linspace(edges[0], edges[-1], 23)
    new_edges[1:-1] += rng.uniform(-0.3, 0.3, 21)
    return counts, edges, new_edges


def kernel(counts, edges, new_edges):
    """rebin_histogram_cy per spectrum, on writable float64 copies."""
    counts = np.array(counts, dtype=np.float64)
    edges, new_edges = np.array(edges, dtype=float), np.array(new_edges, dtype=float)
    rows = counts.reshape(-1, counts.shape[-1])
    out = [rebin_histogram_cy(edges, np.array(row), new_edges) for row in rows]
    return np.array(out).reshape(counts.shape[:-1] + (len(new_edges) - 1,))


def read_only(a):
    a = np.array(a)
    a.flags.writeable = False
    return a


FORMS = {
    "float64": lambda c: c,
    "lists": lambda c: c.tolist(),
    "int64 (np.histogram)": lambda c: c.astype(np.int64),
    "uint8": lambda c: np.minimum(c, 255).astype(np.uint8),
    "float32": lambda c: c.astype(np.float32),
    "read-only": read_only,
    "non-contiguous": lambda c: np.repeat(c, 2, axis=-1)[..., ::2],
    "Fortran order": np.asfortranarray,
    "big-endian": lambda c: c.astype(">f8"),
    "read-only int32": lambda c: read_only(c.astype(np.int32)),
    "misaligned (from a byte buffer)": misaligned,
}


SHAPES = {"one": (64,), "stack": (5, 64), "3-D": (1, 5, 64), "empty stack": (0, 64)}


@pytest.mark.parametrize(
    ("form", "shape"),
    [(form, shape) for shape in SHAPES.values() for form in FORMS.values()
     if shape[0] or form is not FORMS["lists"]],   # a list keeps no empty stack's shape
    ids=[f"{s}-{f}" for s, shape in SHAPES.items() for f in FORMS
         if shape[0] or f != "lists"],
)
def test_every_accepted_form_gives_the_kernels_counts(spectra, form, shape):
    counts, edges, new_edges = spectra
    counts = np.minimum(counts, 255).reshape(-1, 64)[: int(np.prod(shape[:-1]))]
    counts = counts.reshape(shape)
    given = form(counts)
    expected = kernel(np.asarray(given, dtype=np.float64), edges, new_edges)
    assert same_bits(rebin_counts(given, read_only(edges), new_edges.tolist()), expected)
    assert same_bits(rebin_counts(given, misaligned(edges), misaligned(new_edges)), expected)
    assert np.array_equal(np.asarray(given, dtype=np.float64), counts)


def test_one_spectrum_is_the_kernels_own_result(spectra):
    counts, edges, new_edges = spectra
    got = rebin_counts(counts[0], edges, new_edges)
    assert same_bits(got, rebin_histogram_cy(edges, counts[0].copy(), new_edges))
    assert got.flags.writeable and not np.shares_memory(got, counts)


def test_counts_are_preserved_within_the_new_range(spectra):
    counts, edges, new_edges = spectra
    np.testing.assert_allclose(rebin_counts(counts, edges, new_edges).sum(axis=1),
                               counts.sum(axis=1), rtol=1e-12)


# (id, arguments from (counts, edges, new_edges), exception, message pattern)
MISTAKES = [
    ("descending edges", lambda c, e, n: (c, e[::-1], n), ValueError,
     r"^edges must be strictly ascending, but it descends: edges\[1\] = \S+ follows "
     r"edges\[0\] = \S+\. Reverse descending edges together with the counts "
     r"\(edges\[::-1\], counts\[\.\.\., ::-1\]\); drop repeated edges\.$"),
    ("repeated edge", lambda c, e, n: (c, np.r_[e[:10], e[9:-1]], n), ValueError,
     r"^edges must be strictly ascending, but it repeats a value: edges\[10\]"),
    ("descending new edges", lambda c, e, n: (c, e, n[::-1]), ValueError,
     r"^new_edges must be strictly ascending, but it descends: .* Sort new_edges "
     r"\(np\.sort\) and drop repeated edges\.$"),
    ("NaN edge", lambda c, e, n: (c, np.r_[e[:3], np.nan, e[4:]], n), ValueError,
     r"^edges must be finite: edges\[3\] = nan\.$"),
    ("infinite new edge", lambda c, e, n: (c, e, np.r_[n[:-1], np.inf]), ValueError,
     r"^new_edges must be finite: new_edges\[22\] = inf\.$"),
    ("bin centres as edges", lambda c, e, n: (c, 0.5 * (e[1:] + e[:-1]), n), ValueError,
     r"^edges has 64 entries, as many as counts has bins: bin edges, not bin centres, "
     r"are needed \(65 entries, from the left edge of the first bin to the right edge "
     r"of the last\)$"),
    ("edges too long", lambda c, e, n: (c, np.r_[e, e[-1] + 1], n), ValueError,
     r"^edges has 66 entries; counts has 64 bins along its last axis, so 65 bin edges "
     r"are needed$"),
    ("one new edge", lambda c, e, n: (c, e, n[:1]), ValueError,
     r"^new_edges has only 1 entry: at least two edges \(one new bin\) are needed$"),
    ("no new edges", lambda c, e, n: (c, e, []), ValueError, r"^new_edges has no entries"),
    ("counts a number", lambda c, e, n: (5.0, e, n), ValueError,
     r"^counts must have at least one dimension \(one bin per entry along the last "
     r"axis\); got a single number\. Wrap it in a list: \[5\.0\]$"),
    ("edges per spectrum, too few", lambda c, e, n: (c, np.stack([e, e, e]), n), ValueError,
     r"^edges of shape \(3, 65\) do not fit counts of shape \(5, 64\): edges per spectrum "
     r"need leading axes that broadcast against those of counts \(5,\)\. Pass one set of "
     r"edges \(1-D\) for all spectra, or one per spectrum\.$"),
    ("new edges 2-D", lambda c, e, n: (c, e, n[None]), ValueError,
     r"^new_edges must be 1-D; got a 2-D array of shape \(1, 23\)\.$"),
    ("complex counts", lambda c, e, n: (c * 1j, e, n), TypeError,
     r"^counts must hold real numbers, not complex values"),
    ("text edges", lambda c, e, n: (c, e.astype(str), n), TypeError,
     r"^edges must hold real numbers, not text"),
    ("None", lambda c, e, n: (c, e, None), TypeError,
     r"^new_edges must hold real numbers, not None\."),
    ("counts beyond 2**53", lambda c, e, n: (np.r_[c[0, :-1], 2**62].astype(np.int64), e, n),
     ValueError, r"^counts\[63\] = 4611686018427387904 is an integer beyond 2\*\*53"),
    ("stacked counts beyond 2**53",
     lambda c, e, n: (np.where(np.arange(64) == 7, 2**62, c.astype(np.uint64)), e, n),
     ValueError, r"^counts\[0, 7\] = 4611686018427387904 is an integer beyond 2\*\*53"),
    ("float128 rounded", lambda c, e, n: (c, e, n.astype(np.longdouble) + np.longdouble(2)
                                          ** -60), ValueError,
     r"^new_edges\[0\] = .* has more precision than float64 holds"),
]


@pytest.mark.parametrize(("make", "exc_type", "pattern"),
                         [m[1:] for m in MISTAKES], ids=[m[0] for m in MISTAKES])
def test_mistakes_are_named(spectra, make, exc_type, pattern):
    with pytest.raises(exc_type) as exc:
        rebin_counts(*make(*spectra))
    assert re.search(pattern, str(exc.value)), str(exc.value)


def test_integers_up_to_2_53_are_exact():
    counts = np.array([2**53, -(2**53), 3], dtype=np.int64)
    got = rebin_counts(counts, [0.0, 1.0, 2.0, 3.0], [0.0, 1.0, 2.0, 3.0])
    assert got.tolist() == [2.0**53, -(2.0**53), 3.0]


@pytest.mark.parametrize(
    ("counts", "new_edges", "message"),
    [
        # Edges 0..4; 25 of 100 counts lie below 1.0, a tenth of bin 3 above 3.9.
        ([25.0, 25.0, 25.0, 25.0], [1.0, 2.0, 3.9], "27.5 counts (27.5 % of 100) lie "
         "outside new_edges (1.0 to 3.9) and are lost. Extend new_edges over the edges "
         "of the counts (0.0 to 4.0) to keep them."),
        ([[25, 25, 25, 25], [0, 10, 10, 0], [8, 0, 0, 0]], [1.0, 2.0, 3.9],
         "35.5 counts (27.7 % of 128) lie outside new_edges (1.0 to 3.9) in 2 of 3 "
         "spectra, at most 27.5 in one, and are lost."),
    ],
)
def test_counts_outside_the_new_range_warn_how_many(counts, new_edges, message):
    edges = [0.0, 1.0, 2.0, 3.0, 4.0]
    with pytest.warns(AccelWarning) as record:
        got = rebin_counts(counts, edges, new_edges)
    assert len(record) == 1 and message in str(record[0].message)
    assert record[0].filename == __file__
    assert same_bits(got, kernel(counts, edges, new_edges))


def test_no_warning_when_only_empty_bins_lie_outside():
    # Bins outside the new range hold nothing; new bins beyond the old edges get 0.
    got = rebin_counts([0.0, 5.0, 5.0, 0.0], [0.0, 1.0, 2.0, 3.0, 4.0], [0.5, 3.5, 9.0])
    assert got.tolist() == [10.0, 0.0]
