"""The sample PPD's options, the option table of docs/options.md and the option keys
the filter reads, each read from its own source so that tests can hold them together.

- `read_ppd(path)`: the PPD's groups, options (keyword, label, type, default,
  choices with their labels and PostScript code; JCL options too) and
  `*UIConstraints`, in file order;
- `read_doc(path)`: the tables of docs/options.md: the PPD options group by group,
  the options given with -o only and the constraints;
- `filter_keys(src_dir)`: the option keys the filter's sources look up by name;
- `plist_keys(path)`: the option names the customization file uses.
"""
from __future__ import annotations

import dataclasses
import plistlib
import re
from typing import Optional


@dataclasses.dataclass
class Choice:
    name: str
    label: str
    code: str


@dataclasses.dataclass
class Option:
    key: str
    label: str
    ui: str                 # PickOne, Boolean, PickMany
    group: str              # the group's label
    default: Optional[str] = None
    choices: list = dataclasses.field(default_factory=list)

    def choice_names(self) -> list:
        return [c.name for c in self.choices]


@dataclasses.dataclass
class Ppd:
    options: list           # of Option, in file order
    constraints: set        # of (key1, choice1 or "", key2, choice2 or "")

    def option(self, key: str) -> Option:
        for o in self.options:
            if o.key == key:
                return o
        raise KeyError(key)

    def keys(self) -> list:
        return [o.key for o in self.options]


_MAIN = re.compile(r"^\*([^\s:]+)(?:\s+([^:/]+)(?:/([^:]*))?)?:\s?(.*)$")


def _values(lines):
    """(main keyword, option keyword, translation, value) per PPD entry; a quoted
    value that runs over several lines is joined with newlines."""
    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\r\n")
        i += 1
        if not line.startswith("*") or line.startswith("*%"):
            continue
        m = _MAIN.match(line)
        if not m:
            continue
        main, opt, trans, value = m.group(1), (m.group(2) or "").strip(), m.group(3), m.group(4)
        if value.startswith('"'):
            # Quoted values hold no quote of their own; the closing one may be lines on.
            while value.count('"') < 2 and i < len(lines):
                value += "\n" + lines[i].rstrip("\r\n")
                i += 1
            value = value[1:value.rindex('"')] if value.count('"') >= 2 else value[1:]
        yield main, opt, trans, value


def read_ppd(path: str) -> Ppd:
    with open(path, encoding="latin-1") as f:
        lines = f.readlines()
    options, constraints = [], set()
    group = ""
    current: Optional[Option] = None
    for main, opt, trans, value in _values(lines):
        if main == "OpenGroup":
            name, _, label = value.partition("/")
            group = label or name
        elif main == "CloseGroup":
            group = ""
        elif main in ("OpenUI", "JCLOpenUI") and opt.startswith("*"):
            current = Option(opt[1:], trans if trans is not None else opt[1:], value.strip(), group)
            options.append(current)
        elif main in ("CloseUI", "JCLCloseUI"):
            current = None
        elif main == "UIConstraints":
            words = value.split()
            pairs, k = [], None
            for w in words:
                if w.startswith("*"):
                    k = w[1:]
                    pairs.append([k, ""])
                elif pairs:
                    pairs[-1][1] = w
            if len(pairs) == 2:
                constraints.add((pairs[0][0], pairs[0][1], pairs[1][0], pairs[1][1]))
        elif current is not None and main == "Default" + current.key:
            current.default = value.strip()
        elif current is not None and main == current.key and opt:
            current.choices.append(Choice(opt, trans if trans is not None else opt, value))
    return Ppd(options, constraints)


# --------------------------------------------------------------------------
# docs/options.md

@dataclasses.dataclass
class DocOption:
    key: str
    label: str
    group: str
    choices: list = dataclasses.field(default_factory=list)   # of (name, label)
    default: Optional[str] = None
    text: dict = dataclasses.field(default_factory=dict)      # choice -> what it does


@dataclasses.dataclass
class Doc:
    options: list           # of DocOption, in table order
    cli: list               # keys of the -o only table
    constraints: set        # as Ppd.constraints, both directions


_CODE = re.compile(r"`([^`]*)`")


def _cells(line: str) -> list:
    return [c.strip() for c in line.strip().strip("|").split("|")]


def _named(cell: str):
    """"`KEY` Label (default)" -> (KEY, Label, is_default); None for an empty cell."""
    m = re.match(r"^`([^`]+)`\s*(.*)$", cell)
    if not m:
        return None
    label, default = m.group(2), False
    if label.endswith("(default)"):
        label, default = label[:-len("(default)")].rstrip(), True
    return m.group(1), label, default


def read_doc(path: str) -> Doc:
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    section = subsection = ""
    options, cli, constraints = [], [], set()
    current: Optional[DocOption] = None
    for line in lines:
        if line.startswith("## "):
            section, subsection = line[3:].strip(), ""
            continue
        if line.startswith("### "):
            subsection = line[4:].strip()
            continue
        if not line.startswith("|") or re.match(r"^\|[-| ]+\|$", line):
            continue
        cells = _cells(line)
        if cells[0] in ("Option", "Choice"):
            continue                    # a header row
        if section == "Options of the PPD" and subsection == "Constraints":
            first = _CODE.findall(cells[0])
            second = _CODE.findall(cells[1])
            for c1 in first[1:] or [""]:
                for c2 in second[1:] or [""]:
                    constraints.add((first[0], c1, second[0], c2))
                    constraints.add((second[0], c2, first[0], c1))
        elif section == "Options of the PPD":
            opt = _named(cells[0])
            if opt is not None:
                current = DocOption(opt[0], opt[1], subsection)
                options.append(current)
            choice = _named(cells[1])
            if current is None or choice is None:
                raise ValueError("docs row without option or choice: " + line)
            current.choices.append((choice[0], choice[1]))
            current.text[choice[0]] = cells[2]
            if choice[2]:
                current.default = choice[0]
        elif section == "Options given with -o only":
            key = _named(cells[0])
            if key is not None:
                cli.append(key[0])
    return Doc(options, cli, constraints)


# --------------------------------------------------------------------------
# What the filter and the customization file read

# Where the filter's sources name an option key: the calls that look one up, the
# constants of the option accessors, and the tray options of the sheet kinds.
_LOOKUPS = [
    re.compile(r'\b(?:cupsGetOption|bOptionIsTrueIn|opt|addIfMissing)\(\s*"([^"]+)"'),
    re.compile(r'\bcoverCode\(\s*"([^"]+)",\s*"([^"]+)"'),
    re.compile(r'char\s+k\w*Option\[\]\s*=\s*"([^"]+)"'),
    re.compile(r'\?\s*"([A-Z]\w+)"\s*:\s*nullptr'),
    re.compile(r'return\s+"([A-Z]\w+)";'),
]
_ACCESSOR_CONSTANTS = re.compile(r'const char\s+k\w+\[\]\s*=\s*"([^"]+)"')
FILTER_SOURCES = ["Plugins/filter/PDL_Control/Source", "Plugins/filter/psToQXZovPS/Source"]


def filter_keys(src_dir: str) -> set:
    import os
    keys = set()
    for d in FILTER_SOURCES:
        root = os.path.join(src_dir, d)
        for name in sorted(os.listdir(root)):
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(root, name), encoding="utf-8") as f:
                text = f.read()
            for pattern in _LOOKUPS:
                for m in pattern.finditer(text):
                    keys.update(g for g in m.groups() if g)
            if name == "JobTicketAccess.cpp":
                keys.update(m.group(1) for m in _ACCESSOR_CONSTANTS.finditer(text))
    return keys


def plist_keys(path: str) -> set:
    """Option names of the customization file: the described options, their
    template arguments, the options their complex items test and the type lists."""
    with open(path, "rb") as f:
        root = plistlib.load(f)
    keys = set()
    for category in root.get("PDL_Compornents", {}).values():
        for name, desc in category.items():
            keys.add(name)
            for entry in desc.get("Syntax", []):
                keys.update(entry.get("Argument", []))
                for item in entry.get("Complex", []):
                    keys.add(item.get("Item", ""))
                    keys.update(item.get("Argument", []))
    for lst in ("JobTicketEncodeType", "JobTicketDesType", "JobTicketAesType"):
        keys.update(root.get(lst, []))
    keys.discard("")
    return keys
