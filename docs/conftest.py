"""The pages' code examples, run by `./dev docs` (tools/docs.sh) before the
site is built: each page's examples in order, in one namespace per page, as
a reader would run them. Python code blocks and doctests (`>>>`) run; a
block after a `.. skip: next` comment does not: the other packages' code on
the "Coming from" page, which are not dependencies of this package."""

import doctest

from sybil import Sybil
from sybil.parsers.rest import DocTestParser, PythonCodeBlockParser, SkipParser

pytest_collect_file = Sybil(
    parsers=[DocTestParser(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE),
             PythonCodeBlockParser(), SkipParser()],
    patterns=["*.rst"],
    excludes=["_build/*"],
).pytest()
