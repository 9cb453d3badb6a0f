// regions.hpp: the characteristic energies around a photopeak.
//
// The backscatter peak is E_p / ((E_p + E_p) / 511 + 1), evaluated in exactly
// that order; its divisor is not tested, so E_p = -255.5 gives an infinity.
// The rest are single operations on E_p. No interpreter calls.
#pragma once

#include "kernel/isa.hpp"

namespace accel::respgrid {
inline namespace ACCEL_ISA {

inline constexpr double electron_rest_energy = 511.0;   // keV: the single escape
inline constexpr double double_escape = 1022.0;         // keV
inline constexpr double photopeak_half_window = 10.0;   // keV

/// The boundaries between the lower end 0 and the upper end of the axis, in
/// the order they are listed: backscatter peak, Compton edge, E_p - 10,
/// E_p + 10, and with escape peaks E_p - 511 and E_p - 1022.
struct PhotopeakEnergies {
    double energy[6];
    int count;   // 4, or 6 with escape peaks
};

inline PhotopeakEnergies photopeak_energies(double E_p, bool escape_peaks)
{
    const double backscatter = E_p / (((E_p + E_p) / electron_rest_energy) + 1.0);
    PhotopeakEnergies out{{backscatter, E_p - backscatter, E_p - photopeak_half_window,
                           E_p + photopeak_half_window},
                          4};
    if (escape_peaks) {
        out.energy[4] = E_p - electron_rest_energy;
        out.energy[5] = E_p - double_escape;
        out.count = 6;
    }
    return out;
}

/// The region boundaries as the float64 array of the list that
/// calculate_regions builds: 0.0 (from the int 0), the photopeak energies and
/// max_value, with escape peaks sorted ascending. The list sort is stable and
/// compares numbers exactly, so for values with no NaN among them a stable
/// insertion sort puts them in the same order; the caller sees to that.
struct Boundaries {
    double value[8];
    int count;   // 6, or 8 with escape peaks
};

inline Boundaries boundaries(double E_p, double max_value, bool escape_peaks)
{
    const PhotopeakEnergies energies = photopeak_energies(E_p, escape_peaks);
    Boundaries out{{0.0}, energies.count + 2};
    for (int i = 0; i < energies.count; ++i)
        out.value[i + 1] = energies.energy[i];
    out.value[energies.count + 1] = max_value;
    if (escape_peaks)
        for (int i = 1; i < out.count; ++i)
            for (int j = i; j > 0 && out.value[j] < out.value[j - 1]; --j) {
                const double moved = out.value[j];
                out.value[j] = out.value[j - 1];
                out.value[j - 1] = moved;
            }
    return out;
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
