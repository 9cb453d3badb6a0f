"""Synthetic detector responses: rows to try the package with, without
measured data. They serve the README, the examples, the demo, the
benchmarks and the tests alike; they model a germanium-like detector
qualitatively and are no substitute for a measured or simulated response.

`synthetic_response`: each row is the response of a detector to photons of
one incident energy E (keV) on an energy axis: a Gaussian photopeak at E, a
Compton continuum that rises towards the Compton edge and stops there, a
backscatter peak, and above 1022 keV the single and double escape peaks at
E - 511 and E - 1022. Far above the photopeak a row is exactly zero, so
about half of an interpolated row is stored in sparse form.

`detector_response`: a more physical model, integrated over channels
(needs SciPy, a dependency of the package).

`integrated_response`: a made-up 3-inch NaI(Tl)-like scintillator whose
rows are exact integrals of a known density over each channel, scaled by a
detection efficiency, with the photopeak share of every row known exactly:
a known truth to measure interpolated rows against. `calibration_edges`
gives the channel edges of a non-linear energy calibration for it.
"""

import numpy as np


def synthetic_response(ref_energies, axis):
    """One row per incident energy in `ref_energies`, one column per entry of
    `axis`, as a float64 array."""
    axis = np.asarray(axis, dtype=float)
    rows = []
    for E in np.asarray(ref_energies, dtype=float):
        sigma = 1.0 + 0.03 * np.sqrt(E)   # resolution grows with energy
        backscatter = E / (2.0 * E / 511.0 + 1.0)
        edge = E - backscatter

        def peak(centre, width):
            return np.exp(-0.5 * ((axis - centre) / width) ** 2)

        row = peak(E, sigma)
        row += 0.4 * np.where(axis < edge, 0.5 + 0.5 * axis / edge, 0.0)
        row += 0.1 * peak(backscatter, 3 * sigma)
        if E > 1022.0:
            row += 0.2 * peak(E - 511.0, sigma) + 0.1 * peak(E - 1022.0, sigma)
        rows.append(row)
    return np.array(rows)


def fwhm_keV(E):
    """Energy resolution (full width at half maximum, keV) at energy E (keV)
    of the detector that `detector_response` models: electronic noise plus
    charge-carrier statistics, as for a germanium detector."""
    return np.sqrt(1.5**2 + 0.004 * np.asarray(E, dtype=float))


def detector_response(ref_energies, channel_edges):
    """A more physical response: one row per incident energy (keV) in
    `ref_energies`, one column per channel between consecutive
    `channel_edges` (keV), each value the mean density of the channel.

    Per row: a Gaussian photopeak whose share of the row falls with energy;
    a Klein-Nishina Compton continuum from 0 to the Compton edge, the edge
    blurred by the resolution; a plateau of multiple scattering between the
    edge and the photopeak; a broad backscatter peak; and above 1022 keV
    single and double escape peaks that grow with the energy above the pair
    threshold. Rows are not normalised.
    """
    from scipy.special import erf, expit

    edges = np.asarray(channel_edges, dtype=float)
    lo, hi = edges[:-1], edges[1:]
    centre, width = 0.5 * (lo + hi), hi - lo

    def gaussian(mean, sigma):
        """Mean density over each channel of a unit-area Gaussian."""
        z_hi = (hi - mean) / (np.sqrt(2.0) * sigma)
        z_lo = (lo - mean) / (np.sqrt(2.0) * sigma)
        return 0.5 * (erf(z_hi) - erf(z_lo)) / width

    def falling(at, sigma):
        """1 well below `at`, 0 well above, a blurred step between."""
        return expit(-1.702 * (centre - at) / sigma)

    rows = []
    for E in np.asarray(ref_energies, dtype=float):
        sigma = fwhm_keV(E) / 2.3548
        eps = E / 511.0
        backscatter = E / (2.0 * eps + 1.0)
        edge = E - backscatter

        # Klein-Nishina: electron energy T = s E, 0 <= T <= edge.
        s = np.clip(centre, 0.0, edge) / E
        kn = 2.0 + s**2 / (eps**2 * (1.0 - s) ** 2) + s / (1.0 - s) * (s - 2.0 / eps)
        sigma_edge = fwhm_keV(edge) / 2.3548
        compton = kn * falling(edge, sigma_edge)
        compton /= np.sum(compton * width)
        plateau = (1.0 - falling(edge, sigma_edge)) * falling(E - 3.0 * sigma, sigma)
        plateau /= max(np.sum(plateau * width), 1e-300)

        photo = 1.0 / (1.0 + E / 400.0)          # photopeak share of the row
        pair = 0.6 * max(0.0, 1.0 - 1022.0 / E) ** 1.5
        sigma_b = np.hypot(fwhm_keV(backscatter) / 2.3548, 0.08 * backscatter)
        row = (photo * gaussian(E, sigma)
               + (1.0 - photo) * (0.93 * compton + 0.04 * plateau)
               + 0.03 * (1.0 - photo) * gaussian(backscatter, sigma_b))
        if E > 1022.0:
            row += photo * pair * (gaussian(E - 511.0, fwhm_keV(E - 511.0) / 2.3548)
                                   + 0.7 * gaussian(E - 1022.0, fwhm_keV(E - 1022.0) / 2.3548))
        rows.append(row)
    return np.array(rows)


def calibration_edges(channels, top, width_ratio=1.0):
    """Channel edges (keV) from 0 to `top` of a non-linear energy
    calibration: `channels` channels whose widths grow linearly from the
    first to the last by `width_ratio` (1 gives channels of equal width)."""
    k = np.arange(channels, dtype=float)
    widths = 1.0 + (width_ratio - 1.0) * k / max(channels - 1, 1)
    widths *= top / np.sum(widths)
    edges = np.concatenate([[0.0], np.cumsum(widths)])
    edges[-1] = top
    return edges


def scintillator_fwhm_keV(E):
    """Energy resolution (FWHM, keV) at energy E (keV) of the scintillator
    that `integrated_response` models: 7 % at 662 keV, growing as sqrt(E)."""
    return 1.8 * np.sqrt(np.asarray(E, dtype=float))


def photopeak_share(E):
    """Share of the photopeak in the response at incident energy E (keV) of
    the scintillator that `integrated_response` models (before the channel
    axis cuts anything off)."""
    return 1.0 / (1.0 + (np.asarray(E, dtype=float) / 650.0) ** 1.2)


def scintillator_efficiency(E):
    """Detection efficiency (counts per emitted photon) at incident energy
    E (keV) of the scintillator that `integrated_response` models: the
    absolute scale of its rows."""
    E = np.asarray(E, dtype=float)
    return 0.05 * (E / 100.0) ** -0.55 * -np.expm1(-((E / 25.0) ** 2))


def _phi_integrals(u):
    """Antiderivatives of the standard normal CDF Phi and of u * Phi at u."""
    from scipy.special import ndtr

    Phi = ndtr(u)
    phi = np.exp(-0.5 * u * u) / np.sqrt(2.0 * np.pi)
    return u * Phi + phi, 0.5 * ((u * u - 1.0) * Phi + u * phi)


def _blurred_linear_cdf(x, knots, heights, sigma):
    """CDF at `x` of the piecewise-linear density through (`knots`,
    `heights`) (zero outside), blurred by a Gaussian of width `sigma`:
    closed form, segment by segment."""
    x = np.asarray(x, dtype=float)[:, None]
    t0, t1 = knots[:-1], knots[1:]
    a, b = heights[:-1], (heights[1:] - heights[:-1]) / (t1 - t0)
    I0_hi, I1_hi = _phi_integrals((x - t0) / sigma)
    I0_lo, I1_lo = _phi_integrals((x - t1) / sigma)
    G = sigma * ((a + b * (x - t0)) * (I0_hi - I0_lo) - b * sigma * (I1_hi - I1_lo))
    return G.sum(axis=1)


def _gaussian_cdf(x, mean, sigma):
    from scipy.special import ndtr

    return ndtr((np.asarray(x, dtype=float) - mean) / sigma)


def integrated_response(ref_energies, channel_edges, parts=False):
    """A made-up 3-inch NaI(Tl)-like scintillator: one row per incident
    energy (keV) in `ref_energies`, one column per channel between
    consecutive `channel_edges` (keV), each value the probability that an
    emitted photon deposits an energy within that channel: the exact
    integral over the channel of a known density, times the detection
    efficiency `scintillator_efficiency`.

    The density, per incident energy E: a Gaussian photopeak at E (share
    `photopeak_share`, width `scintillator_fwhm_keV`); above 1022 keV single
    and double escape peaks at E - 511 and E - 1022; a Compton continuum
    following Klein-Nishina (piecewise linear through 33 points) from 0 to
    the Compton edge, blurred by the resolution at the edge; a plateau of
    multiple scattering from the edge to E; a broad backscatter peak. Parts
    of it may lie outside the channels given.

    With ``parts=True`` the result is a dict of arrays of that shape, one
    per part (``"photopeak"``, ``"escape"``, ``"compton"``, ``"plateau"``,
    ``"backscatter"``), which sum to the rows.
    """
    edges = np.asarray(channel_edges, dtype=float)
    names = ("photopeak", "escape", "compton", "plateau", "backscatter")
    rows = {name: [] for name in names}
    for E in np.asarray(ref_energies, dtype=float):
        sigma = scintillator_fwhm_keV(E) / 2.3548
        eps = E / 511.0
        backscatter = E / (2.0 * eps + 1.0)
        edge = E - backscatter
        photo = float(photopeak_share(E))
        pair = 0.2 * max(0.0, 1.0 - 1022.0 / E) ** 1.5
        rest = 1.0 - photo * (1.0 + 1.5 * pair)

        def cdf_gauss(mean, width):
            return _gaussian_cdf(edges, mean, width)

        # Klein-Nishina: electron energy T = s E, 0 <= T <= edge.
        s = np.linspace(0.0, edge, 33) / E
        kn = 2.0 + s**2 / (eps**2 * (1.0 - s) ** 2) + s / (1.0 - s) * (s - 2.0 / eps)
        knots = s * E
        kn /= np.sum(0.5 * (kn[1:] + kn[:-1]) * np.diff(knots))   # unit area
        sigma_edge = scintillator_fwhm_keV(edge) / 2.3548
        cdf = {
            "photopeak": photo * cdf_gauss(E, sigma),
            "escape": np.zeros_like(edges),
            "compton": 0.88 * rest * _blurred_linear_cdf(edges, knots, kn, sigma_edge),
            "plateau": 0.07 * rest * _blurred_linear_cdf(
                edges, np.array([edge, E]), np.full(2, 1.0 / (E - edge)), sigma),
            "backscatter": 0.05 * rest * cdf_gauss(
                backscatter, np.hypot(scintillator_fwhm_keV(backscatter) / 2.3548,
                                      0.1 * backscatter)),
        }
        if pair:
            cdf["escape"] = photo * pair * (
                cdf_gauss(E - 511.0, scintillator_fwhm_keV(E - 511.0) / 2.3548)
                + 0.5 * cdf_gauss(E - 1022.0, scintillator_fwhm_keV(E - 1022.0) / 2.3548))
        efficiency = float(scintillator_efficiency(E))
        for name in names:
            # Differences of the closed forms far below a part can round
            # to a few 1e-14 below zero: a probability is not negative.
            rows[name].append(efficiency * np.maximum(np.diff(cdf[name]), 0.0))
    result = {name: np.array(rows[name]).reshape(-1, len(edges) - 1) for name in names}
    return result if parts else sum(result.values())
