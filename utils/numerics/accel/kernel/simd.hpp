// simd.hpp: the vector vocabulary of the kernels, so that their arithmetic
// is written once and compiled per instruction set.
//
// `Wide` is the widest vector of doubles the translation unit is built for
// (four with AVX, two with SSE2, one otherwise) and `Scalar` a single double
// with the same interface, so that one loop body, a template over the vector
// type, serves a loop's vector part and its tail. The arithmetic operators
// round every lane as the scalar operation does, and nothing here fuses
// operations, so a vector loop gives the bits of the scalar one. Loads and
// stores take any address. The two-lane operations at the end serve walks
// that step two independent lanes at once. No interpreter calls.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE4_1__)
#include <smmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace accel::kernel {
inline namespace ACCEL_ISA {

/// One double, with the interface of a vector of one lane.
struct Scalar {
    static constexpr int lanes = 1;
    double v;

    static Scalar splat(double x) { return {x}; }
    static Scalar load(const void *p) { return {load_at<double>(p)}; }
    void store(void *p) const { store_at(p, v); }

    friend Scalar operator+(Scalar a, Scalar b) { return {a.v + b.v}; }
    friend Scalar operator-(Scalar a, Scalar b) { return {a.v - b.v}; }
    friend Scalar operator*(Scalar a, Scalar b) { return {a.v * b.v}; }
    friend Scalar operator/(Scalar a, Scalar b) { return {a.v / b.v}; }

    /// Bit t set where lane t of `a` is greater than `b` (never for a NaN).
    friend int greater_mask(Scalar a, Scalar b) { return a.v > b.v; }

    /// Each lane, a NaN read as +0.0.
    friend Scalar zero_nan(Scalar a) { return {a.v != a.v ? 0.0 : a.v}; }

    /// For each lane t, the neighbouring doubles at[t] and at[t] + 1 of
    /// `pairs`, as the lanes of `first` and `second`.
    static void pairs_at(const double *pairs, const std::int64_t *at, Scalar &first,
                         Scalar &second)
    {
        first.v = pairs[at[0]];
        second.v = pairs[at[0] + 1];
    }

    /// For each lane t, `base` plus how many of window[0 .. n) lie below lane
    /// t of `probes`, into out[t].
    static void count_below(const double *window, int n, Scalar probes, std::int64_t base,
                            std::int64_t *out)
    {
        std::int64_t count = base;
        for (int e = 0; e < n; ++e)
            count += window[e] < probes.v;
        out[0] = count;
    }
};

#if defined(__AVX__)
struct Wide {
    static constexpr int lanes = 4;
    __m256d v;

    static Wide splat(double x) { return {_mm256_set1_pd(x)}; }
    static Wide load(const void *p) { return {load_at<__m256d>(p)}; }
    void store(void *p) const { store_at(p, v); }

    friend Wide operator+(Wide a, Wide b) { return {_mm256_add_pd(a.v, b.v)}; }
    friend Wide operator-(Wide a, Wide b) { return {_mm256_sub_pd(a.v, b.v)}; }
    friend Wide operator*(Wide a, Wide b) { return {_mm256_mul_pd(a.v, b.v)}; }
    friend Wide operator/(Wide a, Wide b) { return {_mm256_div_pd(a.v, b.v)}; }

    friend int greater_mask(Wide a, Wide b)
    {
        return _mm256_movemask_pd(_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ));
    }

    friend Wide zero_nan(Wide a) { return {_mm256_and_pd(a.v, _mm256_cmp_pd(a.v, a.v, _CMP_ORD_Q))}; }

    static void pairs_at(const double *pairs, const std::int64_t *at, Wide &first, Wide &second)
    {
        const __m128d p0 = load_at<__m128d>(pairs + at[0]);
        const __m128d p1 = load_at<__m128d>(pairs + at[1]);
        const __m128d p2 = load_at<__m128d>(pairs + at[2]);
        const __m128d p3 = load_at<__m128d>(pairs + at[3]);
        const __m256d a = _mm256_set_m128d(p2, p0), b = _mm256_set_m128d(p3, p1);
        first.v = _mm256_unpacklo_pd(a, b);
        second.v = _mm256_unpackhi_pd(a, b);
    }

    static void count_below(const double *window, int n, Wide probes, std::int64_t base,
                            std::int64_t *out)
    {
#if defined(__AVX2__)
        // A true comparison is all ones, -1 as an integer: subtracting it counts.
        __m256i count_a = _mm256_set1_epi64x(base), count_b = _mm256_setzero_si256();
        int e = 0;
        for (; e + 2 <= n; e += 2) {
            count_a = _mm256_sub_epi64(count_a, _mm256_castpd_si256(_mm256_cmp_pd(
                                                    _mm256_broadcast_sd(window + e), probes.v,
                                                    _CMP_LT_OQ)));
            count_b = _mm256_sub_epi64(count_b, _mm256_castpd_si256(_mm256_cmp_pd(
                                                    _mm256_broadcast_sd(window + e + 1),
                                                    probes.v, _CMP_LT_OQ)));
        }
        for (; e < n; ++e)
            count_a = _mm256_sub_epi64(count_a, _mm256_castpd_si256(_mm256_cmp_pd(
                                                    _mm256_broadcast_sd(window + e), probes.v,
                                                    _CMP_LT_OQ)));
        store_at(out, _mm256_add_epi64(count_a, count_b));
#else
        double lane[4];
        store_at(lane, probes.v);
        for (int t = 0; t < 4; ++t)
            Scalar::count_below(window, n, {lane[t]}, base, out + t);
#endif
    }
};
#elif defined(__SSE2__)
struct Wide {
    static constexpr int lanes = 2;
    __m128d v;

    static Wide splat(double x) { return {_mm_set1_pd(x)}; }
    static Wide load(const void *p) { return {load_at<__m128d>(p)}; }
    void store(void *p) const { store_at(p, v); }

    friend Wide operator+(Wide a, Wide b) { return {_mm_add_pd(a.v, b.v)}; }
    friend Wide operator-(Wide a, Wide b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend Wide operator*(Wide a, Wide b) { return {_mm_mul_pd(a.v, b.v)}; }
    friend Wide operator/(Wide a, Wide b) { return {_mm_div_pd(a.v, b.v)}; }

    friend int greater_mask(Wide a, Wide b) { return _mm_movemask_pd(_mm_cmpgt_pd(a.v, b.v)); }

    friend Wide zero_nan(Wide a) { return {_mm_and_pd(a.v, _mm_cmpord_pd(a.v, a.v))}; }

    static void pairs_at(const double *pairs, const std::int64_t *at, Wide &first, Wide &second)
    {
        const __m128d a = load_at<__m128d>(pairs + at[0]);
        const __m128d b = load_at<__m128d>(pairs + at[1]);
        first.v = _mm_unpacklo_pd(a, b);
        second.v = _mm_unpackhi_pd(a, b);
    }

    static void count_below(const double *window, int n, Wide probes, std::int64_t base,
                            std::int64_t *out)
    {
        __m128i count_a = _mm_set1_epi64x(base), count_b = _mm_setzero_si128();
        int e = 0;
        for (; e + 2 <= n; e += 2) {
            count_a = _mm_sub_epi64(
                count_a, _mm_castpd_si128(_mm_cmplt_pd(_mm_load1_pd(window + e), probes.v)));
            count_b = _mm_sub_epi64(
                count_b, _mm_castpd_si128(_mm_cmplt_pd(_mm_load1_pd(window + e + 1), probes.v)));
        }
        for (; e < n; ++e)
            count_a = _mm_sub_epi64(
                count_a, _mm_castpd_si128(_mm_cmplt_pd(_mm_load1_pd(window + e), probes.v)));
        store_at(out, _mm_add_epi64(count_a, count_b));
    }
};
#else
using Wide = Scalar;
#endif

/// Runs body.operator()<Wide>(j) for j = 0, Wide::lanes, ... while a whole
/// vector fits in [0, count), then body.operator()<Scalar>(j) for the rest.
template <class Body>
inline void for_lanes(std::int64_t count, Body &&body)
{
    std::int64_t j = 0;
    for (; j + Wide::lanes <= count; j += Wide::lanes)
        body.template operator()<Wide>(j);
    for (; j < count; ++j)
        body.template operator()<Scalar>(j);
}

#if defined(__SSE2__)
/// Two independent lanes, one per half of a register: the two-lane walks.
using Two = __m128d;

/// p[x] in the low lane, p[y] in the high one (movq and movhpd, which read
/// any address).
template <typename Window>
inline Two load_two(const Window &p, std::int64_t x, std::int64_t y)
{
    const __m128d low = _mm_castsi128_pd(
        _mm_loadl_epi64(reinterpret_cast<const __m128i_u *>(p.at(x))));
    return _mm_loadh_pd(low, reinterpret_cast<const double *>(p.at(y)));
}

/// The low lane to p[x], the high one to p[y] (movq and movhpd).
inline void store_two(MutPacked1D p, std::int64_t x, std::int64_t y, Two v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i_u *>(p.at(x)), _mm_castpd_si128(v));
    _mm_storeh_pd(reinterpret_cast<double *>(p.at(y)), v);
}

/// mask ? a : b, lane by lane; blendvpd where the build has SSE4.1.
inline Two select(Two mask, Two a, Two b)
{
#if defined(__SSE4_1__)
    return _mm_blendv_pd(b, a, mask);
#else
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
#endif
}
#endif

}  // namespace ACCEL_ISA
}  // namespace accel::kernel
