"""The target of the coverage-guided fuzzer: bytes in, one call out.

tools/libfuzzer.sh runs it inside tests/native/fuzz_driver.cpp, which hands
every input libFuzzer makes to one_input(). An input is decoded into a call
of rebin_histogram_cy, respgrid_cy or calculate_regions whose arguments are
None, float64 ndarrays (strided, reversed, read-only, at odd addresses, of
other dtypes) or the test-only exporter of native/oddbuffer.c with any
format string, item size, number of dimensions (0, above 8 and above 64
too), extents and strides (negative and huge too), suboffsets, length and
read-only flag, given as it is or through an ndarray subclass that exports
it (respgrid_cy takes ndarrays only). The values form a problem the
function can solve, or anything. Now and then the module's `np` is rebound
so that the array the function allocates for its result is one the input
chose (see NumPyShim).

The exporter backs with real memory, sized to the byte, every byte that its
layout addresses, so that ASan sees any read past it. A layout that cannot
exist (a negative extent, extents whose product overflows, a span past the
address range, several dimensions and no shape) gets one byte: the functions
must refuse it, and before reading it.

Each call must return or raise an ordinary exception (never SystemError),
must leave the memory behind every argument as it was, must refuse the
layouts that cannot exist, must call a format character it cannot describe
not understood (not a mismatch with an "unparsable" element), and, when it
returns, must have accepted only buffers of one native 8-byte float per item
in the declared number of dimensions. A failed check raises AssertionError,
which the driver turns into a crash that libFuzzer saves with its input; a
crash, a sanitizer report, a C++ terminate or a call that outlasts
libFuzzer's -timeout is a finding too.

    python fuzz_buffers.py (--oddbuffer PATH | --describe) FILE...

replays saved inputs in this interpreter (a seed corpus, or a finding), and
with --describe prints Python code that makes the same call.
"""

import argparse
import array
import ctypes
import math
import struct
import sys
from pathlib import Path

import numpy as np

from fuzz_values import LAYOUTS, SPECIAL, _at_odd_address, _read_only, _window, ordered

oddbuffer = None    # the compiled exporter, loaded by setup()
functions = {}      # the functions under test by name, imported by setup()
modules = {}        # their modules, whose global `np` a call may rebind

INT64_MAX = 2**63 - 1
HONEST_ELEMENTS = 2048    # elements of a layout the exporter backs
HONEST_SPAN = 1 << 20     # bytes of it

FORMATS = [b"d", b"<d", b"=d", b"@d", b"^d", b"1d", b" d\n", b":x:d", b"d:x:", b"0xd",
           b"0fd", b"Zd", b"f", b"g", b"<g", b">d", b"!d", b"dd", b"2d", b"T{d}", b"Td",
           b"(2)d", b"(2", b"(1)d", b"e", b"n", b"N", b"x", b"xd", b"dx", b"", b":x:",
           b"99999999999999999999d", b"0d", b"@=d", b":d", b"Zi", b"q", b"B", b"P", None]
EXTENTS = [-1, -2, -8, -2**63, 2**63 - 1, 2**62, 2**61, 2**60 + 1, 2**32 + 1, 2**31,
           1 << 40, 3 << 59]
STRIDES = [0, 8, -8, 16, -16, 24, 1, 3, 7, 9, -5, 4, 2**62, -2**63, 2**63 - 1, 2**61,
           1 << 40, -(1 << 40)]
ITEMSIZES = [8, 8, 8, 8, 8, 8, 0, 1, 4, 16, -8, 2**62, -2**63]
NDIMS_EXTRA = [0, 3, 8, 9, 64, 65, 70, -1]
LONG_DOUBLE_IS_DOUBLE = ctypes.sizeof(ctypes.c_longdouble) == 8


class Source:
    """The input, read from its start; past its end every read gives zeros."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk.ljust(n, b"\0")

    def byte(self):
        return self.take(1)[0]

    def below(self, n):
        return self.byte() % n

    def pick(self, seq):
        return seq[self.byte() % len(seq)]

    def int64(self):
        return int.from_bytes(self.take(8), "little", signed=True)

    def double(self):
        return struct.unpack("<d", self.take(8))[0]


# Values.

def value(src):
    k = src.byte()
    if k < 192:
        return (k - 64) * 16.5
    if k < 240:
        return SPECIAL[k % len(SPECIAL)]
    return src.double()


def length(src, few=8):
    k = src.byte()
    if k < 248:
        return k % (few + 1)
    return 1000 + 40 * (k - 248)   # with another long list, the rebin lanes


def values(src, n, order=None):
    """n floats: drawn, ascending, descending or ascending with ties. Long
    lists come from a generator seeded by the input, not byte by byte."""
    order = src.pick(["drawn", "ascending", "ascending", "descending", "ties"]) \
        if order is None else order
    if n > 32:
        rng = np.random.default_rng(int.from_bytes(src.take(4), "little"))
        xs = (rng.uniform(-1e3, 1e3, n) if src.below(4) else
              rng.choice([*SPECIAL, 1.0, -3.0, 100.0], n)).tolist()
        if src.below(8) == 0:
            xs[rng.integers(n)] = value(src)
    else:
        xs = [value(src) for _ in range(n)]
    return ordered(xs, order)


def rebin_problem(src):
    """Old edges, counts and new edges; mostly ascending, one count fewer
    than edges."""
    if src.below(4):
        edges = values(src, length(src), "ascending")
        counts = values(src, max(len(edges) - 1, 0), "drawn")
        new_edges = values(src, max(length(src), 1), "ascending")
    else:
        edges = values(src, length(src))
        counts = values(src, length(src))
        new_edges = values(src, length(src))
    return [edges, counts, new_edges]


def respgrid_problem(src):
    """The five arrays: mostly requested energies bracketed by ascending
    reference energies and a matrix of one row per reference energy."""
    if src.below(4):
        ref_indices = sorted({20.0 + 50.0 * src.byte() for _ in range(2 + src.below(4))})
        if len(ref_indices) < 2:
            ref_indices.append(ref_indices[0] + 100.0)
        lo, hi = ref_indices[0], ref_indices[-1]
        requested = [lo + (hi - lo) * (1 + src.byte()) / 256 for _ in range(src.below(4))]
        ref_E_axis = values(src, 1 + src.below(12), "ascending")
        requested_E_axis = values(src, 1 + src.below(16), "ascending")
        matrix = [[abs(value(src)) for _ in ref_E_axis] for _ in ref_indices]
    else:
        ref_indices = values(src, length(src, 4))
        requested = values(src, length(src, 3))
        ref_E_axis = values(src, length(src))
        requested_E_axis = values(src, length(src))
        matrix = [values(src, length(src)) for _ in range(length(src, 4))]
        width = min(map(len, matrix), default=0)
        matrix = [row[:width] for row in matrix]
    return [matrix, ref_indices, ref_E_axis, requested, requested_E_axis]


# Arguments: the object, the memory behind it (compared before and after the
# call), how to make it again as Python code, and what its buffer claims.

class Arg:
    def __init__(self, obj, code, backing=(), layout=None):
        self.obj = obj
        self.code = code
        self.backing = list(backing)   # bytearrays and ndarrays
        self.layout = layout           # a Layout for exporter arguments

    def snapshot(self):
        return [bytes(b) if isinstance(b, bytearray) else b.tobytes() for b in self.backing]


def as_array(xs, ndim):
    if ndim == 2:
        return np.array(xs, dtype=np.float64).reshape(len(xs), len(xs[0]) if xs else 0)
    return np.array(xs, dtype=np.float64)


def flat(xs, ndim):
    return [x for row in xs for x in row] if ndim == 2 else list(xs)


HELPERS = LAYOUTS


def owner_of(x):
    """The object that owns the memory of ndarray x."""
    while isinstance(x, np.ndarray) and x.base is not None:
        x = x.base
    return x.obj if isinstance(x, memoryview) else x


def ndarray_arg(src, xs, ndim):
    """A real ndarray holding xs: contiguous or not, at an odd address,
    read-only, or of another dtype."""
    x = as_array(xs, ndim)
    code = f"np.array({xs!r}, dtype=np.float64)"
    how = src.below(12)
    if how == 1:   # a window with a step
        step = src.pick([2, 3, -1, -2])
        view = _window(x, step)
        return Arg(view, f"_window({code}, {step})", [view.base])
    if how == 2:
        shift = 1 + src.below(7)
        view = _at_odd_address(x, shift)
        return Arg(view, f"_at_odd_address({code}, {shift})", [owner_of(view)])
    if how == 3:
        return Arg(_read_only(x), f"_read_only({code})", [x])
    if how == 4 and ndim == 2:
        f = np.asfortranarray(x)
        return Arg(f, f"np.asfortranarray({code})", [f])
    if how == 5:
        dtype = src.pick(["<f4", ">f8", "<i8", "<c16", "<f2", "|b1", "<M8[s]", "<U2"])
        with np.errstate(all="ignore"):
            d = x.astype(dtype) if dtype[1] in "fcib" else np.zeros(x.shape, dtype)
        return Arg(d, f"{code}.astype({dtype!r})", [d])
    if how == 6:
        other = x.reshape(-1) if ndim == 2 else x[:, None]
        return Arg(other, f"{code}.reshape({other.shape})", [x])
    return Arg(x, code, [x])


class Layout:
    """What an exporter claims: everything its buffer record reports."""

    def __init__(self, fmt, itemsize, ndim, shape, strides, suboffsets, length, readonly,
                 strict):
        self.fmt, self.itemsize, self.ndim = fmt, itemsize, ndim
        self.shape, self.strides, self.suboffsets = shape, strides, suboffsets
        self.len, self.readonly, self.strict = length, readonly, strict

    def entries(self, seq):
        """The first ndim entries of a list, padded with zeros as the exporter
        pads them."""
        return (list(seq) + [0] * self.ndim)[: max(self.ndim, 0)]

    def extents(self):
        """Extents as a consumer reads them; None when the record gives none."""
        if self.ndim <= 0:
            return []
        if self.shape is not None:
            return self.entries(self.shape)
        if self.ndim == 1 and self.itemsize != 0:
            q = abs(self.len) // abs(self.itemsize)   # C division truncates
            return [q if (self.len < 0) == (self.itemsize < 0) else -q]
        return None

    def plan(self):
        """("absurd", None) for a layout that cannot exist, ("honest",
        offsets of every element from buf) for one the exporter can back,
        ("too large", None) otherwise."""
        if self.ndim <= 0:
            return "honest", [0]
        extents = self.extents()
        if extents is None:
            return ("absurd", None) if self.ndim > 1 else ("honest", [0])
        if any(e < 0 for e in extents):
            return "absurd", None
        if abs(self.itemsize) * math.prod(extents) > INT64_MAX:
            return "absurd", None
        if self.strides is None:
            strides, step = [], self.itemsize
            for e in reversed(extents):
                strides.insert(0, step)
                step *= e
                if abs(step) > INT64_MAX:
                    return "absurd", None
        else:
            strides = self.entries(self.strides)
        if all(e >= 1 for e in extents):
            if sum(abs(s) * (e - 1) for s, e in zip(strides, extents)) > INT64_MAX:
                return "absurd", None
        count = math.prod(extents)
        span = sum(abs(s) * (e - 1) for s, e in zip(strides, extents) if e > 0)
        if count > HONEST_ELEMENTS or span > HONEST_SPAN:
            return "too large", None
        if count == 0:
            return "honest", []
        offsets = [0]
        for s, e in zip(strides, extents):
            offsets = [o + i * s for o in offsets for i in range(e)]
        return "honest", offsets

    def must_refuse(self):
        return self.plan()[0] == "absurd"

    def acceptable(self, ndim):
        """What an accepted buffer of `ndim` dimensions must be: one native
        8-byte float per item, direct, and a layout that can exist."""
        if self.ndim != ndim or self.itemsize != 8 or not one_double(self.fmt):
            return False
        if self.must_refuse():
            return False
        if self.suboffsets is not None and self.len > 0:
            extents = self.extents() or []
            if any(s >= 0 for s in self.entries(self.suboffsets)):
                return False
            if self.strides is None and any(e > 1 for e in extents):
                return False
        return True


def one_double(fmt):
    """Whether a format string can describe exactly one native or
    little-endian 8-byte float (lenient: items with a repeat count of 0
    describe nothing, whatever their character)."""
    if fmt is None:
        return False   # a null format means unsigned bytes
    s = fmt.split(b"\0", 1)[0]
    i, native, found = 0, True, 0
    while i < len(s):
        c = chr(s[i])
        if c in " \n\r\t":
            i += 1
            continue
        if c == ":":
            close = s.find(b":", i + 1)
            if close < 0:
                return False
            i = close + 1
            continue
        if c in "@^=<":
            native = c in "@^"
            i += 1
            continue
        if c in ">!({T":
            return False
        count = 1
        if c in "0123456789":
            j = i
            while i < len(s) and chr(s[i]) in "0123456789":
                i += 1
            count = int(s[j:i])
        if i >= len(s):
            return False
        t = chr(s[i])
        i += 1
        if count == 0:
            continue
        if t == "d" or (t == "g" and native and LONG_DOUBLE_IS_DOUBLE):
            found += count
        else:
            return False
    return found == 1


def draw_layout(src, n_values, ndim):
    """An exporter's claims: mostly what an array of n_values floats in `ndim`
    dimensions would report, with any field replaced by something odd."""
    ndims = src.below(8) == 0
    nd = src.pick(NDIMS_EXTRA) if ndims else ndim
    k = src.byte()
    if k < 160:
        fmt = FORMATS[0] if k < 96 else FORMATS[k % len(FORMATS)]
    else:
        fmt = src.take(k % 12).split(b"\0", 1)[0]
    itemsize = src.pick(ITEMSIZES) if src.below(4) == 0 else 8
    if src.below(16) == 0:
        itemsize = src.int64()
    listed = min(max(nd, 0), 8 if src.below(4) else 256)   # the rest are zeros

    def extent(d):
        k = src.byte()
        if k < 160:
            return n_values if d == 0 else 1
        if k < 224:
            return k % 7
        if k < 248:
            return EXTENTS[k % len(EXTENTS)]
        return src.int64()

    shape = None if src.below(10) == 0 else [extent(d) for d in range(listed)]
    if shape is not None and nd == 2 and listed == 2 and n_values:
        shape = [shape[0], 1] if shape[1] == 1 and src.below(2) else shape

    def stride(d, natural):
        k = src.byte()
        if k < 160:
            return natural
        if k < 248:
            return STRIDES[k % len(STRIDES)]
        return src.int64()

    strides = None
    if src.below(5):
        natural, step = [], itemsize
        for e in reversed((shape or [n_values])[:listed]):
            natural.insert(0, step)
            step = step * e if abs(step * e) < 2**40 else step
        natural += [itemsize] * (listed - len(natural))
        strides = [stride(d, natural[d]) for d in range(listed)]
    suboffsets = None
    if src.below(8) == 0:
        suboffsets = [src.pick([-1, -1, -1, 0, 8, -9]) for _ in range(listed)]
    given_len = None
    if src.below(8) == 0:
        given_len = src.pick([0, -1, -8, 8, 16, INT64_MAX, -2**63])
    flags = src.byte()
    return Layout(fmt, itemsize, nd, shape, strides, suboffsets, given_len,
                  bool(flags & 1), bool(flags & 2))


def shrink(layout):
    """A layout too large to back, made small: extents below 5 (below 2
    past the third dimension), strides of at most 128 bytes either way and
    an item size below 64."""
    layout.itemsize %= 64
    if layout.shape is not None:
        layout.shape = [e % 5 if d < 3 else e % 2 for d, e in enumerate(layout.shape)]
    if layout.strides is not None:
        layout.strides = [s % 257 - 128 for s in layout.strides]


def settle_len(layout, given_len, n_items):
    """The length the record reports: the drawn one, n_items doubles without
    a shape, else what the exporter computes from the extents (wrapping as
    its unsigned arithmetic does)."""
    if given_len is not None:
        layout.len = given_len
    elif layout.shape is None:
        layout.len = 8 * n_items
    else:
        product = layout.itemsize
        for e in layout.entries(layout.shape):
            product *= e
        layout.len = (product + 2**63) % 2**64 - 2**63


def exporter_arg(src, xs, ndim):
    """The test-only exporter claiming a drawn layout over memory that holds
    xs where the layout puts its elements."""
    items = flat(xs, ndim)
    layout = draw_layout(src, len(xs), ndim)
    given_len = layout.len
    settle_len(layout, given_len, len(items))
    kind, offsets = layout.plan()
    if kind == "too large":
        shrink(layout)
        if layout.shape is None:
            given_len = layout.len % 64
        settle_len(layout, given_len, len(items))
        kind, offsets = layout.plan()
        assert kind == "honest", vars(layout)
    misalign = src.below(8) if src.below(4) == 0 else 0
    if kind == "absurd" or not offsets:   # nothing to read
        memory, offset = bytearray(1 + misalign), misalign
    else:
        element = layout.itemsize if 8 <= layout.itemsize <= 64 else 8
        low = min(offsets)
        size = max(offsets) + element - low
        memory = bytearray(misalign + size)
        offset = misalign - low
        for k, off in enumerate(offsets):
            x = items[k % len(items)] if items else 1.5
            start = offset + off
            memory[start:start + 8] = struct.pack("<d", x)
    obj = oddbuffer.OddBuffer(memory, layout.fmt, layout.itemsize, layout.shape,
                              layout.strides, layout.suboffsets, layout.readonly, offset,
                              ndim=layout.ndim, len=layout.len, strict=layout.strict)
    code = (f"OddBuffer(bytearray.fromhex({memory.hex()!r}), {layout.fmt!r}, "
            f"{layout.itemsize}, {layout.shape}, {layout.strides}, {layout.suboffsets}, "
            f"{layout.readonly}, {offset}, ndim={layout.ndim}, len={layout.len}, "
            f"strict={layout.strict})")
    return Arg(obj, code, [memory], layout)


def draw_arg(src, xs, ndim, ndarrays_only):
    """One argument holding xs (a list, or a list of rows for ndim 2)."""
    k = src.below(16)
    if k == 0:
        return Arg(None, "None")
    if k < 6:
        return ndarray_arg(src, xs, ndim)
    if (k < 8 and not ndarrays_only) or k == 8:   # the exporter itself
        return exporter_arg(src, xs, ndim)
    if k < 15:   # an ndarray subclass exporting through the exporter
        arg = exporter_arg(src, xs, ndim)
        real = as_array(xs, ndim)
        arg.obj = oddbuffer.ndarray_view(real, arg.obj)
        arg.code = f"ndarray_view(np.array({xs!r}, dtype=np.float64), {arg.code})"
        arg.backing.append(real)
        return arg
    other = src.below(5)
    if other == 0:
        return Arg(list(xs), repr(list(xs)))
    if other == 1:
        a = array.array("d", flat(xs, ndim))
        return Arg(a, f"array.array('d', {flat(xs, ndim)!r})", [a])
    if other == 2:
        x = as_array(xs, ndim)
        return Arg(memoryview(x), f"memoryview(np.array({xs!r}))", [x])
    if other == 3:
        return Arg(1.5, "1.5")
    return Arg(b"\0" * 16, "bytes(16)")


# Calls.

def draw_call(src):
    """(function name, parameter names, arguments, dimensions of the
    buffers that a call taking them must have accepted)"""
    target = src.below(8)
    if target < 4:
        names = ["energy_axis", "count_axis", "new_energy_axis"]
        xs = rebin_problem(src)
        args = [draw_arg(src, x, 1, False) for x in xs]
        return "rebin.rebin_histogram_cy", names, args, [1, 1, 1]
    if target < 7:
        names = ["response_matrix", "ref_indices", "ref_E_axis", "requested_indices",
                 "requested_E_axis"]
        xs = respgrid_problem(src)
        args = [draw_arg(src, x, 2 if i == 0 else 1, True) for i, x in enumerate(xs)]
        return "respgrid.respgrid_cy", names, args, [2, 1, 1, 1, 1]
    names = ["E_p", "max_value", "has_escape_peaks"]
    args = []
    for _ in range(2):
        if src.below(4):
            x = value(src)
            args.append(Arg(x, repr(x)))
        else:
            args.append(draw_arg(src, [value(src)], 1, False))
    flag = src.pick([True, False, None, 1])
    args.append(Arg(flag, repr(flag)))
    return "respgrid.calculate_regions", names, args, None


# The module global `np` rebound: NumPy itself, except that the array the
# function allocates for its result (np.zeros in rebin_histogram_cy, np.empty
# in respgrid_cy) is one the input chose: an argument itself, one of another
# shape, dtype or length, read-only, at an odd address, or the exporter. Its
# source is also written into every reproduction script.
SHIM_CODE = """
class _Shim:
    def __init__(self, make):
        self._make = make

    def __getattr__(self, name):
        return getattr(np, name)

    def zeros(self, n, dtype=None):
        return self._make(n)

    empty = zeros
"""
_shim_namespace = {"np": np}
exec(SHIM_CODE, _shim_namespace)
NumPyShim = _shim_namespace["_Shim"]


def draw_shim(src, args):
    """(make, code of make, exporter Arg or None, index of an aliased
    argument or None)"""
    k = src.below(8)
    if k == 0:
        i = src.below(len(args))
        return (lambda n: args[i].obj), f"lambda n: arg{i}", None, i
    if k == 1:
        return (lambda n: np.zeros(max(n - 1, 0))), "lambda n: np.zeros(max(n - 1, 0))", \
            None, None
    if k == 2:
        dtype = src.pick(["<f4", ">f8", "<i8"])
        return (lambda n: np.zeros(n, dtype)), f"lambda n: np.zeros(n, {dtype!r})", None, None
    if k == 3:
        return (lambda n: np.zeros((n, 1))), "lambda n: np.zeros((n, 1))", None, None
    if k == 4:
        return (lambda n: _read_only(np.zeros(n))), "lambda n: _read_only(np.zeros(n))", \
            None, None
    if k == 5:
        shift = 1 + src.below(7)
        return (lambda n: _at_odd_address(np.zeros(n), shift)), \
            f"lambda n: _at_odd_address(np.zeros(n), {shift})", None, None
    made = exporter_arg(src, [0.0] * length(src), 1)
    if src.below(2):
        made.obj = oddbuffer.ndarray_view(np.zeros(max(made.layout.len // 8, 0) % 4096),
                                          made.obj)
        made.code = f"ndarray_view(np.zeros({max(made.layout.len // 8, 0) % 4096}), " \
            f"{made.code})"
    return (lambda n: made.obj), "lambda n: _made", made, None


def decode(data):
    src = Source(data)
    fn_name, names, args, ndims = draw_call(src)
    fn = functions.get(fn_name)
    shim = draw_shim(src, args) if ndims and src.below(8) == 0 else None
    style = src.below(4)
    objs = [a.obj for a in args]
    if style == 1:
        kwargs = dict(zip(reversed(names), reversed(objs)))
        call = lambda: fn(**kwargs)   # noqa: E731
        spelled = ", ".join(f"{n}=arg{names.index(n)}" for n in reversed(names))
    elif style == 2:
        cut = src.below(len(names) + 1)
        kwargs = dict(zip(names[cut:], objs[cut:]))
        call = lambda: fn(*objs[:cut], **kwargs)   # noqa: E731
        spelled = ", ".join([f"arg{i}" for i in range(cut)] +
                            [f"{n}=arg{i + cut}" for i, n in enumerate(names[cut:])])
    else:
        call = lambda: fn(*objs)   # noqa: E731
        spelled = ", ".join(f"arg{i}" for i in range(len(names)))
    spelled = f"{fn_name}({spelled})"
    if shim is not None:
        module = fn_name.split(".")[0]
        bare = call
        spelled = (SHIM_CODE + (f"_made = {shim[2].code}\n" if shim[2] else "") +
                   f"{module}.np = _Shim({shim[1]})\n{spelled}")

        def call():
            modules[module].np = NumPyShim(shim[0])
            try:
                return bare()
            finally:
                modules[module].np = np
    return call, spelled, args, ndims, shim


def one_input(data):
    call, _, args, ndims, shim = decode(data)
    before = [a.snapshot() for a in args]
    try:
        with np.errstate(all="ignore"):
            call()
        error = None
    except SystemError:
        raise
    except Exception as e:   # any ordinary exception is an answer
        error = e
    finally:
        changed = [i for i, (a, b) in enumerate(zip(args, before)) if a.snapshot() != b]
    if shim is not None:
        if shim[3] in changed:
            changed.remove(shim[3])   # the result was placed there
        if shim[2] is not None:
            args = args + [shim[2]]   # acquired like an argument
            ndims = ndims + [1]
    assert not changed, f"the call changed the memory of arguments {changed}"
    # A format character the frame cannot describe is one it does not
    # understand, not an element of some other type.
    assert "unparsable format string" not in str(error), error
    for i, a in enumerate(args):
        if a.layout is not None and a.layout.must_refuse():
            assert error is not None, f"argument {i} claims a layout that cannot exist"
    if error is None and ndims:
        for i, (a, ndim) in enumerate(zip(args, ndims)):
            if a.layout is not None:
                assert a.layout.acceptable(ndim), \
                    f"argument {i} was accepted: {vars(a.layout)}"
    return 0


PRELUDE = """\
import array
import numpy as np
from oddbuffer import OddBuffer, ndarray_view
from vantor.utils.numerics.accel import rebin, respgrid
"""


def describe(data):
    """Python code that makes the same call (with oddbuffer importable)."""
    import inspect
    _, spelled, args, _, _ = decode(data)
    lines = [f"arg{i} = {a.code}" for i, a in enumerate(args)]
    helpers = "\n\n".join(inspect.getsource(f) for f in HELPERS)
    return f"{PRELUDE}\n\n{helpers}\n\n" + "\n".join(lines) + f"\n{spelled}\n"


class NoExporter:
    """Stands in for the exporter where inputs are only described."""

    @staticmethod
    def OddBuffer(*args, **kwargs):
        return None

    @staticmethod
    def ndarray_view(array, exporter):
        return None


def setup(oddbuffer_path):
    """Loads the compiled exporter and the functions under test (done once,
    by the driver or main); with None, only describes inputs."""
    global oddbuffer
    if oddbuffer_path is None:
        oddbuffer = NoExporter
        return 0
    import importlib.util
    spec = importlib.util.spec_from_file_location("oddbuffer", oddbuffer_path)
    oddbuffer = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(oddbuffer)
    sys.modules["oddbuffer"] = oddbuffer
    from vantor.utils.numerics.accel import rebin, respgrid
    modules.update({"rebin": rebin, "respgrid": respgrid})
    functions.update({"rebin.rebin_histogram_cy": rebin.rebin_histogram_cy,
                      "respgrid.respgrid_cy": respgrid.respgrid_cy,
                      "respgrid.calculate_regions": respgrid.calculate_regions})
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--oddbuffer", help="the compiled exporter (to run inputs)")
    parser.add_argument("--describe", action="store_true")
    parser.add_argument("files", nargs="+", type=Path)
    options = parser.parse_args()
    if not options.describe and not options.oddbuffer:
        parser.error("running inputs needs --oddbuffer")
    setup(None if options.describe else options.oddbuffer)
    failures = 0
    for path in options.files:
        for file in sorted(path.iterdir()) if path.is_dir() else [path]:
            data = file.read_bytes()
            if options.describe:
                print(f"# {file}\n{describe(data)}")
                continue
            print(file, flush=True)
            try:
                one_input(data)
            except AssertionError as e:
                failures += 1
                print(f"{file}: {e}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
