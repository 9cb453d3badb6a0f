"""Helpers shared by the tests."""

import contextlib
import subprocess
import sys
import textwrap
import traceback
import types

RESPGRID_PATH = "vantor/utils/numerics/accel/respgrid"
REBIN_PATH = "vantor/utils/numerics/accel/rebin"
REGIONS = "vantor.utils.numerics.accel.respgrid.calculate_regions"
RESPGRID_CY = "vantor.utils.numerics.accel.respgrid.respgrid_cy"
INTERPOLATE = "vantor.utils.numerics.accel.respgrid.interpolate_response_row"
REBIN = "vantor.utils.numerics.accel.rebin.rebin_histogram_cy"


# Code that makes `interp`, a subinterpreter that shares the main
# interpreter's lock and admits any extension module (a "legacy" one), and
# binds `interpreters`, the interpreter's private module with create,
# run_string and destroy, which Python 3.13 renamed.
if sys.version_info >= (3, 13):
    NEW_SUBINTERPRETER = ("import _interpreters as interpreters; "
                          "interp = interpreters.create('legacy')")
else:
    NEW_SUBINTERPRETER = ("import _xxsubinterpreters as interpreters; "
                          "interp = interpreters.create(isolated=False)")


def our_frames(exc_info):
    """(function, line) of the traceback entries that the modules added."""
    tb = exc_info.tb if hasattr(exc_info, "tb") else exc_info.__traceback__
    return [
        (frame.name, frame.lineno)
        for frame in traceback.extract_tb(tb)
        if frame.filename.startswith("vantor/utils/numerics/accel/")
    ]


def our_entries(exc_info):
    """(file, function, line) of the entries that the modules added."""
    tb = exc_info.tb if hasattr(exc_info, "tb") else exc_info.__traceback__
    return [
        (frame.filename, frame.name, frame.lineno)
        for frame in traceback.extract_tb(tb)
        if frame.filename.startswith("vantor/utils/numerics/accel/")
    ]


def run_python(code, *args, check=True, timeout=300, env=None):
    """Runs `code` in a fresh interpreter (with the environment `env`, default
    this process's); returns the completed process. A child still running
    after `timeout` seconds is killed and fails the test
    (subprocess.TimeoutExpired)."""
    proc = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )
    if check and proc.returncode != 0:
        raise AssertionError(
            f"child exited with {proc.returncode}\nstdout:\n{proc.stdout}\n"
            f"stderr:\n{proc.stderr}"
        )
    return proc


def misaligned(a):
    """A float64 copy of `a` in a byte buffer at an odd address, as a
    transport that rebuilds arrays from bytes may hand them over."""
    import numpy as np

    buffer = bytearray(a.nbytes + 1)
    b = np.frombuffer(buffer, dtype=np.float64, offset=1, count=a.size).reshape(a.shape)
    b[...] = a
    return b


def a(*values):
    """A float64 array of `values`; short, for tables of cases."""
    import numpy as np

    return np.array(values, dtype=float)


def same_bits(got, expected):
    """Whether two arrays, or two sequences of arrays (CSR triples), are the
    same: dtypes, shapes and every byte."""
    import numpy as np

    if isinstance(got, np.ndarray) or isinstance(expected, np.ndarray):
        got, expected = [got], [expected]
    got, expected = list(got), list(expected)
    return len(got) == len(expected) and all(
        np.asarray(g).dtype == np.asarray(e).dtype and np.shape(g) == np.shape(e)
        and np.asarray(g).tobytes() == np.asarray(e).tobytes() for g, e in zip(got, expected))


class RecordingNumPy:
    """Stands in for a module's `np`: NumPy itself but for `overrides`,
    recording each call of its functions as (name, args) in `calls`, and the
    arrays zeros() made in `made`."""

    def __init__(self, **overrides):
        self.calls = []
        self.made = []
        self.overrides = overrides

    def zeros(self, *args, **kwargs):
        import numpy as np

        self.calls.append(("zeros", args))
        self.made.append(self.overrides.get("zeros", np.zeros)(*args, **kwargs))
        return self.made[-1]

    def __getattr__(self, name):
        import numpy as np

        if name in self.overrides:
            return self.overrides[name]
        attr = getattr(np, name)
        if not callable(attr) or isinstance(attr, type):
            return attr

        def recorded(*args, **kwargs):
            self.calls.append((name, args))
            return attr(*args, **kwargs)

        return recorded


@contextlib.contextmanager
def through_numpy(module):
    """`module.np` bound to a namespace holding NumPy's functions but not
    NumPy itself: every response row goes through the NumPy calls, none is
    built natively. Restores NumPy afterwards."""
    import numpy as np

    module.np = types.SimpleNamespace(**vars(np))
    try:
        yield
    finally:
        module.np = np


def reference_detector():
    """The reference rows most tests interpolate from: a synthetic detector at
    seven energies (keV) on 600 channels, as (matrix, ref_indices,
    ref_E_axis)."""
    import numpy as np

    from vantor.utils.numerics.accel.synthetic import synthetic_response

    ref_indices = np.array([100.0, 300.0, 661.7, 1000.0, 1400.0, 2000.0, 2600.0])
    ref_E_axis = np.linspace(1.0, 3000.0, 600)
    return synthetic_response(ref_indices, ref_E_axis), ref_indices, ref_E_axis


def share_matrix(edges, new_edges):
    """The share of each old bin j in each new bin k, entry (k, j): the
    length of their intersection over the old bin's width, pair by pair
    (no walk), as a dense float64 array of shape (m, n)."""
    import numpy as np

    edges, new_edges = np.asarray(edges, dtype=float), np.asarray(new_edges, dtype=float)
    shares = np.zeros((len(new_edges) - 1, len(edges) - 1))
    for k in range(len(new_edges) - 1):
        for j in range(len(edges) - 1):
            a, b = edges[j], edges[j + 1]
            c, d = new_edges[k], new_edges[k + 1]
            shares[k, j] = max(0.0, min(b, d) - max(a, c)) / (b - a)
    return shares
