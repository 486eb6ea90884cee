#!/usr/bin/env python3
"""Checks that every relative link and every #anchor in Markdown pages resolves.

    check_links.py [FILE.md ...]     (default: README.md and doc/*.md of the tree)

A link resolves when the file or directory it names exists, relative to the
page that holds it, and its #anchor, if any, names a heading (or an explicit
id) of the Markdown page it points to. Anchors follow GitHub's rules: the
heading's text in lower case, spaces to `-`, punctuation dropped, a repeated
heading numbered -1, -2, ... Links with a scheme (https:, mailto:) are not
followed. Each broken link is one line on stdout, `page:line: target: why`;
the exit status is 1 if there was any, 0 if none. The standard library alone.
"""

from __future__ import annotations

import re
import sys
import urllib.parse
from pathlib import Path
from typing import Iterator, Optional, Sequence

# Inline links and images, [text](target "title") and ![alt](target); the
# text may hold one level of brackets (an image inside a link).
_INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^\s)>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
# Reference definitions, [name]: target.
_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
# HTML links and explicit anchors.
_HREF = re.compile(r"""<(?:a|img)\s[^>]*?(?:href|src)\s*=\s*["']([^"']*)["']""", re.IGNORECASE)
_ID = re.compile(r"""<[a-z]+\s[^>]*?(?:id|name)\s*=\s*["']([^"']+)["']""", re.IGNORECASE)
_HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
_FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
_CODE_SPAN = re.compile(r"(`+)(.+?)\1")
_COMMENT = re.compile(r"<!--.*?-->", re.DOTALL)


def _lines(text: str) -> Iterator[tuple[int, str]]:
    """The page's lines outside fenced code blocks, numbered from 1."""
    fence: Optional[str] = None
    for number, line in enumerate(text.splitlines(), start=1):
        match = _FENCE.match(line)
        if fence is None:
            if match:
                fence = match.group(1)
                continue
            yield number, line
        elif match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
            fence = None


def _without_comments(text: str) -> str:
    # Comments out, their line breaks kept, so that line numbers still hold.
    return _COMMENT.sub(lambda match: "\n" * match.group(0).count("\n"), text)


def slug(heading: str) -> str:
    """GitHub's anchor for a heading's Markdown text."""
    text = _CODE_SPAN.sub(lambda match: match.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link's text alone
    text = re.sub(r"<[^>]+>", "", text)  # tags
    kept = []
    for character in text.strip().lower():
        if character == " ":
            kept.append("-")
        elif character.isalnum() or character in "-_":
            kept.append(character)
    return "".join(kept)


def anchors(text: str) -> set[str]:
    """Every anchor a page defines: its headings' slugs and explicit ids."""
    found: set[str] = set()
    seen: dict[str, int] = {}
    for _, line in _lines(_without_comments(text)):
        heading = _HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            repeat = seen.get(base, 0)
            seen[base] = repeat + 1
            found.add(base if repeat == 0 else f"{base}-{repeat}")
        found.update(match.group(1) for match in _ID.finditer(line))
    return found


def links(text: str) -> Iterator[tuple[int, str]]:
    """Every link target of a page, with its line, outside code."""
    for number, line in _lines(_without_comments(text)):
        line = _CODE_SPAN.sub("", line)
        for pattern in (_INLINE, _HREF):
            for match in pattern.finditer(line):
                yield number, match.group(1)
        definition = _DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)


def problems(page: Path) -> Iterator[str]:
    """One line for each link of the page that does not resolve."""
    text = page.read_text(encoding="utf-8")
    cache: dict[Path, set[str]] = {page.resolve(): anchors(text)}
    for number, target in links(text):
        where = f"{page}:{number}: {target}"
        if not target:
            yield f"{where}: empty link"
            continue
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) or target.startswith("//"):
            continue  # a scheme: not followed
        path_part, _, fragment = target.partition("#")
        path_part = urllib.parse.unquote(path_part)
        if path_part.startswith("/"):
            yield f"{where}: an absolute path; links are relative to the page"
            continue
        file = (page.parent / path_part).resolve() if path_part else page.resolve()
        if not file.exists():
            yield f"{where}: no such file or directory"
            continue
        if not fragment:
            continue
        if file.is_dir() or file.suffix.lower() != ".md":
            yield f"{where}: an anchor into something that is not a Markdown page"
            continue
        if file not in cache:
            cache[file] = anchors(file.read_text(encoding="utf-8"))
        if urllib.parse.unquote(fragment) not in cache[file]:
            yield f"{where}: no heading or id #{fragment} in {file.name}"


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    if arguments:
        pages = [Path(argument) for argument in arguments]
    else:
        root = Path(__file__).resolve().parent.parent.parent
        pages = [root / "README.md", *sorted((root / "doc").glob("*.md"))]
    broken = 0
    for page in pages:
        try:
            found = list(problems(page))
        except (OSError, UnicodeDecodeError) as error:
            found = [f"{page}: cannot be read ({error})"]
        for line in found:
            print(line)
        broken += len(found)
    if broken:
        print(f"{broken} broken link(s) in {len(pages)} page(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
