"""What the fuzzers make their arguments of, written once: the values worth
trying, the orders a list of them comes in, and the layouts an array can
have (a window of a larger array, at an odd address, read-only).

fuzz_buffers.py and fuzz_rows.py decode libFuzzer's bytes into these,
fuzz_campaign.py draws them with hypothesis. The helpers that make layouts
are self-contained, so that a finding can be printed as Python code that
defines them (fuzz_buffers.py --describe)."""

import math

import numpy as np

# Values that sit where the kernels decide something: NaN of both signs, the
# infinities, both zeros, subnormals and the extremes, the energies where
# regions meet (255.5 keV, the escape peaks), the threshold of stored entries.
# The order is part of the fuzzers' decoding: append, never reorder.
SPECIAL = [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, -5e-324,
           2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308,
           1e-300, 1e300, 255.5, 511.0, 1022.0, 1022.5, 1e-12]
MORE_SPECIAL = [-255.5]

ORDERS = ["drawn", "ascending", "descending", "ties"]


def sortable(x):
    """A sort key that puts NaN last."""
    return (math.isnan(x), x if not math.isnan(x) else 0.0)


def ordered(xs, order):
    """The list xs in `order`: as drawn, ascending, descending, or ascending
    with half of it repeated (ties); NaN sorts last."""
    if order == "ascending":
        return sorted(xs, key=sortable)
    if order == "descending":
        return sorted(xs, key=sortable, reverse=True)
    if order == "ties" and xs:
        return sorted(xs + xs[: 1 + len(xs) // 2], key=sortable)
    return list(xs)


def _window(x, step, offset=0):
    """x as every step-th element of a larger array from `offset` (counted
    from the end for negative steps), the gaps filled with 4321.5."""
    n = x.shape[0]
    base = np.full((abs(step) * n + offset + 1,) + x.shape[1:], 4321.5)
    view = base[offset::step][:n] if step > 0 else base[::-1][offset::-step][:n]
    view[...] = x
    return view


def _at_odd_address(x, shift):
    """A copy of x `shift` bytes into a bytearray, so at an odd address."""
    memory = bytearray(x.nbytes + shift)
    view = np.frombuffer(memory, np.float64, count=x.size, offset=shift).reshape(x.shape)
    view[...] = x
    return view


def _read_only(x):
    x.flags.writeable = False
    return x


LAYOUTS = [_window, _at_odd_address, _read_only]
