"""The dynamic symbols of each installed extension.

It exports its PyInit_ entry point and nothing else: everything else is built
with hidden visibility, so two modules (each with its own copy of the frame)
cannot bind to each other's symbols. And what it imports from the C and C++
runtimes is old enough for the wheel's platform tag (see README, Build)."""

import json
import platform
import struct
from importlib import resources
from pathlib import Path

import pytest
from elftools.elf.elffile import ELFFile

from vantor.utils.numerics.accel import _native, rebin, respgrid

SHT_DYNSYM = 11
SHN_UNDEF = 0
STB_LOCAL = 0
STV_HIDDEN, STV_INTERNAL = 2, 1


def exported_symbols(path):
    """Names of the defined, non-local, visible symbols of an ELF file's
    dynamic symbol table."""
    data = Path(path).read_bytes()
    assert data[:4] == b"\x7fELF", f"{path} is not an ELF file"
    wide = data[4] == 2                      # ELFCLASS64
    order = "<" if data[5] == 1 else ">"     # ELFDATA2LSB
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
        section = order + "IIQQQQIIQQ"
        symbol, symsize = order + "IBBHQQ", 24
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)
        section = order + "IIIIIIIIII"
        symbol, symsize = order + "IIIBBH", 16
    sections = [struct.unpack_from(section, data, shoff + i * shentsize)
                for i in range(shnum)]
    names = set()
    for _, sh_type, _, _, offset, size, link, *_ in sections:
        if sh_type != SHT_DYNSYM:
            continue
        strtab_offset = sections[link][4]
        for start in range(offset, offset + size, symsize):
            fields = struct.unpack_from(symbol, data, start)
            if wide:
                name, info, other, shndx = fields[:4]
            else:
                name, info, other, shndx = fields[0], *fields[3:]
            visibility = other & 3
            if (shndx == SHN_UNDEF or info >> 4 == STB_LOCAL
                    or visibility in (STV_HIDDEN, STV_INTERNAL)):
                continue
            end = data.index(b"\0", strtab_offset + name)
            names.add(data[strtab_offset + name:end].decode())
    return names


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
