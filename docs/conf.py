"""Sphinx configuration of the documentation site: `./dev docs` builds it
(tools/docs.sh) into docs/_build/html, with warnings as errors and every
cross-reference checked.

The API pages come from the docstrings (numpydoc) of the installed package,
so the site documents what is installed, at the version pyproject.toml
declares. The figures are drawn while the site is built, never stored: the
user guide's by their scripts in figures/ (matplotlib's plot directive,
into the build folder), the demo's by examples/demo.py itself into
_generated/, where the README shows it too.
"""

import os
import subprocess
import sys
from importlib.metadata import version as installed_version
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent

project = "vantor-accel"
release = version = installed_version("vantor-accel")
author = "the vantor-accel developers"
copyright = "the vantor-accel developers"

extensions = [
    "sphinx.ext.autodoc",
    "numpydoc",
    "matplotlib.sphinxext.plot_directive",
]

exclude_patterns = ["_build", "_generated", "figures"]
# Every cross-reference must resolve. Other packages' objects are written as
# literals, not references: their inventories would be fetched from their
# sites, which the machines that build this site do not reach.
nitpicky = True
default_role = None
highlight_language = "python"

autodoc_member_order = "bysource"
autodoc_typehints = "none"
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False

# The figures of the user guide: each a script of figures/, run while the
# page that shows it is built, drawn into the build folder.
plot_basedir = str(DOCS)
plot_formats = [("png", 110)]
plot_html_show_formats = False
plot_html_show_source_link = True
plot_include_source = False
plot_pre_code = ""
plot_rcparams = {"figure.dpi": 110, "savefig.bbox": "tight", "font.size": 9}

html_theme = "pydata_sphinx_theme"
html_title = f"vantor-accel {release}"
html_theme_options = {
    "navigation_depth": 2,
    "show_toc_level": 2,
    "navbar_align": "left",
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
    "secondary_sidebar_items": ["page-toc"],
}
html_show_sourcelink = False
# Pages without sections of their own need no section navigation.
html_sidebars = {page: [] for page in
                 ("index", "getting-started", "coming-from", "performance", "changelog")}
html_static_path = ["_static"]
html_css_files = ["wide.css"]
html_context = {"default_mode": "light"}


def make_demo_figure(app):
    """The demo's figure (the README's picture and the front page's), made
    by the demo itself at its default sizes, into _generated/demo.png."""
    out = DOCS / "_generated" / "demo.png"
    out.parent.mkdir(exist_ok=True)
    proc = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "demo.py"), "--output", str(out)],
        capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    if proc.returncode != 0:
        raise RuntimeError(f"examples/demo.py failed:\n{proc.stdout}{proc.stderr}")


def setup(app):
    app.connect("builder-inited", make_demo_figure)
