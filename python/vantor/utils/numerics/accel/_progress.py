"""Progress reports of a chunked build: a bar (tqdm's when it is installed)
or the caller's own callable."""

import sys
import time


class TextBar:
    """A one-line bar on stderr, for when tqdm is not installed: redrawn in
    place on a terminal, elsewhere written once, complete."""

    def __init__(self, total, label, width=30):
        self.total, self.label, self.width = total, label, width
        self.live = sys.stderr.isatty()
        self.start = time.perf_counter()

    def update(self, done):
        if not self.live and done < self.total:
            return
        filled = self.width * done // max(self.total, 1)
        bar = "#" * filled + "." * (self.width - filled)
        elapsed = time.perf_counter() - self.start
        end = "\n" if done >= self.total else ""
        print(f"\r{self.label} [{bar}] {elapsed:5.1f} s {done}/{self.total}", end=end,
              file=sys.stderr, flush=True)

    def close(self):
        pass


class TqdmBar:
    def __init__(self, total, label):
        from tqdm import tqdm  # type: ignore[import-untyped]
        self.bar = tqdm(total=total, desc=label, unit="row")
        self.done = 0

    def update(self, done):
        self.bar.update(done - self.done)
        self.done = done

    def close(self):
        self.bar.close()


def reporter(progress, total, label):
    """(callback(done, total) or None, close()) for the checked `progress`
    argument: None or False for none, True for a bar, or the caller's
    callable."""
    if progress is True:
        try:
            bar = TqdmBar(total, label)
        except ImportError:
            bar = TextBar(total, label)
        return (lambda done, _total: bar.update(done)), bar.close
    return (progress or None), lambda: None
