"""Fixtures shared by the tests."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

NATIVE = Path(__file__).parent / "native"


@pytest.fixture(scope="session")
def oddbuffer(tmp_path_factory):
    """The test-only exporter of tests/native/oddbuffer.c, compiled for this
    interpreter."""
    out = tmp_path_factory.mktemp("native") / (
        "oddbuffer" + importlib.machinery.EXTENSION_SUFFIXES[0])
    compiler = os.environ.get("CC", "cc")
    subprocess.run(
        [compiler, "-shared", "-fPIC", "-O1", "-I", sysconfig.get_paths()["include"],
         str(NATIVE / "oddbuffer.c"), "-o", str(out)],
        check=True,
    )
    spec = importlib.util.spec_from_file_location("oddbuffer", out)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules["oddbuffer"] = module
    return module


@pytest.fixture(scope="session")
def runtime_version_env(tmp_path_factory):
    """runtime_version_env(major, minor) -> the environment of a child
    interpreter in which extension modules read the runtime version
    major.minor (tests/native/runtime_version.c, preloaded)."""
    folder = tmp_path_factory.mktemp("runtime_version")

    def env(major, minor):
        library = folder / f"runtime_version_{major}_{minor}.so"
        if not library.exists():
            subprocess.run(
                [os.environ.get("CC", "cc"), "-shared", "-fPIC",
                 f"-DRUNTIME_VERSION={major << 24 | minor << 16 | 0xF0:#x}UL",
                 str(NATIVE / "runtime_version.c"), "-o", str(library)],
                check=True,
            )
        # After any library already preloaded (a sanitizer runtime must come first).
        preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(library)]))
        return {**os.environ, "LD_PRELOAD": preload}

    return env


@pytest.fixture(scope="session")
def buffer_method(oddbuffer):
    """buffer_method(cls) -> cls: instances of `cls` export the buffer that
    its __buffer__ method returns. Python 3.12 does so for every class that
    defines __buffer__; on 3.11 the test exporter sets it up."""
    def use_buffer_method(cls):
        if sys.version_info < (3, 12):
            oddbuffer.buffer_method(cls)
        return cls
    return use_buffer_method


@pytest.fixture(scope="session")
def dask_client():
    """A client of a real Dask cluster: two worker processes of one thread,
    listening on 127.0.0.1 only, shared by the session and closed at its end."""
    from dask.distributed import Client, LocalCluster

    # The scheduler's HTTP server on a free port: the default, 8787, may be
    # taken by another cluster (the scaling page's recipe starts its own).
    with (LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                       dashboard_address="127.0.0.1:0") as cluster,
          Client(cluster) as client):
        yield client
