"""Large response matrices built in chunks, in parallel.

Each row of a response matrix depends only on its own incident energy, so
`interpolate_response` can build the matrix in chunks of energies, on a pool
of threads (`workers=`) or any `concurrent.futures.Executor` (`executor=`: a
process pool, a Dask cluster's executor), and stitch the pieces in order:
the matrix is identical, bit for bit, to one call over all energies.

    python examples/parallel_respgrid.py     # compares with a single call
"""

import argparse
import os
import time

import numpy as np

from vantor.utils.numerics.accel import interpolate_response
from vantor.utils.numerics.accel.synthetic import detector_response


def main(argv=None):
    parser = argparse.ArgumentParser(description="interpolate_response in chunks "
                                     "against one call")
    parser.add_argument("--energies", type=int, default=2000)
    parser.add_argument("--channels", type=int, default=3100)
    parser.add_argument("--chunk-rows", type=int, default=200)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args(argv)

    # Reference energies spread over the range, and the two where region
    # boundaries change order (interpolate_response warns about brackets
    # across them).
    ref_energies = np.union1d(np.geomspace(50.0, 3000.0, 40), [255.5, 1233.7])
    ref_edges = np.linspace(0.0, 3200.0, 2049)
    # Counts per channel: the model's mean densities times the channel widths.
    response = detector_response(ref_energies, ref_edges) * np.diff(ref_edges)
    energies = np.linspace(50.0, 3000.0, args.energies)
    edges = np.linspace(0.0, 3100.0, args.channels + 1)

    inputs = dict(energies=energies, ref_channel_edges=ref_edges, channel_edges=edges)
    start = time.perf_counter()
    single = interpolate_response(response, ref_energies, **inputs)
    single_s = time.perf_counter() - start
    start = time.perf_counter()
    chunked = interpolate_response(response, ref_energies, **inputs, workers=args.workers,
                                   chunk_rows=args.chunk_rows)
    chunked_s = time.perf_counter() - start
    same = all(np.array_equal(a, b) for a, b in [(single.indptr, chunked.indptr),
                                                 (single.indices, chunked.indices)])
    same = same and single.data.tobytes() == chunked.data.tobytes()
    print(f"rows: {single.shape[0]}, stored entries: {single.nnz}")
    print(f"single call: {single_s:.3f} s; {args.workers} threads, chunks of "
          f"{args.chunk_rows} rows: {chunked_s:.3f} s")
    print(f"identical to the single call: {same}")


if __name__ == "__main__":
    main()
