"""Input checks of the user layer: arrays of real numbers, converted to
float64 without loss, of the right dimensions, finite and ascending where
the kernels need it. Every message names the argument and says what to
change. Each check is one vectorised pass; nothing here touches the
kernels' arithmetic.
"""

import math
import operator
import os
import sys
import warnings

import numpy as np

from . import AccelWarning

# Integers up to 2**53 in magnitude are exact in float64; some larger ones
# would round.
_EXACT_INT = 2**53
_PACKAGE_DIR = os.path.dirname(__file__)


def warn(message):
    """An AccelWarning attributed to the caller's first frame outside this
    package."""
    if sys.version_info >= (3, 12):
        warnings.warn(message, AccelWarning, skip_file_prefixes=(_PACKAGE_DIR,))
        return
    # Python 3.11 has no skip_file_prefixes: the same frame, by its level.
    level, frame = 1, sys._getframe()
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE_DIR):
        level, frame = level + 1, frame.f_back
    warnings.warn(message, AccelWarning, stacklevel=level)


def entries(count):
    """'no entries', 'only 1 entry' or 'N entries'."""
    return {0: "no entries", 1: "only 1 entry"}.get(count, f"{count} entries")


def _dtype_problem(value, a):
    """What is wrong with the kind of data in `a`, or None when it holds
    integers or floats."""
    kind = a.dtype.kind
    if kind in "iuf":
        return None
    if kind == "c":
        return (f"complex values (dtype {a.dtype}). If the imaginary parts are zero, "
                "pass the real part (np.real(...))")
    if kind == "b":
        return "booleans. Pass numbers, e.g. x.astype(float) if that is meant"
    if kind in "US":
        return (f"text (dtype {a.dtype}). Convert it to numbers first, e.g. "
                "np.asarray(x, dtype=float)")
    if kind == "O":
        if value is None:
            return "None. Pass an array of numbers"
        return ("Python objects (dtype object): None, missing values or mixed types. "
                "Convert to a float array first, with missing values replaced")
    return f"dtype {a.dtype}. Pass integers or floats"


def as_real_array(name, value, ndim, meaning=""):
    """`value` as an ndarray of integers or floats (its dtype kept, not yet
    copied) with `ndim` dimensions, or at least one dimension when `ndim` is
    None. TypeError for data that are not real numbers, ValueError for the
    wrong number of dimensions."""
    if isinstance(value, np.ma.MaskedArray) and np.ma.is_masked(value):
        raise TypeError(
            f"{name} is a masked array with masked entries, which the computation "
            f"would read as ordinary values. Fill them first ({name}.filled(...)) "
            "or drop them")
    try:
        a = np.asarray(value)
    except (ValueError, TypeError) as exc:
        raise ValueError(
            f"{name} could not be turned into an array ({exc}). Pass a rectangular "
            "array of numbers") from exc
    problem = _dtype_problem(value, a)
    if problem:
        raise TypeError(f"{name} must hold real numbers, not {problem}.")
    if ndim is None:
        if a.ndim == 0:
            raise ValueError(
                f"{name} must have at least one dimension{meaning}; got a single "
                f"number. Wrap it in a list: [{a.item()!r}]")
    elif a.ndim != ndim:
        got = (f"a single number ({a.item()!r})" if a.ndim == 0
               else f"a {a.ndim}-D array of shape {a.shape}")
        hint = ". Wrap it in a list" if a.ndim == 0 and ndim == 1 else ""
        raise ValueError(f"{name} must be {ndim}-D{meaning}; got {got}{hint}.")
    return a


def _first(mask):
    """The first position (a tuple index) where `mask` is true."""
    flat = int(np.argmax(mask.ravel()))
    return np.unravel_index(flat, mask.shape)


def _index_text(name, index):
    return f"{name}[{', '.join(str(int(i)) for i in index)}]"


def check_exact(name, a):
    """ValueError unless every value of `a` (from `as_real_array`) is exact
    in float64: integers beyond 2**53 and extended-precision values that
    float64 cannot hold are refused."""
    if not a.size:
        return
    if a.dtype.kind in "iu" and a.dtype.itemsize >= 8:
        if a.max() <= _EXACT_INT and (a.dtype.kind == "u" or a.min() >= -_EXACT_INT):
            return
        where = _first((a > _EXACT_INT) | (a < -_EXACT_INT) if a.dtype.kind == "i"
                       else a > _EXACT_INT)
        raise ValueError(
            f"{_index_text(name, where)} = {a[where]} is an integer beyond 2**53, "
            "which float64 cannot represent exactly. Pass float values if the "
            "rounding is acceptable")
    if a.dtype.kind == "f" and a.dtype.itemsize > 8:
        converted = a.astype(np.float64)
        with np.errstate(invalid="ignore"):
            inexact = ~((converted == a) | (np.isnan(converted) & np.isnan(a)))
        if inexact.any():
            where = _first(inexact)
            raise ValueError(
                f"{_index_text(name, where)} = {a[where]} has more precision than "
                "float64 holds. Round it to float64 first (x.astype(np.float64)) if "
                "that is acceptable")


def to_float64(name, a, *, writable=False):
    """`a` (from `as_real_array`) as a float64 array after `check_exact`,
    copied only when its dtype differs or, with `writable`, when it is
    read-only (the kernels read any strides and any alignment in place)."""
    check_exact(name, a)
    converted = a.astype(np.float64, copy=False)
    if writable and not converted.flags.writeable:
        converted = converted.copy()
    return converted


def check_finite(name, a, fix=""):
    """ValueError naming the first NaN or infinite entry of `a`."""
    finite = np.isfinite(a)
    if not finite.all():
        where = _first(~finite)
        raise ValueError(
            f"{name} must be finite: {_index_text(name, where)} = {float(a[where])!r}."
            f"{' ' + fix if fix else ''}")


def check_strictly_ascending(name, a, fix):
    """ValueError naming the first entry of the finite 1-D `a` that is not
    above the one before it."""
    if len(a) < 2:
        return
    rises = a[1:] > a[:-1]
    if rises.all():
        return
    i = int(np.argmin(rises)) + 1
    if not rises.any():
        order = "descends"
    elif a[i] == a[i - 1]:
        order = "repeats a value"
    else:
        order = "is not in ascending order"
    raise ValueError(
        f"{name} must be strictly ascending, but it {order}: {name}[{i}] = "
        f"{float(a[i])!r} follows {name}[{i - 1}] = {float(a[i - 1])!r}. {fix}")


def check_axis(name, a, fix, finite_fix=""):
    """ValueError unless the 1-D `a` is finite and strictly ascending. One
    pass when it is: a strictly ascending array with finite ends is finite
    throughout (a comparison with NaN is false)."""
    if len(a) >= 2 and (a[1:] > a[:-1]).all() and math.isfinite(a[0]) and math.isfinite(
            a[-1]):
        return
    check_finite(name, a, finite_fix)
    check_strictly_ascending(name, a, fix)


def check_count(name, value):
    """`value` as an int of at least 1 (TypeError for a non-integer)."""
    try:
        count = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if count < 1:
        raise ValueError(f"{name} must be at least 1, not {count}")
    return count
