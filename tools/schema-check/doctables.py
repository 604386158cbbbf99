"""Reading the API reference documents: a titled section's lines, its
markdown tables with the line that introduces each, and cell helpers."""

import os
import re


def document_lines(directory):
    """Lines of all documents (*.md) in directory, in name order."""
    out = []
    for name in sorted(os.listdir(directory)):
        if name.endswith(".md"):
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                out.extend(f.read().splitlines())
    if not out:
        raise SystemExit(f"{directory}: no documents")
    return out


def section_lines(directory, title):
    """Lines of the section '# <word> <number>: <title>' of the documents in
    directory, up to the next section heading."""
    heading = re.compile(r"^# \w+ [\d.]+: (.*)$")
    out = []
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".md"):
            continue
        inside = False
        with open(os.path.join(directory, name), encoding="utf-8") as f:
            for line in f:
                m = heading.match(line.rstrip("\n"))
                if m:
                    inside = m.group(1).strip() == title
                    continue
                if inside:
                    out.append(line.rstrip("\n"))
    if not out:
        raise SystemExit(f"{directory}: no section '{title}'")
    return out


class Table:
    def __init__(self, heading, header, rows):
        self.heading, self.header, self.rows = heading, header, rows

    def col(self, row, name):
        return row[self.header.index(name)]

    def has(self, *names):
        return all(n in self.header for n in names)


def _cells(line):
    inner = line.strip()[1:-1] if line.strip().endswith("|") else line.strip()[1:]
    # no cell holds an escaped pipe
    return [c.strip() for c in inner.split("|")]


def tables(lines):
    """Every table of the lines, each with the last non-empty text line before it."""
    out, heading, i = [], "", 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-| ]+\|?$", lines[i + 1].strip()):
            header = _cells(line)
            rows, i = [], i + 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(_cells(lines[i]))
                i += 1
            out.append(Table(heading, header, rows))
            continue
        if line.strip():
            heading = line.strip()
        i += 1
    return out


def unquote(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    return text


def untick(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == "`" and text[-1] == "`":
        return text[1:-1]
    return text


def quoted(text):
    return re.findall(r'"([^"]*)"', text)


def ticked(text):
    return re.findall(r"`([^`]*)`", text)


def heading_names(heading):
    """Backticked names of a heading, outside parentheses ("`A` (adds to `B`):" gives A)."""
    depth, kept = 0, []
    for ch in heading:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif depth == 0:
            kept.append(ch)
    return ticked("".join(kept))


def design_name(name, context, modules, runtime):
    """Design name of a C++ class name: through the longest module prefix of
    modules ((C++ namespace, design module) pairs), else relative to context."""
    name = untick(name)
    if name in runtime:
        return runtime[name]
    best = None
    for cxx, design in modules:
        if name.startswith(cxx + "::") and (best is None or len(cxx) > len(best[0])):
            best = (cxx, design)
    if best:
        return best[1] + "." + name[len(best[0]) + 2:].replace("::", ".")
    return dict(modules)[context] + "." + name.replace("::", ".")


def version_id(text, ns):
    """A version quoted in full, or a short id of library ns."""
    text = text.strip()
    q = quoted(text)
    if q:
        return q[0]
    return text if "." in text else f"{ns}.version.{text}"
