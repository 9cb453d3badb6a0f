"""check_links.py: every internal link of the documentation site resolves.

    python tools/check_links.py SITE [MARKDOWN ...]

SITE is the HTML folder sphinx-build wrote. Every `href` and `src` of every
page (the theme's assets under _static/ are no pages) that is not an address elsewhere (a scheme such as https: or mailto:)
must name a file of the site, and its fragment, when it has one, an element
of that file with that id. Each MARKDOWN file (the README) must have its
relative links and images resolve to files of the checkout, so that it reads
the same on a repository browser and beside a built site. Sphinx's -n checks
cross-references by name; this checks what the pages finally point to.
Prints each broken link and exits 1 when there is one.
"""

import re
import sys
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit


class Links(HTMLParser):
    """The ids of a page and the links and sources it holds."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids, self.links = set(), []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("id", "name") and value:
                self.ids.add(value)
            elif name in ("href", "src") and value is not None:
                self.links.append((tag, value))


def parse(path, cache):
    if path not in cache:
        parser = Links()
        parser.feed(path.read_text(encoding="utf-8"))
        cache[path] = parser
    return cache[path]


def internal(url):
    parts = urlsplit(url)
    return not (parts.scheme or parts.netloc or url.startswith("//"))


def pages_of(site):
    """The site's pages: every HTML file but the theme's own assets under
    _static/ (templates among them, which are no pages)."""
    return sorted(p for p in site.rglob("*.html") if "_static" not in p.relative_to(site).parts)


def check_site(site):
    broken, pages, cache = [], pages_of(site), {}
    if not pages:
        return [f"{site}: no HTML pages"]
    for page in pages:
        for tag, url in parse(page, cache).links:
            if not internal(url):
                continue
            parts = urlsplit(url)
            target = (page.parent / unquote(parts.path)).resolve() if parts.path else page
            if target.is_dir():
                target = target / "index.html"
            where = f"{page.relative_to(site)}: <{tag}> {url}"
            if not target.is_file():
                broken.append(f"{where}: no file {target}")
            elif parts.fragment and target.suffix == ".html":
                if unquote(parts.fragment) not in parse(target, cache).ids:
                    broken.append(f"{where}: no id {parts.fragment!r} in {target.name}")
    return broken


# [text](target) and ![alt](target), the target up to a space or the closing
# parenthesis (a title may follow it).
MARKDOWN_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?[^)]*\)")


def check_markdown(path):
    broken = []
    text = path.read_text(encoding="utf-8")
    # Code is not a link: fenced blocks and inline code are left out.
    text = re.sub(r"```.*?```", "", text, flags=re.DOTALL)
    text = re.sub(r"`[^`\n]*`", "", text)
    for url in MARKDOWN_LINK.findall(text):
        if not internal(url) or url.startswith("#"):
            continue
        target = (path.parent / unquote(urlsplit(url).path)).resolve()
        if not target.exists():
            broken.append(f"{path}: {url}: no file {target}")
    return broken


def main(argv):
    if not argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    site, markdown = Path(argv[0]).resolve(), [Path(p).resolve() for p in argv[1:]]
    broken = check_site(site)
    for path in markdown:
        broken += check_markdown(path)
    for line in broken:
        print(f"broken link: {line}", file=sys.stderr)
    if broken:
        return 1
    print(f"links: every internal link of {len(pages_of(site))} pages"
          f"{' and of ' + ', '.join(p.name for p in markdown) if markdown else ''} resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
