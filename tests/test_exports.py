"""The dynamic symbols of each installed extension.

It exports its PyInit_ entry point and nothing else: everything else is built
with hidden visibility, so two modules (each with its own copy of the frame)
cannot bind to each other's symbols. And what it imports from the C and C++
runtimes is old enough for the wheel's platform tag (docs: Developing, Building)."""

import json
import platform
from importlib import resources
from pathlib import Path

import pytest
from elftools.elf.elffile import ELFFile

from vantor.utils.numerics.accel import _native, rebin, respgrid

def exported_symbols(path):
    """Names of the defined, non-local, visible symbols of an ELF file's
    dynamic symbol table."""
    with open(path, "rb") as f:
        return {symbol.name for symbol in ELFFile(f).get_section_by_name(".dynsym").iter_symbols()
                if symbol["st_shndx"] != "SHN_UNDEF"
                and symbol["st_info"]["bind"] != "STB_LOCAL"
                and symbol["st_other"]["visibility"] not in ("STV_HIDDEN", "STV_INTERNAL")}


@pytest.mark.parametrize("module", [respgrid, rebin, _native],
                         ids=["respgrid", "rebin", "_native"])
def test_only_the_entry_point_is_exported(module):
    name = module.__name__.rsplit(".", 1)[1]
    assert exported_symbols(module.__file__) == {f"PyInit_{name}"}


# The oldest platform the wheel promises; `auditwheel repair` may find an
# older one still.
PLATFORM_POLICY = "manylinux_2_28"


def policy_symbol_versions(name):
    """{prefix: allowed versions} of auditwheel's policy `name` on this
    architecture, e.g. {"GLIBCXX": {"3.4", ..., "3.4.24"}, "GLIBC": ...}."""
    policies = json.loads(
        (resources.files("auditwheel.policy") / "manylinux-policy.json").read_text())
    policy, = (p for p in policies if p["name"] == name)
    return {prefix: set(versions)
            for prefix, versions in policy["symbol_versions"][platform.machine()].items()}


def versioned_imports(path):
    """(symbol, library, version) of each undefined dynamic symbol bound to a
    version that a needed library defines."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        needed = {aux["vna_other"]: (need.name, aux.name)
                  for need, auxes in elf.get_section_by_name(".gnu.version_r").iter_versions()
                  for aux in auxes}
        versym = elf.get_section_by_name(".gnu.version")
        return [(symbol.name, *needed[index])
                for i, symbol in enumerate(elf.get_section_by_name(".dynsym").iter_symbols())
                if symbol["st_shndx"] == "SHN_UNDEF"
                and (index := versym.get_symbol(i)["ndx"]) in needed]


def undefined_symbols(path):
    """Names of the undefined symbols of an ELF file's dynamic symbol table."""
    with open(path, "rb") as f:
        return {symbol.name for symbol in ELFFile(f).get_section_by_name(".dynsym").iter_symbols()
                if symbol["st_shndx"] == "SHN_UNDEF"}


@pytest.mark.parametrize("module", [respgrid, rebin, _native],
                         ids=["respgrid", "rebin", "_native"])
def test_runtime_symbols_are_within_the_platform_policy(module):
    """A symbol that only a newer glibc or libstdc++ has would raise the
    wheel's platform tag: std::__throw_bad_array_new_length (GLIBCXX_3.4.29),
    referred to by copying a std::vector on std::allocator, made it
    manylinux_2_34."""
    if any(symbol.startswith("__asan_") for symbol in undefined_symbols(module.__file__)):
        # Instrumented code inlines less, and keeps references that the
        # optimiser drops from the wheel's build.
        pytest.skip("a sanitizer build, never packaged")
    allowed = policy_symbol_versions(PLATFORM_POLICY)
    imports = versioned_imports(module.__file__)
    # The reader must see the C library's versions at all (memcpy, memset...).
    assert any(library.startswith("libc.so") for _, library, _ in imports)
    too_new = sorted(
        f"{symbol}@{version} ({library})" for symbol, library, version in imports
        if (parts := version.partition("_"))[0] in allowed
        and parts[2] not in allowed[parts[0]])
    assert not too_new, (
        f"{Path(module.__file__).name} needs runtime symbols newer than "
        f"{PLATFORM_POLICY} allows: {too_new}")
