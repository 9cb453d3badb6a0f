"""Summary of a libFuzzer log written by tools/libfuzzer.sh: executions, and
edges covered in all, in frame/ and in the respgrid module.

    python tools/fuzz_report.py LOG

The edges are libFuzzer's own count (-print_coverage=1, which the driver
prints at exit): per instrumented function, the edges of its control-flow
graph that some input reached. The frame is linked into both modules, so its
functions come twice; the per-file figures take each function's
better-covered copy. Inlined code counts in the function it was inlined
into; the totals include the branches to sanitizer reports, which a clean
run never takes, and code that runs only at import, before the first input.
"""

import re
import sys
from collections import defaultdict

FUNC = re.compile(r"^(UN)?COVERED_FUNC: hits: (\d+) edges: (\d+)/(\d+) (.*) (\S+):(\d+)$")
STATUS = re.compile(r"^#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+) corp: (\d+)/")


# The folders whose files are listed: the frame, linked into both modules,
# and the respgrid module, whose rows the second target fuzzes.
FOLDERS = ["frame/", "utils/numerics/accel/respgrid/"]


def report_folder(functions, folder):
    """Edges covered per file of `folder`, each function's better-covered
    copy counted (the frame is linked into both modules)."""
    files = defaultdict(lambda: [0, 0, 0, 0])   # file: best covered, edges, all copies
    for (name, path), copies in functions.items():
        at = path.find("/" + folder)
        if at < 0:
            continue
        entry = files[path[at + 1:]]
        best = max(copies)
        entry[0] += best[0]
        entry[1] += best[1]
        entry[2] += sum(c for c, _ in copies)
        entry[3] += sum(e for _, e in copies)
    covered = sum(v[0] for v in files.values())
    edges = sum(v[1] for v in files.values())
    copies = sum(v[2] for v in files.values()), sum(v[3] for v in files.values())
    print(f"fuzz report: edges covered in {folder}: {covered} of {edges} (best copy of each "
          f"function); {copies[0]} of {copies[1]} counting all copies")
    for path in sorted(files):
        c, e = files[path][:2]
        print(f"    {path:60s} {c:5d} of {e:5d}")


def main(log_path):
    stats, status, functions = {}, None, defaultdict(list)
    with open(log_path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            if line.startswith("stat::"):
                key, _, value = line[6:].partition(":")
                stats[key.strip()] = value.strip()
            elif m := STATUS.match(line):
                status = m
            elif m := FUNC.match(line):
                covered, edges, name, path = int(m[3]), int(m[4]), m[5], m[6]
                functions[(name, path)].append((covered, edges))
    if not stats:
        print("fuzz report: no final statistics in the log (the run stopped early)")
        return 1
    runs = int(stats.get("number_of_executed_units", 0))
    print(f"fuzz report: {runs} executions, {stats.get('average_exec_per_sec')} per second; "
          f"{stats.get('new_units_added')} new inputs; peak RSS "
          f"{stats.get('peak_rss_mb')} MB")
    if status:
        print(f"fuzz report: libFuzzer's count at the end: cov {status[2]} edges, "
              f"ft {status[3]} features, {status[4]} inputs in the corpus")
    if not functions:
        print("fuzz report: no coverage listing in the log")
        return 0
    total = [0, 0]
    for copies in functions.values():
        for covered, edges in copies:
            total[0] += covered
            total[1] += edges
    print(f"fuzz report: edges covered in both modules: {total[0]} of {total[1]}")
    for folder in FOLDERS:
        report_folder(functions, folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
