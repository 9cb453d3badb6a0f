"""Every Python code block of the README runs, in order, in one namespace, as
a reader would run them. Sybil finds and evaluates the blocks (doctests
included). The Dask recipe of the scaling page (docs/guide/scaling.rst)
runs twice in one session, after the blocks of that page before it; the
documentation build runs every page's blocks once (tools/docs.sh)."""

import doctest
from pathlib import Path

import pytest
from sybil import Sybil
from sybil.parsers.markdown import PythonCodeBlockParser
from sybil.parsers.rest import PythonCodeBlockParser as RestPythonCodeBlockParser

ROOT = Path(__file__).parent.parent
README = ROOT / "README.md"
SCALING = ROOT / "docs" / "guide" / "scaling.rst"
EXAMPLES = list(Sybil([PythonCodeBlockParser(doctest_optionflags=doctest.ELLIPSIS)])
                .parse(README).examples())


@pytest.fixture(scope="module")
def evaluated():
    """The lines of the examples evaluated so far: an example first runs the
    ones before it that have not run, so that it can be run on its own."""
    return set()


def evaluate_up_to(example, evaluated, examples=EXAMPLES):
    for earlier in examples:
        if earlier is example:
            break
        if earlier.line not in evaluated:
            evaluated.add(earlier.line)
            earlier.evaluate()
    evaluated.add(example.line)
    example.evaluate()


def test_the_readme_has_its_examples():
    sources = [str(example.parsed) for example in EXAMPLES]
    assert any("interpolate_response(" in s for s in sources[:2])
    assert any("rebin_counts(" in s for s in sources)


@pytest.mark.parametrize("example", EXAMPLES, ids=[f"line {e.line}" for e in EXAMPLES])
def test_readme_block(example, evaluated):
    evaluate_up_to(example, evaluated)


def test_dask_recipe_runs_twice_in_one_session():
    examples = list(Sybil([RestPythonCodeBlockParser()]).parse(SCALING).examples())
    (recipe,) = [e for e in examples if "LocalCluster(" in str(e.parsed)]
    evaluate_up_to(recipe, set(), examples)
    recipe.evaluate()
