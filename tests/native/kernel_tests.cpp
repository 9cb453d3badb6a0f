// kernel_tests.cpp: the kernels tested on their own, without Python.
//
// Compiled with utils/numerics/accel as the only include path, like the
// kernel headers' own build check, once per instruction-set variant
// (-DACCEL_ISA=<name> with its flags; tests/test_kernels.py builds and runs
// each on the processors that have it). Each test compares a fast kernel
// with the literal operation it stands for, on random inputs, bit for bit:
//
//   - the searches (NotBelowSearch, its near and grouped forms) with the
//     literal scan, on arrays with NaN, ties, infinities and unsorted parts;
//   - the packed channel loop with the one-channel-at-a-time loop;
//   - the pairwise sum with NumPy's own results on recorded vectors
//     (numpy_sums.inc, written by record_numpy_sums.py);
//   - the lane walk with the general sweep, without and with variances
//     (and the counts the same either way);
//   - the one-pass value checks with literal loops;
//   - the placement of whole counts with a stand-in draw: every count
//     placed or lost where it should be, never more than there are.
//
// Prints each failed check and exits with 1; exits with 77 (skipped) on a
// processor without the variant's instruction set.
#include "kernel/simd.hpp"
#include "kernel/strided.hpp"
#include "native/kernel/value_checks.hpp"
#include "rebin/kernel/lanes.hpp"
#include "rebin/kernel/multinomial.hpp"
#include "rebin/kernel/sweep.hpp"
#include "rebin/kernel/variances.hpp"
#include "respgrid/kernel/channel_loop.hpp"
#include "respgrid/kernel/pairwise_sum.hpp"
#include "respgrid/kernel/probe_values.hpp"
#include "respgrid/kernel/regions.hpp"
#include "respgrid/kernel/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The lane walk's variants are reached through their tables in the modules;
// here this translation unit's own variant stands for them.
namespace accel::rebin {
// Both definitions only return false and touch no output. The tests below never call them: they
// reach the lane walk through rebin_by_lanes_here and walk_by_lanes directly.
bool rebin_by_lanes_baseline(const BinArrays &) { return false; }
bool rebin_by_lanes_sse41(const BinArrays &) { return false; }
}  // namespace accel::rebin

namespace {

using namespace accel;
using namespace accel::respgrid;

// Counts every failed CHECK across all tests, including those past the twentieth that are no
// longer printed; main's exit status depends only on whether it is zero.
int failures = 0;

// Counts each failure but prints only the first 20, each with file, line, the condition's text and
// a printf-style message from the remaining arguments. The do/while(0) makes it one statement, so
// it can sit under an unbraced for, as in test_lanes.
#define CHECK(condition, ...)                                                  \
    do {                                                                       \
        if (!(condition)) {                                                    \
            if (++failures <= 20) {                                            \
                std::printf("%s:%d: %s: ", __FILE__, __LINE__, #condition);    \
                std::printf(__VA_ARGS__);                                      \
                std::printf("\n");                                             \
            }                                                                  \
        }                                                                      \
    } while (0)

// Special values used to spoil otherwise ordinary inputs for the searches and value checks.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Compares by bytes rather than with ==, so a NaN matches a NaN with the same bits, and -0.0 and
// 0.0 count as different results.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Windows a whole vector as contiguous doubles, with a byte stride of sizeof(double), built from
// v.data() and v.size().
kernel::Strided1D packed(const std::vector<double> &v)
{
    return {reinterpret_cast<const char *>(v.data()), static_cast<std::int64_t>(v.size()),
            sizeof(double)};
}

/// Sorted values with ties, and now and then a NaN, an infinity or an
/// unsorted stretch.
std::vector<double> messy_axis(std::mt19937_64 &rng, std::size_t n)
{
    // Values are drawn past both ends of the probe-free middle, from -10 to 3000; probes in
    // test_searches reach -20 and 3100, so some fall below or above every entry.
    std::uniform_real_distribution<double> value(-10.0, 3000.0);
    std::vector<double> v(n);
    for (double &x : v)
        x = value(rng);
    std::sort(v.begin(), v.end());
    // Copies one random entry over another. A later value copied earlier makes a step back, an
    // earlier one copied later makes a dip, and equal neighbours make a tie; with n of 4 or less
    // nothing is copied.
    if (n > 4 && rng() % 3 == 0)
        v[rng() % n] = v[rng() % n];   // a tie, or a step back
    if (n > 0)
        switch (rng() % 6) {
        case 0: v[rng() % n] = nan; break;
        case 1: v[rng() % n] = inf; break;
        // For n = 10 this reverses entries 5 to 9, so the second half descends.
        case 2: std::reverse(v.begin() + n / 2, v.end()); break;
        default: break;
        }
    return v;
}

// Compares NotBelowSearch's find and find_near with find_first_not_below, the literal scan, on
// 2000 messy axes of 0 to 39 entries, with 20 probes each.
void test_searches(std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> probe(-20.0, 3100.0);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<double> a = messy_axis(rng, rng() % 40);
        std::vector<double> running_max(a.size() + 1);
        const NotBelowSearch search(packed(a), running_max.data());
        for (int t = 0; t < 20; ++t) {
            // The first probe is always NaN, and the second is an exact entry of the axis when
            // there is one, so ties are probed; the rest are uniform.
            const double x = t == 0 ? nan : t == 1 && !a.empty() ? a[rng() % a.size()] : probe(rng);
            const std::int64_t expected = find_first_not_below(x, packed(a));
            // Hints run from -1 to a.size() + 1; for 10 entries that is -1 to 11, so hints outside
            // the axis on both sides must still give the literal answer.
            const std::int64_t hint = static_cast<std::int64_t>(rng() % (a.size() + 3)) - 1;
            CHECK(search.find(x, hint) == expected, "find(%g, %lld) on %zu entries", x,
                  static_cast<long long>(hint), a.size());
            CHECK(search.find_near(x, hint) == expected, "find_near(%g, %lld) on %zu entries",
                  x, static_cast<long long>(hint), a.size());
        }
    }
    // Probes that never decrease, compared a group at a time.
    for (int round = 0; round < 500; ++round) {
        // Axes of 8 to 207 nondecreasing entries starting near 0, with no NaN, as the grouped
        // search is given here.
        std::vector<double> a(8 + rng() % 200);
        double x = 0.0;
        for (double &v : a)
            v = x += std::uniform_real_distribution<double>(0.0, 3.0)(rng);
        std::vector<double> running_max(a.size());
        const NotBelowSearch search(packed(a), running_max.data());
        // Two nondecreasing probe sequences of 64: y from just above -1, and y_lo at half of each,
        // so y_lo also never decreases.
        std::vector<double> y(64);
        double p = -1.0;
        for (double &v : y)
            v = p += std::uniform_real_distribution<double>(0.0, 2.0)(rng);
        std::vector<double> y_lo = y;
        for (double &v : y_lo)
            v *= 0.5;
        std::vector<std::int64_t> m_hi(64), m_lo(64);
        // Each sequence's starting hint is the exact answer for its first probe, found with hint
        // 0.
        std::int64_t hint_hi = search.find(y[0], 0), hint_lo = search.find(y_lo[0], 0);
        positions(search, y.data(), y_lo.data(), 64, true, true, hint_hi, hint_lo, m_hi.data(),
                  m_lo.data());
        for (int j = 0; j < 64; ++j) {
            CHECK(m_hi[j] == find_first_not_below(y[j], packed(a)), "positions, probe %d", j);
            CHECK(m_lo[j] == find_first_not_below(y_lo[j], packed(a)), "positions, probe %d", j);
        }
    }
}

// Checks that fill_packed_row, fed interleaved pairs and zero-tail positions, gives bit for bit
// the same row as fill_row on the same axis, reference rows and boundaries.
void test_packed_row(std::mt19937_64 &rng)
{
    for (int round = 0; round < 300; ++round) {
        const double E_lo = std::uniform_real_distribution<double>(30.0, 2500.0)(rng);
        const double E_hi = E_lo + std::uniform_real_distribution<double>(1.0, 500.0)(rng);
        // E is drawn between E_lo and E_hi, so boundary_weight interpolates between the two
        // reference energies.
        const double E = E_lo + (E_hi - E_lo) * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        // The axis has 2 to 301 entries and rises by at least 0.1 each step, so it is strictly
        // ascending.
        std::vector<double> axis(2 + rng() % 300), row_lo(axis.size()), row_hi(axis.size());
        double x = std::uniform_real_distribution<double>(-5.0, 5.0)(rng);
        for (double &v : axis)
            v = x += std::uniform_real_distribution<double>(0.1, 20.0)(rng);
        for (std::size_t i = 0; i < axis.size(); ++i) {
            // About one entry in five is zero, so rows often end in zeros and zero tails of
            // varying length occur.
            row_lo[i] = rng() % 5 ? std::uniform_real_distribution<double>(0.0, 1.0)(rng) : 0.0;
            row_hi[i] = rng() % 5 ? std::uniform_real_distribution<double>(0.0, 1.0)(rng) : 0.0;
        }
        // Between 0 and 1999 requested channels; with none, max_value falls back to 1.0 for the
        // boundaries.
        std::vector<double> channels(rng() % 2000);
        double c = std::uniform_real_distribution<double>(-20.0, 20.0)(rng);
        for (double &v : channels)
            v = c += std::uniform_real_distribution<double>(0.0, 3.0)(rng);
        const double max_value = channels.empty() ? 1.0 : channels.back();
        // The same escape flag, decided from E_lo, is used for both energies' boundaries.
        const bool escape = E_lo > double_escape;
        const Boundaries lo = boundaries(E_lo, max_value, escape);
        const Boundaries hi = boundaries(E_hi, max_value, escape);
        // Regions takes lo's count, and each of its boundaries lies between lo's and hi's at E's
        // weight.
        Boundaries regions{{}, lo.count};
        const double weight = boundary_weight(E, E_lo, E_hi);
        for (int k = 0; k < lo.count; ++k)
            regions.value[k] = interpolated_boundary(weight, lo.value[k], hi.value[k]);

        // The same eight-double scratch is handed to both fills, one after the other.
        std::vector<double> running_max(axis.size()), scratch(8);
        const NotBelowSearch search(packed(axis), running_max.data());
        std::vector<double> expected(channels.size()), got(channels.size());
        // Wraps a Boundaries' value array as a packed window of its count entries.
        const auto boundary_window = [](const Boundaries &b) {
            return kernel::Strided1D{reinterpret_cast<const char *>(b.value), b.count,
                                     sizeof(double)};
        };
        // The reference result, written into expected through a mutable window over it.
        fill_row({.E_requested = E,
                  .E_lo = E_lo,
                  .E_hi = E_hi,
                  .requested_E_axis = packed(channels),
                  .ref_E_axis = packed(axis),
                  .row_lo = packed(row_lo),
                  .row_hi = packed(row_hi),
                  .regions_lo = boundary_window(lo),
                  .regions_hi = boundary_window(hi),
                  .regions = boundary_window(regions),
                  .out_row = {reinterpret_cast<char *>(expected.data()),
                              static_cast<std::int64_t>(expected.size()), sizeof(double)}},
                 search, scratch.data());

        // Each pairs array holds twice the entries of its source, as make_pairs fills it.
        std::vector<double> axis_pairs(2 * axis.size()), lo_pairs(2 * axis.size()),
            hi_pairs(2 * axis.size());
        make_pairs(packed(axis), axis_pairs.data());
        make_pairs(packed(row_lo), lo_pairs.data());
        make_pairs(packed(row_hi), hi_pairs.data());
        // The index where a row's trailing zeros begin: for {0.3, 0, 0.5, 0, 0} it is 3, for a row
        // without trailing zeros its size, and for an all-zero row 0.
        const auto zero_from = [](const std::vector<double> &row) {
            std::int64_t from = static_cast<std::int64_t>(row.size());
            while (from > 0 && row[from - 1] == 0.0)
                --from;
            return from;
        };
        fill_packed_row({.E_requested = E,
                         .E_lo = E_lo,
                         .E_hi = E_hi,
                         .requested_E_axis = channels.data(),
                         .n = static_cast<std::int64_t>(channels.size()),
                         .axis_pairs = axis_pairs.data(),
                         .axis = &search,
                         .lo_pairs = lo_pairs.data(),
                         .hi_pairs = hi_pairs.data(),
                         .regions_lo = lo.value,
                         .regions_hi = hi.value,
                         .regions = regions.value,
                         .regions_n = regions.count,
                         .out = got.data(),
                         .lo_zero_from = zero_from(row_lo),
                         .hi_zero_from = zero_from(row_hi)},
                        scratch.data());
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // Which NaN, and which zero in the reference rows' zero tails,
            // makes no difference to a row (its sum ignores NaN, and a row
            // of zeros is refused); every other value must match exactly.
            const bool both_nan = std::isnan(expected[i]) && std::isnan(got[i]);
            // This also accepts 0.0 against -0.0, which same_bits alone would reject.
            const bool both_zero = expected[i] == 0.0 && got[i] == 0.0;
            CHECK(both_nan || both_zero || same_bits(expected[i], got[i]),
                  "channel %zu of %zu: %.17g, packed %.17g", i, channels.size(), expected[i],
                  got[i]);
        }
    }
}

// One recorded NumPy result: kind 0 for sum, 1 for nansum; n values read every stride doubles; and
// the result's exact bits.
struct RecordedSum {
    int kind;
    std::int64_t n, stride;
    std::uint64_t bits;
};

constexpr RecordedSum recorded_sums[] = {
#include "numpy_sums.inc"
};

// Rebuilds each recorded vector from ProbeValues and checks numpy_sum or numpy_nansum against
// NumPy's bits.
void test_pairwise_sums()
{
    ProbeValues values;
    for (const RecordedSum &sum : recorded_sums) {
        // Every slot gets a value, including those the stride skips, so each record takes the same
        // count of values from ProbeValues in turn: n times stride.
        std::vector<double> data(static_cast<std::size_t>(sum.n * sum.stride));
        // For nansum, every slot whose index leaves 3 modulo 7 is NaN (3, 10, 17, ...). At stride
        // 3 the window reads slots 0, 3, 6, ..., so slot 3 is its second value.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = sum.kind == 1 && i % 7 == 3 ? nan : values.next();
        const kernel::Strided1D vector{reinterpret_cast<const char *>(data.data()), sum.n,
                                       sum.stride * std::int64_t{sizeof(double)}};
        const double got = sum.kind == 0 ? numpy_sum(vector) : numpy_nansum(vector);
        double expected;
        // memcpy turns the stored bits into a double without breaking aliasing rules.
        std::memcpy(&expected, &sum.bits, sizeof expected);
        CHECK(same_bits(got, expected), "%s of %lld values at stride %lld: %.17g, NumPy %.17g",
              sum.kind == 0 ? "sum" : "nansum", static_cast<long long>(sum.n),
              static_cast<long long>(sum.stride), got, expected);
    }
}

/// Edges for test_lanes: ascending old edges (with ties), new edges over
/// about the same range (some shared with the old ones), counts.
struct LaneProblem {
    // old_edges has one entry more than counts, and new_edges one more than the new bin count.
    std::vector<double> old_edges, counts, new_edges;

    LaneProblem(std::mt19937_64 &rng)
    {
        // Both sides get 1 to 3000 bins, so old_n + new_n falls on both sides of the lane
        // threshold of 1024 checked below.
        const std::size_t old_n = 1 + rng() % 3000, new_n = 1 + rng() % 3000;
        old_edges.resize(old_n + 1);
        counts.resize(old_n);
        new_edges.resize(new_n + 1);
        double x = std::uniform_real_distribution<double>(-50.0, 50.0)(rng);
        for (double &e : old_edges)
            e = x += rng() % 7 ? std::uniform_real_distribution<double>(0.0, 2.0)(rng) : 0.0;
        x = std::uniform_real_distribution<double>(-60.0, 60.0)(rng);
        // new_n steps averaging step span the old range plus 100 on average. The new edges start
        // anywhere in [-60, 60], so they may start before or after the old edges and end short of
        // or beyond them.
        const double step = (old_edges.back() - old_edges.front() + 100.0) / new_n;
        for (double &e : new_edges)
            e = x += std::uniform_real_distribution<double>(0.0, 2.0 * step)(rng);
        // In one problem in four, every third new edge is copied from the old edge of the same
        // index, or the last old edge past the end; the sort then restores ascending order.
        if (rng() % 4 == 0)   // shared edges
            for (std::size_t k = 0; k < new_edges.size(); k += 3)
                new_edges[k] = old_edges[std::min(k, old_n)];
        std::sort(new_edges.begin(), new_edges.end());
        for (double &c : counts)
            c = std::uniform_real_distribution<double>(0.0, 100.0)(rng);
    }
};

// The mutable form of packed, for the outputs.
kernel::MutStrided1D packed_out(std::vector<double> &v)
{
    return {reinterpret_cast<char *>(v.data()), static_cast<std::int64_t>(v.size()),
            sizeof(double)};
}

// Checks that adding variances leaves the swept counts unchanged, that the swept variances match a
// literal sum, and that the lane walk gives both bit for bit when it is taken.
void test_variance_lanes(std::mt19937_64 &rng)
{
    for (int round = 0; round < 100; ++round) {
        LaneProblem p(rng);
        const std::int64_t old_n = static_cast<std::int64_t>(p.counts.size());
        const std::int64_t new_n = static_cast<std::int64_t>(p.new_edges.size()) - 1;
        std::vector<double> variances(p.counts.size());
        for (double &v : variances)
            v = std::uniform_real_distribution<double>(0.0, 50.0)(rng);
        std::vector<double> plain(new_n, 0.0), swept(new_n, 0.0), swept_var(new_n, 0.0),
            walked(new_n, 0.0), walked_var(new_n, 0.0);
        rebin::rebin_sweep(packed(p.old_edges), packed(p.counts), old_n, packed(p.new_edges),
                           new_n, packed_out(plain));
        rebin::rebin_sweep(packed(p.old_edges), packed(p.counts), old_n, packed(p.new_edges),
                           new_n, packed_out(swept),
                           rebin::AddVariances<kernel::Strided1D, kernel::MutStrided1D>{
                               packed(variances), packed_out(swept_var)});
        const bool taken = rebin::walk_by_lanes(
            rebin::BinArrays{.old_edges = reinterpret_cast<const char *>(p.old_edges.data()),
                             .counts = reinterpret_cast<const char *>(p.counts.data()),
                             .old_n = old_n,
                             .new_edges = reinterpret_cast<const char *>(p.new_edges.data()),
                             .new_n = new_n,
                             .new_counts = reinterpret_cast<char *>(walked.data())},
            rebin::AddVariances<kernel::Packed1D, kernel::MutPacked1D>{
                {reinterpret_cast<const char *>(variances.data())},
                {reinterpret_cast<char *>(walked_var.data())}});
        // The lanes must be taken exactly when old_n + new_n reaches 1024: 500 + 524 takes them,
        // 500 + 523 does not.
        CHECK(taken == (old_n + new_n >= 1024), "lanes taken for %lld + %lld bins",
              static_cast<long long>(old_n), static_cast<long long>(new_n));
        for (std::int64_t k = 0; k < new_n; ++k) {
            CHECK(same_bits(swept[k], plain[k]), "counts with variances differ at %lld",
                  static_cast<long long>(k));
            // The share of an old bin's variance, literally.
            double literal = 0.0;
            for (std::int64_t j = 0; j < old_n; ++j) {
                const double lo = std::max(p.old_edges[j], p.new_edges[k]);
                const double hi = std::min(p.old_edges[j + 1], p.new_edges[k + 1]);
                const double width = p.old_edges[j + 1] - p.old_edges[j];
                // Zero-width old bins and bins that do not overlap add nothing.
                if (width > 0 && hi - lo > 0)
                    literal += ((hi - lo) / width) * ((hi - lo) / width) * variances[j];
            }
            CHECK(same_bits(swept_var[k], literal), "variance of new bin %lld: %.17g, literal %.17g",
                  static_cast<long long>(k), swept_var[k], literal);
            if (taken) {
                CHECK(same_bits(walked[k], plain[k]), "lanes' counts differ at %lld",
                      static_cast<long long>(k));
                CHECK(same_bits(walked_var[k], swept_var[k]), "lanes' variances differ at %lld",
                      static_cast<long long>(k));
            }
        }
    }
}

// Checks the one-pass value checks against literal loops, on 0 to 39 values read at a stride of
// one or two doubles.
void test_value_checks(std::mt19937_64 &rng)
{
    const double specials[] = {nan, inf, -inf, -1.0, -0.0, 0.0};
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = rng() % 40;
        const std::size_t stride = 1 + rng() % 2;
        std::vector<double> data(n * stride);
        double x = std::uniform_real_distribution<double>(-5.0, 5.0)(rng);
        // Steps of [0, 1) can be exactly zero, so equal neighbours, which are not strictly
        // ascending, can occur even unspoiled.
        for (double &v : data)
            v = x += std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        // Up to two spoils, only on slots the window reads. Each sets a special value or takes 2
        // from one, which puts it out of order.
        for (int spoil = static_cast<int>(rng() % 3); spoil > 0 && n; --spoil) {
            double &v = data[(rng() % n) * stride];
            v = rng() % 2 ? specials[rng() % 6] : v - 2.0;   // a special value, or out of order
        }
        const kernel::Strided1D a{reinterpret_cast<const char *>(data.data()),
                                  static_cast<std::int64_t>(n),
                                  static_cast<std::int64_t>(stride * sizeof(double))};
        // An empty array counts as finite and non-negative but not ascending; a single value
        // counts as ascending. -0.0 passes as non-negative, since -0.0 >= 0.0.
        bool finite = true, non_negative = true, ascending = n >= 1;
        for (std::size_t i = 0; i < n; ++i) {
            finite &= std::isfinite(a[i]);
            non_negative &= a[i] >= 0.0;
            if (i)
                ascending &= a[i] > a[i - 1];
        }
        CHECK(native::all_finite(a) == finite, "all_finite of %zu values", n);
        CHECK(native::all_finite_non_negative(a) == (finite && non_negative),
              "all_finite_non_negative of %zu values", n);
        CHECK(native::finite_strictly_ascending(a) == (ascending && finite),
              "finite_strictly_ascending of %zu values", n);
    }
}

// Checks that place_counts puts only whole, non-negative counts in the new bins. Counts of old
// bins wholly inside the new range must all be placed; those of bins partly inside may be placed
// or lost.
void test_placed_counts(std::mt19937_64 &rng)
{
    for (int round = 0; round < 300; ++round) {
        LaneProblem p(rng);
        const std::int64_t old_n = static_cast<std::int64_t>(p.counts.size());
        const std::int64_t new_n = static_cast<std::int64_t>(p.new_edges.size()) - 1;
        // Counts are made whole, since only whole counts are placed.
        for (double &c : p.counts)
            c = std::floor(c);
        // A stand-in for the random draw: the rounded expectation.
        std::int64_t draws = 0;
        // Returns n times prob rounded half up: n = 7 with prob 0.3 gives floor(2.6) = 2. Each
        // call must have prob strictly between 0 and 1 and n above 0.
        auto draw = [&](std::int64_t n, double prob) -> std::int64_t {
            ++draws;
            CHECK(prob > 0.0 && prob < 1.0 && n > 0, "draw of %lld with %.17g",
                  static_cast<long long>(n), prob);
            return static_cast<std::int64_t>(std::floor(static_cast<double>(n) * prob + 0.5));
        };
        std::vector<double> placed(new_n, 0.0);
        rebin::place_counts(packed(p.old_edges), packed(p.counts), old_n, packed(p.new_edges),
                            new_n, packed_out(placed), draw);
        // Each old bin's counts within the new range are placed whole; those
        // of old bins entirely inside it are all placed.
        double inside = 0.0, partly = 0.0, total_placed = 0.0;
        // Zero-width old bins are skipped. Each other old bin is wholly inside the new range,
        // partly overlapping it, or outside and ignored.
        for (std::int64_t j = 0; j < old_n; ++j) {
            const double lo = p.old_edges[j], hi = p.old_edges[j + 1];
            if (hi <= lo)
                continue;
            if (lo >= p.new_edges.front() && hi <= p.new_edges.back())
                inside += p.counts[j];
            else if (hi > p.new_edges.front() && lo < p.new_edges.back())
                partly += p.counts[j];
        }
        for (double c : placed) {
            CHECK(c >= 0.0 && c == std::floor(c), "a placed count of %.17g", c);
            total_placed += c;
        }
        // Everything inside must be placed, and nothing beyond what lies at least partly inside.
        CHECK(total_placed >= inside && total_placed <= inside + partly,
              "placed %.17g of %.17g inside and %.17g partly inside", total_placed, inside,
              partly);
    }
}

// Compares rebin_by_lanes_here with rebin_sweep bit for bit, checking only whether the lanes are
// taken when they are not.
void test_lanes(std::mt19937_64 &rng)
{
    for (int round = 0; round < 300; ++round) {
        const LaneProblem p(rng);
        const std::vector<double> &old_edges = p.old_edges, &counts = p.counts,
                                  &new_edges = p.new_edges;
        const std::size_t old_n = counts.size(), new_n = new_edges.size() - 1;
        std::vector<double> swept(new_n, 0.0), walked(new_n, 0.0);
        rebin::rebin_sweep(packed(old_edges), packed(counts), static_cast<std::int64_t>(old_n),
                           packed(new_edges), static_cast<std::int64_t>(new_n),
                           {reinterpret_cast<char *>(swept.data()),
                            static_cast<std::int64_t>(new_n), sizeof(double)});
        const bool taken = rebin::rebin_by_lanes_here(
            {reinterpret_cast<const char *>(old_edges.data()),
             reinterpret_cast<const char *>(counts.data()), static_cast<std::int64_t>(old_n),
             reinterpret_cast<const char *>(new_edges.data()), static_cast<std::int64_t>(new_n),
             reinterpret_cast<char *>(walked.data())});
        CHECK(taken == (old_n + new_n >= 1024), "lanes taken for %zu + %zu bins", old_n, new_n);
        if (!taken)
            continue;
        for (std::size_t k = 0; k < new_n; ++k)
            CHECK(same_bits(swept[k], walked[k]), "new bin %zu of %zu: sweep %.17g, lanes %.17g",
                  k, new_n, swept[k], walked[k]);
    }
}

// Two levels make ACCEL_ISA expand first: with -DACCEL_ISA=avx2, STRINGIFY(ACCEL_ISA) is "avx2",
// where STRINGIFY_ alone would give "ACCEL_ISA".
#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

// Only the avx2 and sse41 variants on x86 are tested against the processor; any other variant
// name, or any other architecture, counts as present.
bool processor_has_variant()
{
#if defined(__x86_64__) || defined(__i386__)
    const char *isa = STRINGIFY(ACCEL_ISA);
    if (std::strcmp(isa, "avx2") == 0)
        return __builtin_cpu_supports("avx2");
    if (std::strcmp(isa, "sse41") == 0)
        return __builtin_cpu_supports("sse4.1");
#endif
    return true;
}

}  // namespace

int main()
{
    if (!processor_has_variant()) {
        std::printf("kernel tests (%s): skipped, the processor lacks it\n", STRINGIFY(ACCEL_ISA));
        return 77;
    }
    // A fixed seed makes every run and every variant draw the same inputs, so a failure repeats.
    // The tests share this generator in this order, so adding or reordering calls changes later
    // tests' inputs; test_pairwise_sums draws none.
    std::mt19937_64 rng(20261213);
    test_searches(rng);
    test_packed_row(rng);
    test_pairwise_sums();
    test_lanes(rng);
    test_variance_lanes(rng);
    test_value_checks(rng);
    test_placed_counts(rng);
    std::printf("kernel tests (%s): %d failed checks\n", STRINGIFY(ACCEL_ISA), failures);
    return failures ? 1 : 0;
}
