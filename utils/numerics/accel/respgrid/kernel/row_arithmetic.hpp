// row_arithmetic.hpp: the arithmetic of an interpolated response row, written
// once.
//
// Each function is a template over a double or a vector of kernel/simd.hpp,
// whose operators round every lane as the double operation does, so the row
// built one channel at a time (channel_loop.hpp's fill_row) and the one built
// several channels to an instruction (fill_packed_row) give the same bits.
// The order of the operations is the documented one. No interpreter calls.
#pragma once

#include "kernel/isa.hpp"

namespace accel::respgrid {
inline namespace ACCEL_ISA {

/// The weight of the upper reference energy for E_requested:
/// (E_requested - E_lo) / (E_hi - E_lo).
inline double boundary_weight(double E_requested, double E_lo, double E_hi)
{
    return (E_requested - E_lo) / (E_hi - E_lo);
}

/// A boundary for E_requested from those of E_lo and E_hi, as NumPy's
/// operators make weight * (regions_hi - regions_lo) + regions_lo.
inline double interpolated_boundary(double weight, double lo, double hi)
{
    const double difference = hi - lo;
    const double scaled = weight * difference;
    return scaled + lo;
}

/// Where channel energy x lies in the region that starts at R0 and is dR
/// wide: (x - R0) / dR.
template <class V>
inline V fraction_of(V x, V R0, V dR)
{
    return (x - R0) / dR;
}

/// The energy at relative position `frac` of a reference row's region that
/// starts at Y0 and is dY wide: dY * frac + Y0.
template <class V>
inline V mapped(V frac, V Y0, V dY)
{
    return dY * frac + Y0;
}

/// A reference row read at y by linear interpolation from the axis point a0,
/// where the row is c0, to the next one, da and dc further on:
/// dc * (y - a0) / da + c0.
template <class V>
inline V along_row(V y, V a0, V da, V c0, V dc)
{
    return dc * (y - a0) / da + c0;
}

/// The values of both reference rows interpolated in incident energy, with
/// dE = E_requested - E_lo and span = E_hi - E_lo: dE * (v_hi - v_lo) / span
/// + v_lo.
template <class V>
inline V in_energy(V v_hi, V v_lo, V dE, V span)
{
    return dE * (v_hi - v_lo) / span + v_lo;
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
