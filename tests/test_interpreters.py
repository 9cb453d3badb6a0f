"""One interpreter per process, whichever comes first: a module first imported
by a subinterpreter belongs to it, and the main interpreter is refused, also
once that subinterpreter is gone. (test_init.py covers the main interpreter
first.)"""

import textwrap

import pytest

from support import NEW_SUBINTERPRETER, run_python

REFUSED = ("ImportError: Interpreter change detected - this module can only be loaded "
           "into one interpreter per process.")


def import_in_subinterpreter(name):
    """Code that imports `name` (and NumPy with it) in the subinterpreter
    `interp` and says whether it could."""
    return NEW_SUBINTERPRETER + textwrap.dedent(f"""
        interpreters.run_string(interp, '''if True:
            import warnings
            warnings.simplefilter("ignore")   # NumPy warns about subinterpreters
            try:
                import {name}
            except Exception:
                print("not imported in the subinterpreter")
            else:
                print("imported in the subinterpreter")''')
    """)


@pytest.fixture(scope="module")
def numpy_in_subinterpreters():
    """Whether this NumPy can be imported by a subinterpreter at all: on
    Python 3.13, NumPy before 2.4 fails there ("CPU dispatcher tracer already
    initialized") whoever imports it."""
    proc = run_python(import_in_subinterpreter("numpy"))
    return proc.stdout == "imported in the subinterpreter\n"


@pytest.mark.parametrize("name", ["vantor.utils.numerics.accel.respgrid",
                                  "vantor.utils.numerics.accel.rebin"])
def test_subinterpreter_first_then_main_is_refused(name, numpy_in_subinterpreters):
    """The first creation fixes the interpreter, also when the import then
    fails for want of NumPy in the subinterpreter."""
    proc = run_python(import_in_subinterpreter(name) + textwrap.dedent(f"""
        for attempt in ("while it lives", "after it is gone"):
            try:
                import {name}
            except ImportError as e:
                print("ImportError:", e)
            else:
                print("imported")
            if attempt == "while it lives":
                interpreters.destroy(interp)
    """))
    first = ("imported in the subinterpreter" if numpy_in_subinterpreters
             else "not imported in the subinterpreter")
    assert proc.stdout.splitlines() == [first, REFUSED, REFUSED]
