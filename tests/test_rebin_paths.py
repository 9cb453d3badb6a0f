"""The rebinning tests on every path this machine has. Contiguous arrays with
finite ascending edges take the lane walk built for the widest instruction
set the processor supports; the private switch ACCEL_REBIN_PATH, read once
per process, forces the general sweep or a narrower build of the walk, so
each runs the whole rebinning suite in a child process of its own."""

import os
import platform
import subprocess
import sys
from pathlib import Path

import pytest

from support import run_python

TESTS = Path(__file__).parent


def available_paths():
    paths = ["sweep"]
    if platform.machine().lower() in ("x86_64", "amd64"):
        paths.append("sse2")
        cpuinfo = Path("/proc/cpuinfo")
        if cpuinfo.exists() and " sse4_1" in cpuinfo.read_text():
            paths.append("sse41")
    return paths


def with_path(path):
    return {**os.environ, "ACCEL_REBIN_PATH": path}


@pytest.mark.parametrize("path", available_paths())
def test_rebin_suite_on_each_path(path):
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
         str(TESTS / "test_rebin.py"),
         str(TESTS / "test_arrays.py::test_rebin_reads_unaligned_arrays"),
         str(TESTS / "test_threads.py::test_new_edges_turning_nan_during_the_rebin_walk")],
        cwd=TESTS.parent, env=with_path(path), capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]


def test_the_switch_chooses_the_walk(monkeypatch):
    """Equal results on every path are the point, so the paths are told
    apart where results may differ: np.zeros rebound to hand back a view of
    the new edges, which each walk then changes under itself in its own
    order."""
    code = """
        import hashlib, numpy as np
        from vantor.utils.numerics.accel import rebin

        class Aliasing:
            float64 = np.float64
            asarray = staticmethod(np.asarray)
            def zeros(self, n, dtype):
                return new[1:]

        old = np.arange(3001.0)
        new = old + 0.25
        rebin.np = Aliasing()
        rebin.rebin_histogram_cy(old, np.ones(3000), new)
        print(hashlib.sha1(new.tobytes()).hexdigest())
    """
    outcome = {}
    for path in available_paths():
        monkeypatch.setenv("ACCEL_REBIN_PATH", path)
        outcome[path] = run_python(code).stdout
    lanes = set(outcome.values()) - {outcome["sweep"]}
    assert len(lanes) == (len(outcome) > 1)   # every lane walk the same, none the sweep
