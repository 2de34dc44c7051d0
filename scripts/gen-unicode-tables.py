#!/usr/bin/env python3
"""Generates the Unicode case and white-space tables of the game-name cleaning.

Writes src/readers/unicode_case_tables.hpp and src/readers/unicode_case_tables.cpp. The tables
give the server the same answers on every platform, independent of the C library's locale and
wctype data. Their content is what Python's own str methods do, since str.title(), str.lower()
and str.isspace() define the behaviour the server copies:

  white space      str.isspace()
  cased            characters after which str.title() lower-cases the next letter (Lu, Ll, Lt,
                   Other_Lowercase, Other_Uppercase: the Unicode "Cased" property)
  case-ignorable   the Unicode "Case_Ignorable" property, used by the final-sigma rule of
                   str.lower() and str.title()
  lower / title    the full mappings of str.lower() and str.title() for one code point (the
                   unconditional SpecialCasing entries included; no language-specific rules)

The Unicode version is the one of the running Python's unicodedata module and is written into
both files. Run it from anywhere:

  python3 scripts/gen-unicode-tables.py          write the files
  python3 scripts/gen-unicode-tables.py --check  exit 1 if the files differ from the output

The output depends only on the Unicode version, so the same Python release regenerates the
checked-in files byte for byte.
"""

import argparse
import pathlib
import sys
import unicodedata

ROOT = pathlib.Path(__file__).resolve().parent.parent
HPP = ROOT / "src" / "readers" / "unicode_case_tables.hpp"
CPP = ROOT / "src" / "readers" / "unicode_case_tables.cpp"

MAX_CODE_POINT = 0x10FFFF
SIGMA = 0x03A3


def code_points():
    for cp in range(MAX_CODE_POINT + 1):
        if 0xD800 <= cp <= 0xDFFF:  # surrogates never come out of valid UTF-8
            continue
        yield cp


def is_cased(c):
    # str.title() lower-cases a letter exactly when the character before it is cased.
    return (c + "A").title().endswith("a")


def is_case_ignorable(c, cased):
    # The final-sigma rule skips case-ignorable characters before a capital sigma and then asks
    # whether the character it stops at is cased; both probes below follow from that rule.
    if cased:
        return not (c + "\u03a3").lower().endswith("\u03c2")
    return ("A" + c + "\u03a3").lower().endswith("\u03c2")


def ranges(cps):
    out = []
    for cp in cps:
        if out and out[-1][1] + 1 == cp:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def runs(mapping):
    """Groups single-code-point mappings {cp: target} into runs (first, last, stride, delta)."""
    out = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if out:
            first, last, stride, d = out[-1]
            step = cp - last
            if d == delta and (step == stride or (first == last and step == 2)):
                out[-1] = (first, cp, step, d)
                continue
        out.append((cp, cp, 1, delta))
    return out


def collect():
    white_space, cased, ignorable = [], [], []
    lower, title, lower_special, title_special = {}, {}, {}, {}
    for cp in code_points():
        c = chr(cp)
        if c.isspace():
            white_space.append(cp)
        c_cased = is_cased(c)
        if c_cased:
            cased.append(cp)
        if is_case_ignorable(c, c_cased):
            ignorable.append(cp)
        for full, single, special in ((c.lower(), lower, lower_special),
                                      (c.title(), title, title_special)):
            if full == c:
                continue
            if len(full) == 1:
                single[cp] = ord(full)
            else:
                special[cp] = [ord(x) for x in full]
    return {
        "white_space": ranges(white_space),
        "cased": ranges(cased),
        "ignorable": ranges(ignorable),
        "lower": runs(lower),
        "title": runs(title),
        "lower_special": lower_special,
        "title_special": title_special,
    }


def self_check(t):
    """Replays the tables against Python for every code point."""
    lower = {}
    for first, last, stride, delta in t["lower"]:
        for cp in range(first, last + 1, stride):
            lower[cp] = chr(cp + delta)
    title = {}
    for first, last, stride, delta in t["title"]:
        for cp in range(first, last + 1, stride):
            title[cp] = chr(cp + delta)
    ws = {cp for a, b in t["white_space"] for cp in range(a, b + 1)}
    cased = {cp for a, b in t["cased"] for cp in range(a, b + 1)}
    for cp in code_points():
        c = chr(cp)
        low = "".join(map(chr, t["lower_special"][cp])) if cp in t["lower_special"] else lower.get(cp, c)
        tit = "".join(map(chr, t["title_special"][cp])) if cp in t["title_special"] else title.get(cp, c)
        assert low == c.lower(), hex(cp)
        assert tit == c.title(), hex(cp)
        assert (cp in ws) == c.isspace(), hex(cp)
        assert (cp in cased) == is_cased(c), hex(cp)
    # Every character with a mapping is cased, so title-casing may leave uncased ones alone.
    for rs in (t["lower"], t["title"]):
        for first, last, stride, _ in rs:
            assert all(cp in cased for cp in range(first, last + 1, stride))
    assert SIGMA not in t["lower_special"]
    # Sorted and disjoint, as the binary searches of the server expect.
    for key in ("white_space", "cased", "ignorable", "lower", "title"):
        rs = t[key]
        assert all(a[0] <= a[1] < b[0] for a, b in zip(rs, rs[1:])), key


def hexcp(cp):
    return "0x%04X" % cp


def emit_rows(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + " ".join(items[i:i + per_line]))
    return "\n".join(lines)


def render(t, version):
    header_note = (
        "// Generated by scripts/gen-unicode-tables.py from the Unicode Character Database %s\n"
        "// (the data of Python's unicodedata module). Do not edit by hand; run the script.\n" % version)

    hpp = header_note + """// Case and white-space data for title-casing and lower-casing UTF-8 text the same way on every
// platform. All tables are sorted by code point and hold no overlapping entries, so a lookup
// is a binary search.
#pragma once

#include <cstdint>
#include <span>

namespace zs::unicode_tables {

inline constexpr char UNICODE_VERSION[] = "%s";

// The code points first..last, both included.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Every stride-th code point from first to last maps to itself plus delta.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

// A code point whose mapping is two or three code points; unused places hold 0.
struct SpecialCase {
  char32_t code_point;
  char32_t mapping[3];
};

extern const std::span<const CodePointRange> WHITE_SPACE;     // as str.isspace()
extern const std::span<const CodePointRange> CASED;           // Lu, Ll, Lt, Other_Lowercase, Other_Uppercase
extern const std::span<const CodePointRange> CASE_IGNORABLE;  // for the final-sigma rule
extern const std::span<const CaseRun> LOWER_RUNS;             // one-code-point lower mappings
extern const std::span<const SpecialCase> LOWER_SPECIAL;      // longer lower mappings
extern const std::span<const CaseRun> TITLE_RUNS;             // one-code-point title mappings
extern const std::span<const SpecialCase> TITLE_SPECIAL;      // longer title mappings

}  // namespace zs::unicode_tables
""" % version

    def range_table(name, rs):
        items = ["{%s, %s}," % (hexcp(a), hexcp(b)) for a, b in rs]
        return "constexpr CodePointRange %s_DATA[] = {\n%s\n};\n" % (name, emit_rows(items, 4))

    def run_table(name, rs):
        items = ["{%s, %s, %d, %d}," % (hexcp(a), hexcp(b), s, d) for a, b, s, d in rs]
        return "constexpr CaseRun %s_DATA[] = {\n%s\n};\n" % (name, emit_rows(items, 3))

    def special_table(name, sp):
        items = []
        for cp in sorted(sp):
            m = sp[cp] + [0] * (3 - len(sp[cp]))
            items.append("{%s, {%s}}," % (hexcp(cp), ", ".join(hexcp(x) if x else "0" for x in m)))
        return "constexpr SpecialCase %s_DATA[] = {\n%s\n};\n" % (name, emit_rows(items, 2))

    tables = [
        ("WHITE_SPACE", range_table("WHITE_SPACE", t["white_space"])),
        ("CASED", range_table("CASED", t["cased"])),
        ("CASE_IGNORABLE", range_table("CASE_IGNORABLE", t["ignorable"])),
        ("LOWER_RUNS", run_table("LOWER_RUNS", t["lower"])),
        ("LOWER_SPECIAL", special_table("LOWER_SPECIAL", t["lower_special"])),
        ("TITLE_RUNS", run_table("TITLE_RUNS", t["title"])),
        ("TITLE_SPECIAL", special_table("TITLE_SPECIAL", t["title_special"])),
    ]
    cpp = header_note + '\n#include "readers/unicode_case_tables.hpp"\n\n'
    cpp += "namespace zs::unicode_tables {\n\nnamespace {\n\n"
    cpp += "\n".join(body for _, body in tables)
    cpp += "\n}  // namespace\n\n"
    cpp += "".join("const std::span<const %s> %s{%s_DATA};\n" % (
        "CodePointRange" if name in ("WHITE_SPACE", "CASED", "CASE_IGNORABLE")
        else "SpecialCase" if name.endswith("SPECIAL") else "CaseRun", name, name)
        for name, _ in tables)
    cpp += "\n}  // namespace zs::unicode_tables\n"
    return hpp, cpp


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()

    tables = collect()
    self_check(tables)
    outputs = dict(zip((HPP, CPP), render(tables, unicodedata.unidata_version)))

    if args.check:
        stale = [p for p, text in outputs.items()
                 if not p.exists() or p.read_text(encoding="utf-8") != text]
        for p in stale:
            print("out of date: %s" % p.relative_to(ROOT), file=sys.stderr)
        return 1 if stale else 0
    for p, text in outputs.items():
        p.write_text(text, encoding="utf-8", newline="\n")
    print("Unicode %s: %d white-space, %d cased, %d case-ignorable ranges; %d lower and %d title runs; "
          "%d + %d longer mappings" % (
              unicodedata.unidata_version, len(tables["white_space"]), len(tables["cased"]),
              len(tables["ignorable"]), len(tables["lower"]), len(tables["title"]),
              len(tables["lower_special"]), len(tables["title_special"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
