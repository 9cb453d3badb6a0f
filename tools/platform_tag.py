"""platform_tag.py WHEEL FLOOR: fails unless every platform tag of WHEEL is a
manylinux tag that needs no newer C library than the policy FLOOR.

    python tools/platform_tag.py dist/x-cp312-cp312-manylinux_2_24_x86_64.whl manylinux_2_28

The tags are those of the file name, which installers match against the
machine; the legacy names manylinux1, manylinux2010 and manylinux2014 stand
for glibc 2.5, 2.12 and 2.17.
"""

import re
import sys
from pathlib import Path

from packaging.utils import parse_wheel_filename

LEGACY = {"manylinux1": (2, 5), "manylinux2010": (2, 12), "manylinux2014": (2, 17)}
POLICY = r"manylinux_(?P<major>\d+)_(?P<minor>\d+)|(?P<legacy>manylinux(?:1|2010|2014))"


def glibc_version(name, with_arch):
    """(major, minor) of the C library that a manylinux policy (or, with
    `with_arch`, a platform tag such as manylinux_2_24_x86_64) requires; None
    for anything else."""
    match = re.fullmatch(f"(?:{POLICY})" + (r"_\w+" if with_arch else ""), name)
    if not match:
        return None
    if match["legacy"]:
        return LEGACY[match["legacy"]]
    return int(match["major"]), int(match["minor"])


def main(wheel, floor):
    limit = glibc_version(floor, with_arch=False)
    if limit is None:
        sys.exit(f"platform_tag: {floor!r} is not a manylinux policy")
    *_, tags = parse_wheel_filename(Path(wheel).name)
    platforms = sorted({tag.platform for tag in tags})
    for platform in platforms:
        needs = glibc_version(platform, with_arch=True)
        if needs is None or needs > limit:
            sys.exit(f"platform_tag: {Path(wheel).name} is tagged {platform}, "
                     f"not {floor} or older")
    print(f"platform_tag: {', '.join(platforms)} is {floor} or older")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
