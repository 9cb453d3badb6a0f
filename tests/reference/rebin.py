"""Histogram rebinning, one old bin and one new bin at a time."""


def rebin_histogram(energy_axis, count_axis, new_energy_axis, start=None):
    """`start`: what the new bins hold before the sweep adds to them (zeros)."""
    old_n = len(count_axis)
    new_n = len(new_energy_axis) - 1
    new_counts = [0.0] * new_n if start is None else [float(x) for x in start]
    i = 0
    for j in range(old_n):
        old_left = float(energy_axis[j])
        old_right = float(energy_axis[j + 1])
        old_width = old_right - old_left
        if old_width <= 0:
            continue
        while i < new_n and new_energy_axis[i + 1] <= old_left:
            i += 1
        k = i
        while k < new_n and new_energy_axis[k] < old_right:
            new_left = float(new_energy_axis[k])
            new_right = float(new_energy_axis[k + 1])
            upper = new_right if old_right > new_right else old_right
            lower = new_left if new_left > old_left else old_left
            overlap = upper - lower
            if overlap > 0:
                new_counts[k] = new_counts[k] + (overlap / old_width) * float(count_axis[j])
            k += 1
    return new_counts


def place_counts(energy_axis, count_axis, new_energy_axis, rng, clip=False):
    """Whole counts placed at random, old bin by old bin: first the part
    below the first new edge (lost), then each overlapping new bin in
    ascending order takes rng.binomial(left, overlap / (old_right - lower))
    of the counts left; a probability of 1 takes all without a draw. With
    `clip`, the first and last new edges are moved out to the old ones."""
    new_energy_axis = [float(x) for x in new_energy_axis]
    if clip:
        new_energy_axis[0] = min(new_energy_axis[0], float(energy_axis[0]))
        new_energy_axis[-1] = max(new_energy_axis[-1], float(energy_axis[len(count_axis)]))
    new_n = len(new_energy_axis) - 1
    new_counts = [0] * new_n
    first = new_energy_axis[0]

    def take(left, p):
        if not p > 0.0:
            return 0
        if not p < 1.0:
            return left
        return int(rng.binomial(left, p))

    i = 0
    for j in range(len(count_axis)):
        left = int(count_axis[j])
        if left < 1:
            continue
        old_left, old_right = float(energy_axis[j]), float(energy_axis[j + 1])
        old_width = old_right - old_left
        below = min(old_right, first) - old_left
        if below > 0:
            left -= take(left, below / old_width)
        while i < new_n and new_energy_axis[i + 1] <= old_left:
            i += 1
        k = i
        while left > 0 and k < new_n and new_energy_axis[k] < old_right:
            new_left, new_right = new_energy_axis[k], new_energy_axis[k + 1]
            upper = new_right if old_right > new_right else old_right
            lower = new_left if new_left > old_left else old_left
            overlap = upper - lower
            if overlap > 0:
                taken = take(left, overlap / (old_right - lower))
                new_counts[k] += taken
                left -= taken
            k += 1
    return new_counts
