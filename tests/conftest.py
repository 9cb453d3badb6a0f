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
def dask_client():
    """A client of a real Dask cluster: two worker processes of one thread,
    listening on 127.0.0.1 only, shared by the session and closed at its end."""
    from dask.distributed import Client, LocalCluster

    # The scheduler's HTTP server on a free port: the default, 8787, may be
    # taken by another cluster (the README's recipe starts its own).
    with (LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                       dashboard_address="127.0.0.1:0") as cluster,
          Client(cluster) as client):
        yield client
