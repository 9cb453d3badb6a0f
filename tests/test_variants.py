"""The registry of instruction-set variants and its private switch. Which
variant runs is asked of the registry; ACCEL_ISA forces a narrower one, or
none at all (rows through NumPy, rebinning by the general sweep), and changes
which code runs but no result: `./dev variants` runs the tests that depend on
it once per variant this machine has."""

import pytest

from support import run_python

MODULES = ("respgrid", "rebin")


def chosen(monkeypatch, switch):
    """What each module's kernels run in a fresh process under ACCEL_ISA."""
    if switch is None:
        monkeypatch.delenv("ACCEL_ISA", raising=False)
    else:
        monkeypatch.setenv("ACCEL_ISA", switch)
    out = run_python("""
        from vantor.utils.numerics.accel._native import isa_variant
        print(isa_variant("respgrid"), isa_variant("rebin"))
    """).stdout.split()
    return dict(zip(MODULES, out))


def test_the_widest_variant_runs_unless_another_is_forced(monkeypatch):
    widest = chosen(monkeypatch, None)
    assert widest["respgrid"] in ("baseline", "avx2")
    assert widest["rebin"] in ("baseline", "sse41")
    assert chosen(monkeypatch, "baseline") == dict.fromkeys(MODULES, "baseline")
    assert chosen(monkeypatch, "none") == dict.fromkeys(MODULES, "none")
    # A variant that a module lacks, or a name of none, leaves the widest.
    assert chosen(monkeypatch, "avx512") == widest
    for module in MODULES:
        assert chosen(monkeypatch, widest[module])[module] == widest[module]


@pytest.mark.parametrize("module", ["respgrid", "rebin", 3])
def test_isa_variant_knows_the_modules(module):
    from vantor.utils.numerics.accel._native import isa_variant
    if module in MODULES:
        assert isinstance(isa_variant(module), str)
        return
    with pytest.raises(ValueError) as exc:
        isa_variant(module)
    assert str(exc.value) == "isa_variant: module must be 'respgrid' or 'rebin', not 3"


def test_the_switch_chooses_the_walk(monkeypatch):
    """Equal results for every variant are the point, so the walks are told
    apart where results may differ: np.zeros rebound to hand back a view of
    the new edges, which each walk then changes under itself in its own
    order. Every lane walk changes them alike; the sweep otherwise."""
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
    for switch in {"baseline", chosen(monkeypatch, None)["rebin"], "none"}:
        monkeypatch.setenv("ACCEL_ISA", switch)
        outcome[switch] = run_python(code).stdout
    lanes = {digest for switch, digest in outcome.items() if switch != "none"}
    assert len(lanes) == 1 and outcome["none"] not in lanes
