"""Helpers shared by the tests."""

import subprocess
import sys
import textwrap
import traceback

RESPGRID_PATH = "vantor/utils/numerics/accel/respgrid"
REBIN_PATH = "vantor/utils/numerics/accel/rebin"
REGIONS = "vantor.utils.numerics.accel.respgrid.calculate_regions"
RESPGRID_CY = "vantor.utils.numerics.accel.respgrid.respgrid_cy"
INTERPOLATE = "vantor.utils.numerics.accel.respgrid.interpolate_response_row"
REBIN = "vantor.utils.numerics.accel.rebin.rebin_histogram_cy"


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


def run_python(code, *args, check=True, timeout=300):
    """Runs `code` in a fresh interpreter; returns the completed process. A
    child still running after `timeout` seconds is killed and fails the test
    (subprocess.TimeoutExpired)."""
    proc = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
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


def same_bits(got, expected):
    """Same dtype, shape and bytes."""
    return (got.dtype == expected.dtype and got.shape == expected.shape
            and got.tobytes() == expected.tobytes())
