#!/usr/bin/env python3
"""Writes the C++ table of hardware-address vendors from Debian's ieee-data:
the MA-L (24-bit), MA-M (28-bit) and MA-S (36-bit) registries, each sorted by
prefix, and one pool of organisation names.

Usage: gen_vendors.py IEEE_DATA_DIR OUT.cpp
"""
import csv
import os
import sys

REGISTRIES = [("oui.csv", 24, "large"), ("mam.csv", 28, "medium"), ("oui36.csv", 36, "small")]


def read(path, bits):
    """{prefix: name}; the first line of an assignment wins, as the registry lists it."""
    out = {}
    with open(path, newline="", encoding="utf-8") as f:
        rows = csv.reader(f)
        next(rows)
        for row in rows:
            if len(row) < 3 or len(row[1]) * 4 != bits:
                continue
            prefix = int(row[1], 16)
            # Trailing blanks and tabs are left-overs of the registry's forms, not part of the name.
            out.setdefault(prefix, row[2].strip())
    return out


def literal(text):
    out = []
    for ch in text.encode("utf-8"):
        if ch in (0x22, 0x5C) or ch < 0x20 or ch == 0x7F:
            out.append("\\%03o" % ch)
        else:
            out.append(chr(ch) if ch < 0x80 else "\\%03o" % ch)
    return '"' + "".join(out) + '\\0"'


def main():
    src, dst = sys.argv[1], sys.argv[2]
    pool, offsets, lines = [], {}, []
    size = 0
    tables = []
    for name, bits, var in REGISTRIES:
        entries = read(os.path.join(src, name), bits)
        rows = []
        for prefix in sorted(entries):
            org = entries[prefix]
            if org not in offsets:
                offsets[org] = size
                pool.append(literal(org))
                size += len(org.encode("utf-8")) + 1
            rows.append("{0x%x, %d}" % (prefix, offsets[org]))
        tables.append((var, rows))
    lines.append("// Generated at build time from ieee-data; see scripts/gen_vendors.py.")
    lines.append('#include "devices/vendor_table.h"')
    lines.append("namespace vendor_table {")
    lines.append("const char names[] =")
    lines.extend("    " + p for p in pool)
    lines.append("    ;")
    for var, rows in tables:
        lines.append("const Entry %s[] = {" % var)
        for i in range(0, len(rows), 6):
            lines.append("    " + ", ".join(rows[i:i + 6]) + ",")
        lines.append("};")
        lines.append("const size_t %sCount = %d;" % (var, len(rows)))
    lines.append("}  // namespace vendor_table")
    tmp = dst + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, dst)


if __name__ == "__main__":
    main()
