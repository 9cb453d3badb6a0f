"""The package's private native helpers (for its own layer and tests)."""

__test__: dict[str, object]

def isa_variant(module: str) -> str:
    """The instruction-set variant that the kernels of `module` ("respgrid"
    or "rebin") run in this process: "baseline", "sse41", "avx2" or
    "none"."""
