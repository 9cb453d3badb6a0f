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
