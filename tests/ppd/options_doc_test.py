#!/usr/bin/env python3
"""docs/options.md, the sample PPD, the filter and the customization file in step:

- the PPD's options, group by group, with their labels, choices, choice labels and
  defaults, are those of the table, in the same order;
- every option key the filter looks up or the customization file names is in the
  table, and every key of the table is one of them or a PPD option;
- a choice of the PPD without PostScript code belongs to an option the filter reads
  (else it would do nothing);
- the PPD's constraints are those the table lists, each in both directions.

  options_doc_test.py SOURCE_DIR
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ppdtable  # noqa: E402


def main() -> int:
    src = sys.argv[1]
    ppd = ppdtable.read_ppd(os.path.join(src, "examples", "790.ppd"))
    doc = ppdtable.read_doc(os.path.join(src, "docs", "options.md"))
    read = ppdtable.filter_keys(src)
    named = ppdtable.plist_keys(os.path.join(src, "examples", "FilterCustomize.plist"))
    failures = []

    def check(what, ok, detail=""):
        print(("ok: " if ok else "FAIL: ") + what + ("" if ok else "\n  " + detail), flush=True)
        if not ok:
            failures.append(what)

    # The PPD's options and the table, row by row.
    def ppd_row(o):
        return (o.group, o.key, o.label, [(c.name, c.label) for c in o.choices], o.default)

    def doc_row(o):
        return (o.group, o.key, o.label, o.choices, o.default)

    ppd_rows = [ppd_row(o) for o in ppd.options]
    doc_rows = [doc_row(o) for o in doc.options]
    check("the table lists the PPD's %d options in its order" % len(ppd_rows),
          [r[1] for r in ppd_rows] == [r[1] for r in doc_rows],
          "PPD:   %s\n  table: %s" % ([r[1] for r in ppd_rows], [r[1] for r in doc_rows]))
    by_key = {r[1]: r for r in doc_rows}
    differ = ["PPD:   %s\n  table: %s" % (r, by_key.get(r[1])) for r in ppd_rows if by_key.get(r[1]) != r]
    check("each option's group, label, choices with their labels and default as in the PPD",
          not differ, "\n  ".join(differ))
    silent = [o.key for o in doc.options if not o.text.get(o.choices[0][0])]
    check("every option's first row says what it does", not silent, "without text: %s" % silent)

    # Keys the filter and the customization file read, and the table's keys.
    documented = set(ppd.keys()) | set(doc.cli)
    missing = sorted((read | named) - documented)
    check("every key the filter or the customization file reads is documented", not missing,
          "not in docs/options.md: %s" % missing)
    unknown = sorted(k for k in doc.cli if k not in read | named)
    check("every -o key of the table is read by the filter or the customization file",
          not unknown, "read by neither: %s" % unknown)
    both = sorted(set(doc.cli) & set(ppd.keys()))
    check("the -o table holds no PPD option", not both, "in the PPD: %s" % both)
    # An option the filter does not read acts through its PostScript code alone
    # (PageSize, Duplex): a choice without code would do nothing.
    codeless = ["%s=%s" % (o.key, c.name) for o in ppd.options if o.key not in read | named
                for c in o.choices if not c.code.strip()]
    check("every choice of an option the filter does not read has PostScript code",
          not codeless, "these do nothing: %s" % codeless)

    # Constraints.
    check("the PPD's constraints are those of the table",
          ppd.constraints == doc.constraints,
          "only in the PPD: %s\n  only in the table: %s" % (
              sorted(ppd.constraints - doc.constraints), sorted(doc.constraints - ppd.constraints)))
    strange = [c for c in sorted(ppd.constraints)
               if not all(k in ppd.keys() and (not ch or ch in ppd.option(k).choice_names())
                          for k, ch in ((c[0], c[1]), (c[2], c[3])))]
    check("every constraint names PPD options and choices", not strange, "constraints: %s" % strange)

    def holds(key, choice):     # a constraint's side holds for the PPD's default
        default = ppd.option(key).default
        return default == choice if choice else default not in ("None", "Off", "False")
    clashing = sorted(c for c in ppd.constraints if holds(c[0], c[1]) and holds(c[2], c[3]))
    check("the PPD's defaults conflict nowhere", not clashing, "constraints: %s" % clashing)

    print("%d checks failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
