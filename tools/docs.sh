#!/usr/bin/env bash
# docs.sh: the documentation site (called by `./dev docs [sphinx-build args]`,
# which has installed the package with its docs extra into $VENV).
#
# 1. Every code example of the pages runs, page by page and in order, as a
#    reader would run them: sybil through pytest (docs/conftest.py). The
#    other packages' code on the "Coming from" page is marked as not run.
# 2. sphinx-build makes the HTML site in docs/_build/html from scratch, with
#    warnings as errors and every cross-reference checked (-W -n). The
#    figures are drawn while it builds, by their scripts (docs/figures/,
#    matplotlib's plot directive, into the build folder; the demo's figure,
#    which the README shows, into docs/_generated/: docs/conf.py).
# 3. Every link and image inside the site, and every relative link and image
#    of the README, must resolve (tools/check_links.py).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
: "${VENV:?set by ./dev docs}"
export MPLBACKEND=Agg

echo "docs: the pages' code examples"
"$VENV/bin/python" -m pytest -p no:cacheprovider -p no:doctest -q docs

echo "docs: the site"
rm -rf docs/_build/html docs/_build/doctrees
"$VENV/bin/python" -m sphinx -W --keep-going -n -q -b html "$@" docs docs/_build/html

echo "docs: links"
"$VENV/bin/python" tools/check_links.py docs/_build/html README.md
echo "docs: the site is docs/_build/html/index.html"
