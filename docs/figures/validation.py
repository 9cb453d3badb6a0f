"""Interpolated rows against the true rows, on two synthetic detectors.

For each detector (germanium-like: synthetic.detector_response; NaI-like:
synthetic.integrated_response) the same reference energies, and rows
requested half-way between them: left, one interpolated row beside its two
reference rows and the true row at its energy; right, the L1 distance of
every half-way row from the truth, beside what interpolation_errors says of
each reference row from its neighbours alone (an upper bound).
"""

import matplotlib.pyplot as plt
import numpy as np

from vantor.utils.numerics.accel import interpolate_response, interpolation_errors
from vantor.utils.numerics.accel.synthetic import detector_response, integrated_response

ref_energies = np.array([59.5, 122.0, 255.5, 344.0, 511.0, 662.0, 835.0, 1000.0, 1233.7,
                         1500.0, 2000.0, 2614.0, 3000.0])
halfway = 0.5 * (ref_energies[:-1] + ref_energies[1:])
# Channels up to 3100 keV, past the top reference energy's photopeak window:
# 0.5 keV for the germanium-like detector (a photopeak of 1.5 to 3 keV FWHM
# over three channels or more), 2 keV for the NaI-like one.
ge_edges = np.arange(0.0, 3100.25, 0.5)
nai_edges = np.arange(0.0, 3101.0, 2.0)


def germanium(energies):
    """Counts per channel: detector_response gives the mean density."""
    return detector_response(energies, ge_edges) * np.diff(ge_edges)


def sodium_iodide(energies):
    return integrated_response(energies, nai_edges)


fig, axes = plt.subplots(2, 2, figsize=(11.0, 7.0), width_ratios=[1.4, 1.0])
for (row_ax, l1_ax), (name, model, edges, shown) in zip(
        axes, [("germanium-like (HPGe), 0.5 keV channels", germanium, ge_edges, 5),
               ("NaI-like, 2 keV channels", sodium_iodide, nai_edges, 5)]):
    centres = 0.5 * (edges[:-1] + edges[1:])
    response = model(ref_energies)
    R = interpolate_response(response, ref_energies, energies=halfway,
                             ref_channel_edges=edges, channel_edges=edges).toarray()
    truth = model(halfway)
    truth /= truth.sum(axis=1, keepdims=True)
    l1 = np.abs(R - truth).sum(axis=1)

    lo, hi = ref_energies[shown], ref_energies[shown + 1]
    for r, colour in [(shown, "tab:blue"), (shown + 1, "tab:orange")]:
        row_ax.semilogy(centres, response[r] / response[r].sum(), color=colour, lw=0.8,
                        label=f"reference row at {ref_energies[r]:g} keV")
    row_ax.semilogy(centres, truth[shown], color="crimson", lw=2.2, alpha=0.5,
                    label=f"true row at {halfway[shown]:g} keV")
    row_ax.semilogy(centres, R[shown], color="black", lw=0.9,
                    label=f"interpolated row at {halfway[shown]:g} keV (L1 {l1[shown]:.3f})")
    row_ax.set(xlim=(0, 1000), ylim=(1e-6, 0.5), ylabel="share of the row per channel",
               title=f"{name}")
    row_ax.legend(fontsize=7.5, loc="lower left")

    table = interpolation_errors(response, ref_energies, ref_channel_edges=edges)
    l1_ax.plot(table["energy"], table["l1"], "s", mfc="none", color="grey",
               label="interpolation_errors: each reference\nfrom its neighbours (upper bound)")
    l1_ax.plot(halfway, l1, "o", color="black", label="half-way rows against the truth")
    for crossing in (255.5, 1233.7):
        l1_ax.axvline(crossing, color="crimson", lw=0.8, ls=":")
    top = 1.7 * max(l1.max(), table["l1"].max())        # room for the legend
    l1_ax.set(xscale="log", ylim=(0, top), ylabel="L1 distance (0 to 2)",
              title="L1 distance from the true rows")
    l1_ax.legend(fontsize=7.5, loc="upper center")
axes[1, 0].set_xlabel("deposited energy (keV)")
axes[1, 1].set_xlabel("incident energy (keV); dotted: 255.5 and 1233.7 keV")
fig.tight_layout()
