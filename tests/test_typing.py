"""The stubs describe the built package, and type checkers accept its use."""

import re
import subprocess
import sys
import textwrap

# The package and, through it, every module of it: the kernels and the layer.
PACKAGE = "vantor.utils.numerics.accel"


def test_stubs_match_the_built_package():
    proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", PACKAGE],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    # The kernels and the layer's public modules are all checked.
    assert "no issues found in 10 modules" in proc.stdout, proc.stdout


def test_typed_use_checks(tmp_path):
    script = tmp_path / "use.py"
    # Lines ending in "# errors: N" are wrong in N ways; all others are right.
    script.write_text(textwrap.dedent("""
        import warnings

        import numpy as np
        import numpy.typing as npt
        import vantor.utils.numerics.accel as accel
        from vantor.utils.numerics.accel import (
            AccelWarning, interpolate_response, rebin, rebin_counts, respgrid)
        from vantor.utils.numerics.accel.chunked import stitch_csr
        from vantor.utils.numerics.accel.synthetic import synthetic_response

        regions: list[float] = respgrid.calculate_regions(661.7, 3000, False)
        indptr, cols, values = respgrid.respgrid_cy(
            np.ones((2, 3)), np.ones(2), np.ones(3), np.ones(1), np.ones(3))
        counts = rebin.rebin_histogram_cy(np.ones(3), np.ones(2), None)
        total: float = float(counts.sum() + values.sum())
        bad = respgrid.calculate_regions("661.7", 3000, 1)  # errors: 2

        response = synthetic_response([100.0, 200.0], np.linspace(1.0, 300.0, 100))
        R = interpolate_response(response, [100, 200], range(1, 101), [150.0], [1.0, 2.0],
                                 workers=2, chunk_rows=8, progress=lambda done, total: None)
        R = interpolate_response(response, [100.0, 200.0], energies=[150.0],
                                 ref_channel_edges=np.linspace(0.0, 300.0, 101),
                                 channel_edges=[0.0, 1.0, 2.0], normalize=False)
        table = accel.interpolation_errors(response, [100.0, 150.0, 200.0],
                                           ref_channel_edges=np.linspace(0.0, 300.0, 101))
        l1: npt.NDArray[np.void] = table
        rows = accel.synthetic.integrated_response([100.0], [0.0, 1.0, 2.0])
        parts: dict[str, npt.NDArray[np.float64]] = accel.synthetic.integrated_response(
            [100.0], [0.0, 1.0], parts=True)
        interpolate_response(response, [1.0, 2.0], energies=[1.5], normalize=1.5)  # errors: 1
        rebinned: npt.NDArray[np.float64] = rebin_counts([[1, 2]], [0.0, 1.0, 2.0], [0, 2])
        joined = stitch_csr([(indptr, cols, values)])
        version: str = accel.__version__
        warnings.simplefilter("ignore", AccelWarning)
        interpolate_response(response, [1.0], [1.0], [1.0], [1.0], workers="2")  # errors: 1
        rebin_counts([1.0], [0.0, 1.0], [0.0, 1.0], 3)  # errors: 1
        wrong: str = rebin_counts([1.0], [0.0, 1.0], [0.0, 1.0])  # errors: 1
        pair: tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]] = rebin_counts(
            [[1.0]], [[0.0, 1.0]], [0.0, 1.0], variances=[[1.0]], outside="clip")
        whole: npt.NDArray[np.int64] = rebin_counts(
            [1], [0.0, 1.0], [0.0, 1.0], method="multinomial", rng=np.random.default_rng(1))
        seeded = rebin_counts([1], [0.0, 1.0], [0.0, 1.0], method="multinomial", rng=7)
        shares = accel.rebin_matrix([0.0, 1.0, 2.0], [0.0, 2.0]) @ np.ones(2)
        rebin_counts([1.0], [0.0, 1.0], [0.0, 1.0], outside="keep")  # errors: 1
        not_pair: npt.NDArray[np.float64] = rebin_counts([1.0], [0.0, 1.0], [0.0, 1.0], variances=[1.0])  # errors: 1
        rebin_counts([1.0], [0.0, 1.0], [0.0, 1.0], method="multinomial", variances=[1.0])  # errors: 1
    """))
    proc = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary", str(script)],
                          capture_output=True, text=True, cwd=tmp_path)
    errors = {}
    for line in proc.stdout.splitlines():
        if ": error:" in line:
            number = int(line.split(":")[1])
            errors[number] = errors.get(number, 0) + 1
    expected = {number: int(match.group(1))
                for number, text in enumerate(script.read_text().splitlines(), 1)
                if (match := re.search(r"# errors: (\d+)$", text))}
    assert errors == expected, proc.stdout
