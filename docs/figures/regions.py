"""The regions of a response row and how they move with the incident energy.

Left: the region boundaries of calculate_regions against the incident
energy, and the two energies where two of them change order. Right: rows of
the synthetic NaI-like detector at two incident energies, each with its
regions shaded between its boundaries.
"""

import matplotlib.pyplot as plt
import numpy as np

from vantor.utils.numerics.accel.respgrid import calculate_regions
from vantor.utils.numerics.accel.synthetic import integrated_response

E = np.linspace(30.0, 3000.0, 1200)
B = E / ((E + E) / 511.0 + 1.0)                      # backscatter peak
boundaries = {
    "backscatter peak": B,
    "Compton edge": E - B,
    "photopeak window, E - 10 and E + 10": E - 10.0,
    "single escape, E - 511": np.where(E > 1022.0, E - 511.0, np.nan),
    "double escape, E - 1022": np.where(E > 1022.0, E - 1022.0, np.nan),
}
colours = ["tab:blue", "tab:orange", "black", "tab:green", "tab:red"]

fig = plt.figure(figsize=(11.0, 5.2))
grid = fig.add_gridspec(2, 2, width_ratios=[1.0, 1.2])
left = fig.add_subplot(grid[:, 0])
for (label, y), colour in zip(boundaries.items(), colours):
    left.plot(E, y, color=colour, lw=1.4, label=label)
left.plot(E, E + 10.0, color="black", lw=1.4)
for crossing, text, dy in [(255.5, "255.5 keV: the Compton edge\ncrosses the backscatter peak", 900),
                           (1233.7, "1233.7 keV: the double escape\ncrosses the backscatter peak", 500)]:
    b = crossing / (2 * crossing / 511.0 + 1.0)
    left.plot([crossing], [b], "o", mfc="none", mec="crimson", ms=9, mew=1.5)
    left.annotate(text, (crossing, b), xytext=(crossing + 250, b + dy), fontsize=8,
                  bbox={"fc": "white", "ec": "none", "alpha": 0.85},
                  arrowprops={"arrowstyle": "-", "color": "crimson"})
left.axvline(1022.0, color="grey", ls=":", lw=1)
left.text(1060, 1900, "1022 keV: above, the\nescape peaks are\nboundaries", fontsize=8,
          bbox={"fc": "white", "ec": "none", "alpha": 0.85},
          color="dimgrey", va="top")
left.set(xlabel="incident energy E (keV)", ylabel="boundary: deposited energy (keV)",
         xlim=(0, 3000), ylim=(0, 3000), title="Region boundaries against E")
left.legend(fontsize=7.5, loc="upper left", framealpha=0.95)

edges = np.arange(0.0, 2001.0, 2.0)
centres = 0.5 * (edges[:-1] + edges[1:])
shades = ["#dbe9f6", "#fde0c5"]
for k, energy in enumerate([662.0, 1500.0]):
    ax = fig.add_subplot(grid[k, 1])
    row = integrated_response([energy], edges)[0]
    regions = calculate_regions(energy, 2000.0, energy > 1022.0)
    for i, (lo, hi) in enumerate(zip(regions[:-1], regions[1:])):
        ax.axvspan(max(lo, 0.0), hi, color=shades[i % 2], lw=0)
    ax.semilogy(centres, row / row.sum() / 2.0, color="black", lw=1.0)
    ax.set(xlim=(0, 2000), ylim=(1e-5, 0.2), ylabel="share per keV")
    ax.text(0.99, 0.92, f"E = {energy:g} keV: {len(regions) - 1} regions", ha="right",
            va="top", transform=ax.transAxes, fontsize=8.5,
            bbox={"fc": "white", "ec": "none", "alpha": 0.8})
    if k == 0:
        ax.set_title("Rows of the NaI-like detector, regions shaded in turn")
    else:
        ax.set_xlabel("deposited energy (keV)")
fig.tight_layout()
