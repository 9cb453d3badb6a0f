"""Records NumPy's np.add.reduce and np.nansum of the probe vectors that
kernel_tests.cpp makes again, into numpy_sums.inc, so that the kernels'
pairwise sum is tested against NumPy's order without Python.

    python tests/native/record_numpy_sums.py   (with NumPy 2.3 or later)

The vectors come from the generator of the kernels' probe_values.hpp,
written again here: xorshift64 values of both signs over sixty binary orders
of magnitude, NaN at every seventh position for np.nansum."""

import struct
from pathlib import Path

import numpy as np

LENGTHS = [0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 135, 136, 255, 256, 257,
           263, 1000, 1031, 4096, 8191, 8192, 8193, 16391, 65541]
STRIDES = [1, 3]
MASK = (1 << 64) - 1


class ProbeValues:
    def __init__(self):
        self.state = 0x9E3779B97F4A7C15

    def next(self):
        s = self.state
        s ^= (s << 13) & MASK
        s ^= s >> 7
        s ^= (s << 17) & MASK
        self.state = s
        bits = (s & 1) << 63 | (1023 - 30 + s % 61) << 52 | (s >> 12)
        return struct.unpack("<d", struct.pack("<Q", bits))[0]


def main():
    assert np.lib.NumpyVersion(np.__version__) >= "2.3.0", "record with NumPy 2.3 or later"
    values = ProbeValues()
    lines = [f"// Recorded by record_numpy_sums.py with NumPy {np.__version__}: "
             "{kind (0 sum, 1 nansum), length, stride, bits of NumPy's result}."]
    for kind, function in enumerate([np.add.reduce, np.nansum]):
        for stride in STRIDES:
            for n in LENGTHS:
                data = np.array([math_nan if kind and i % 7 == 3 else values.next()
                                 for i in range(n * stride)])
                result = float(function(data[::stride]))
                bits = struct.unpack("<Q", struct.pack("<d", result))[0]
                lines.append(f"{{{kind}, {n}, {stride}, 0x{bits:016x}u}},")
    Path(__file__).with_name("numpy_sums.inc").write_text("\n".join(lines) + "\n")


math_nan = float("nan")

if __name__ == "__main__":
    main()
