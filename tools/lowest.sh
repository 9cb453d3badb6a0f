#!/usr/bin/env bash
# lowest.sh: the test suite with every runtime dependency at the lowest
# version that pyproject.toml admits for the Python of $VENV (called by
# `./dev lowest [pytest args]`, which has already installed the build
# requirements into $VENV).
#
# The pins come from the lower bounds of the runtime dependencies whose
# markers hold for that Python (tools/deps.py lowest: numpy>=2.0 gives
# numpy==2.0 on 3.12, numpy>=2.1 numpy==2.1 on 3.13, and so on for every
# dependency added later). They go in as a constraints file, so that neither
# the package nor its test extra can pull a newer version. The package is
# built as a wheel by the build backend in $VENV, from the build requirements
# as declared, as pip's isolated build and a released wheel are: the oldest
# runtime is tested against what users install. Its environment is made anew
# each run, and the tests run from the checkout like `./dev test`.
#
# LOWEST_VENV        the environment (./dev: $ACCEL_LOWEST_VENV, default
#                    .venv-lowest, followed by -X.Y for Python X.Y but 3.12)
# ACCEL_BUILD_DIR    scikit-build-core build directory of the wheel
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=tools/fresh_venv.sh
source tools/fresh_venv.sh
: "${VENV:?set by ./dev lowest}" "${LOWEST_VENV:?set by ./dev lowest}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/accel-lowest.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$VENV/bin/python" tools/deps.py lowest >"$WORK/constraints.txt"
echo "lowest: pins from pyproject.toml: $(paste -sd ' ' "$WORK/constraints.txt")"

# The wheel. The sanitizer option is reset explicitly, in case a sanitizer
# build shared the build directory.
"$VENV/bin/python" -m pip wheel . -w "$WORK" --no-deps --no-build-isolation \
    --quiet --disable-pip-version-check \
    --config-settings=cmake.define.ACCEL_SANITIZE=OFF \
    ${ACCEL_BUILD_DIR:+--config-settings=build-dir="$ACCEL_BUILD_DIR"}
wheels=("$WORK"/vantor_accel-*.whl)
if [ "${#wheels[@]}" -ne 1 ] || [ ! -f "${wheels[0]}" ]; then
    echo "lowest: expected one wheel, found: ${wheels[*]}" >&2
    exit 1
fi

fresh_venv lowest "$LOWEST_VENV"
"$LOWEST_VENV/bin/python" -m pip install --quiet --disable-pip-version-check \
    --constraint "$WORK/constraints.txt" "${wheels[0]}[test]"
echo "lowest: testing with $("$LOWEST_VENV/bin/python" tools/deps.py versions)"

"$LOWEST_VENV/bin/python" -m pytest -p no:cacheprovider "$@"
