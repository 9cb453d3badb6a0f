"""deps.py: the runtime dependencies that pyproject.toml declares.

    python tools/deps.py lowest     one `name==version` line per runtime
                                    dependency: its declared lower bound for
                                    the running Python (environment markers
                                    choose among bounds per Python version)
    python tools/deps.py versions   one line naming the installed versions of
                                    the runtime dependencies and of SciPy

`lowest` is the constraints file of `./dev lowest` (tools/lowest.sh); it fails
for a dependency without a lower bound, since nothing could say which oldest
version the package supports. `versions` goes into the log of every test run.
Run it with an interpreter that has `packaging` (a dependency of
scikit-build-core and of pytest).
"""

import sys
import tomllib
from importlib.metadata import PackageNotFoundError, version
from pathlib import Path

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name
from packaging.version import Version

PYPROJECT = Path(__file__).resolve().parent.parent / "pyproject.toml"


def runtime_requirements():
    """The runtime dependencies whose markers hold in this environment."""
    with open(PYPROJECT, "rb") as f:
        declared = tomllib.load(f)["project"].get("dependencies", [])
    requirements = [Requirement(text) for text in declared]
    return [r for r in requirements if r.marker is None or r.marker.evaluate()]


def lower_bound(requirement):
    """The lowest version `requirement` admits, from its >=, ~= or == clauses."""
    bounds = [Version(s.version) for s in requirement.specifier
              if s.operator in (">=", "~=", "==") and not s.version.endswith(".*")]
    if not bounds:
        sys.exit(f"deps: {requirement} declares no lower bound (>=, ~= or ==) in "
                 f"pyproject.toml; add one, so that the oldest supported version is tested")
    return max(bounds)


def lowest():
    for requirement in runtime_requirements():
        print(f"{canonicalize_name(requirement.name)}=={lower_bound(requirement)}")


def versions():
    names = [canonicalize_name(r.name) for r in runtime_requirements()]
    names += [name for name in ("scipy",) if name not in names]
    found = []
    for name in names:
        try:
            found.append(f"{name} {version(name)}")
        except PackageNotFoundError:
            found.append(f"{name} not installed")
    python = ".".join(map(str, sys.version_info[:3]))
    print(f"{', '.join(found)} (Python {python}, {sys.prefix})")


if __name__ == "__main__":
    commands = {"lowest": lowest, "versions": versions}
    if len(sys.argv) != 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]]()
