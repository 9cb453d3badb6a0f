"""The package's own namespace: lazy exports that import nothing before they
are used, the version from the installed metadata, documentation that help()
shows, and the docstrings' examples."""

import doctest
import importlib
import importlib.metadata
import pydoc

import pytest

import vantor.utils.numerics.accel as accel
from support import run_python

PACKAGE = "vantor.utils.numerics.accel"

IMPORTED_BY = """
    import sys
    import numpy
    before = set(sys.modules)
    {statement}
    print(sorted(name for name in set(sys.modules) - before
                 if name.startswith(("vantor", "scipy", "numpy", "tqdm", "dask"))))
"""


@pytest.mark.parametrize(
    ("statement", "expected"),
    [
        (f"import {PACKAGE}", {"vantor", "vantor.utils", "vantor.utils.numerics", PACKAGE}),
        (f"import {PACKAGE}.respgrid", {f"{PACKAGE}.respgrid"}),
        (f"import {PACKAGE}.rebin", {f"{PACKAGE}.rebin"}),
        (f"from {PACKAGE} import rebin_counts",
         {f"{PACKAGE}._native", f"{PACKAGE}.rebinning", f"{PACKAGE}._checks"}),
        (f"from {PACKAGE} import rebin_matrix",
         {f"{PACKAGE}._native", f"{PACKAGE}.rebinning", f"{PACKAGE}._checks"}),
        (f"from {PACKAGE} import interpolate_response",
         {f"{PACKAGE}.respgrid", f"{PACKAGE}.interpolation", f"{PACKAGE}._checks",
          f"{PACKAGE}._progress", f"{PACKAGE}.chunked"}),
        (f"from {PACKAGE} import AccelWarning", {"vantor", "vantor.utils",
                                                 "vantor.utils.numerics", PACKAGE}),
    ],
    ids=["package", "respgrid", "rebin", "rebin_counts", "rebin_matrix",
         "interpolate_response", "AccelWarning"],
)
def test_imports_load_only_what_they_need(statement, expected):
    """No SciPy before a matrix is built, and neither kernel loads the other."""
    proc = run_python(IMPORTED_BY.format(statement=statement))
    got = set(eval(proc.stdout))
    ancestors = {"vantor", "vantor.utils", "vantor.utils.numerics", PACKAGE}
    assert {name for name in got if name.startswith("vantor")} - ancestors == (
        expected - ancestors)
    assert not any(name.startswith(("scipy", "tqdm", "dask")) for name in got)
    if expected == ancestors:   # the package alone imports nothing else at all
        assert got == ancestors


def test_exports():
    assert sorted(accel.__all__) == ["AccelWarning", "interpolate_response",
                                     "interpolation_errors", "rebin_counts", "rebin_matrix"]
    from vantor.utils.numerics.accel import interpolation, rebinning
    assert accel.interpolate_response is interpolation.interpolate_response
    assert accel.rebin_counts is rebinning.rebin_counts
    assert accel.rebin_matrix is rebinning.rebin_matrix
    assert issubclass(accel.AccelWarning, UserWarning)
    assert {"interpolate_response", "rebin_counts", "__version__"} <= set(dir(accel))
    with pytest.raises(AttributeError, match="has no attribute 'interpolate'"):
        accel.interpolate   # noqa: B018
    # Submodules still import through the package.
    assert importlib.import_module(f"{PACKAGE}.respgrid").__name__ == f"{PACKAGE}.respgrid"


def test_submodules_are_attributes_loaded_on_first_use():
    proc = run_python(f"""
        import sys
        import {PACKAGE} as accel
        names = ["chunked", "interpolation", "rebin", "rebinning", "respgrid", "synthetic"]
        print(sorted(set(names) & set(dir(accel))))
        print(sorted(name for name in sys.modules if name.startswith("{PACKAGE}.")))
        print([getattr(accel, name).__name__ for name in names])
        print(sorted(name for name in sys.modules if name.startswith(("scipy", "tqdm"))))
    """)
    listed, loaded_before, loaded, others = map(eval, proc.stdout.splitlines())
    names = ["chunked", "interpolation", "rebin", "rebinning", "respgrid", "synthetic"]
    assert listed == names and loaded_before == []
    assert loaded == [f"{PACKAGE}.{name}" for name in names]
    assert others == []


def test_version_is_the_installed_one():
    assert accel.__version__ == importlib.metadata.version("vantor-accel")


@pytest.mark.parametrize(
    ("name", "sections"),
    [("interpolate_response", ["Parameters", "Returns", "Raises", "Warns", "Examples",
                               "unit sum", "keV", "shape (len(energies), "
                               "len(channel_energies))"]),
     ("rebin_counts", ["Parameters", "Returns", "Raises", "Warns", "Examples",
                       "shape (..., n)", "(not bin centres)"])],
)
def test_help_shows_the_documentation(name, sections):
    text = pydoc.render_doc(getattr(accel, name), renderer=pydoc.plaintext)
    assert f"{name}(" in text.splitlines()[2]
    for section in sections:
        assert section in text, section


@pytest.mark.parametrize("module", ["interpolation", "rebinning", "chunked", "synthetic"])
def test_docstring_examples_run(module):
    result = doctest.testmod(importlib.import_module(f"{PACKAGE}.{module}"))
    assert result.failed == 0
