"""The kernels' own tests, without Python: tests/native/kernel_tests.cpp,
compiled with the kernels' folder as its only include path (no Python or
NumPy header can be reached), once per instruction-set variant, and run.
Under ./dev sanitize (ACCEL_SANITIZED) it is built with the sanitizers too."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).parent.parent
SOURCE = ROOT / "tests" / "native" / "kernel_tests.cpp"
KERNELS = ROOT / "utils" / "numerics" / "accel"
FLAGS = ["-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-ffp-contract=off",
         "-fno-fast-math"]
SANITIZERS = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all", "-g"]
VARIANTS = {"baseline": [], "sse41": ["-msse4.1"], "avx2": ["-mavx2"]}


@pytest.mark.skipif(not KERNELS.exists(), reason="the kernels' sources are not here (an "
                    "installed wheel is tested outside the checkout)")
@pytest.mark.parametrize("variant", VARIANTS)
def test_kernels_without_python(variant, tmp_path):
    binary = tmp_path / f"kernel_tests_{variant}"
    flags = FLAGS + (SANITIZERS if os.environ.get("ACCEL_SANITIZED") else [])
    build = subprocess.run(
        [os.environ.get("CXX", "g++"), *flags, *VARIANTS[variant], f"-DACCEL_ISA={variant}",
         "-I", str(KERNELS), "-I", str(SOURCE.parent),
         str(SOURCE), "-o", str(binary)],
        capture_output=True, text=True)
    if build.returncode and VARIANTS[variant] and "unrecognized" in build.stderr:
        pytest.skip(f"the compiler cannot target {variant}")
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(binary)], capture_output=True, text=True, timeout=300)
    if run.returncode == 77:
        pytest.skip(run.stdout.strip())
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.strip().endswith(": 0 failed checks")
