"""Random arguments for every public function, in a child interpreter: a crash
fails one test instead of ending the run. See fuzz_campaign.py for what each
call is checked against.

ACCEL_FUZZ_EXAMPLES sets the number of examples per function (tools/fuzz.sh
raises it for a long campaign). The seed corpora of the coverage-guided
fuzzers (tools/libfuzzer.sh) are replayed here against the build under test,
with their targets' checks (fuzz_buffers.py, fuzz_rows.py)."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

CAMPAIGN = Path(__file__).with_name("fuzz_campaign.py")
EXAMPLES = int(os.environ.get("ACCEL_FUZZ_EXAMPLES", "300"))
HERE = Path(__file__).parent


@pytest.mark.fuzz
@pytest.mark.parametrize("target", ["rebin", "respgrid", "regions"])
def test_fuzz_campaign(target, oddbuffer, tmp_path):
    last_input = tmp_path / "last-input.txt"
    proc = subprocess.run(
        [sys.executable, "-X", "faulthandler", str(CAMPAIGN), target,
         "--examples", str(EXAMPLES), "--oddbuffer", oddbuffer.__file__,
         "--last-input", str(last_input)],
        capture_output=True, text=True)
    if proc.returncode != 0:
        last = last_input.read_text() if last_input.exists() else "(none)"
        pytest.fail(f"campaign exited with {proc.returncode}\nlast input: {last}\n"
                    f"stdout:\n{proc.stdout}\nstderr:\n{proc.stderr}", pytrace=False)
    print(proc.stdout)
    assert proc.stdout.startswith("calls: ")
    # Every example made one call, and some were compared with the reference.
    assert int(proc.stdout.split()[1]) >= EXAMPLES
    assert "equal to the reference" in proc.stdout


@pytest.mark.parametrize(
    ("target", "corpus"),
    [("fuzz_buffers.py", "fuzz_corpus"), ("fuzz_rows.py", "fuzz_corpus_rows")],
)
def test_fuzzer_corpus(target, corpus, oddbuffer):
    """Every input of a coverage-guided fuzzer's seed corpus passes its
    target's checks against this build (under ./dev sanitize, ASan and UBSan
    watch)."""
    inputs = sorted(p.name for p in (HERE / corpus).iterdir())
    options = ["--oddbuffer", oddbuffer.__file__] if target == "fuzz_buffers.py" else []
    try:
        proc = subprocess.run(
            [sys.executable, "-X", "faulthandler", str(HERE / target), *options,
             str(HERE / corpus)],
            capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the replay hung after:\n{e.stdout}", pytrace=False)
    ran = [Path(line).name for line in proc.stdout.splitlines() if not line.startswith(" ")]
    if proc.returncode != 0:
        pytest.fail(f"replay exited with {proc.returncode}; last input run: "
                    f"{ran[-1] if ran else '(none)'}\nstdout:\n{proc.stdout}\n"
                    f"stderr:\n{proc.stderr}", pytrace=False)
    assert ran == inputs
