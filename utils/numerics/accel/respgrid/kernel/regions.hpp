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

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
