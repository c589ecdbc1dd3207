#!/usr/bin/env python3
"""Reads what the installer test checks in Windows' own file formats, with
nothing but the standard library: the resources of a program (the .rsrc
tree of a PE file) and a Start menu shortcut (a .lnk file).

  windows_files.py version EXE
      prints the version resource: "FILEVERSION a.b.c.d" and
      "PRODUCTVERSION a.b.c.d" from the fixed part, then each string of
      each string table as "KEY=VALUE"; exits 1 when there is none.
  windows_files.py icon EXE ICO
      checks that the program's first icon group holds the images of the
      icon file ICO, the same sizes and the same bytes; exits 1 with what
      differs otherwise.
  windows_files.py manifest EXE
      prints the program's application manifest (the XML text).
  windows_files.py reg REGFILE
      prints the values of the keys in a file of `reg export` (UTF-16) as
      "NAME=DATA": strings unescaped, DWORDs as 0x<hex>; other types as
      they stand in the file.
  windows_files.py lnk LNK
      prints the shortcut's target ("target=PATH"), its icon
      ("icon=PATH,INDEX") and its working folder ("workdir=PATH"), as far
      as the file holds them.
"""
import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("%s: not a Windows program (no MZ header)" % path)
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("%s: no PE header" % path)
        sections, optional_size = struct.unpack_from("<H12xH", d, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", d, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", d, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", d, table + 40 * i + 8)
            self.sections.append((rva, max(vsize, raw_size), raw))

    def at(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address 0x%x lies in no section" % rva)

    def resources(self):
        """{type: {name: {language: bytes}}}; names are numbers or strings."""
        if not self.rsrc_rva:
            return {}
        base = self.at(self.rsrc_rva)
        d = self.data

        def name(field):
            if field & 0x80000000:
                off = base + (field & 0x7FFFFFFF)
                n = struct.unpack_from("<H", d, off)[0]
                return d[off + 2:off + 2 + 2 * n].decode("utf-16-le")
            return field

        def walk(off, depth):
            named, ids = struct.unpack_from("<HH", d, base + off + 12)
            out = {}
            for i in range(named + ids):
                field, target = struct.unpack_from("<II", d, base + off + 16 + 8 * i)
                if target & 0x80000000:
                    out[name(field)] = walk(target & 0x7FFFFFFF, depth + 1)
                else:
                    rva, size = struct.unpack_from("<II", d, base + target)
                    start = self.at(rva)
                    out[name(field)] = d[start:start + size]
            return out

        return walk(0, 0)


def version_lines(blob):
    """The fixed versions and the strings of a VS_VERSIONINFO block."""
    lines = []

    def align(n):
        return (n + 3) & ~3

    def node(off, path):
        length, value_length, kind = struct.unpack_from("<HHH", blob, off)
        end = off + length
        key_start = off + 6
        key_end = key_start
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[key_start:key_end].decode("utf-16-le")
        value = align(key_end + 2)
        if kind == 1:
            text = blob[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            if len(path) == 2 and path[0] == "StringFileInfo":
                lines.append("%s=%s" % (key, text))
            value_end = value + 2 * value_length
        else:
            if key == "VS_VERSION_INFO" and value_length >= 52:
                fixed = struct.unpack_from("<13I", blob, value)
                if fixed[0] != 0xFEEF04BD:
                    raise ValueError("the fixed version part has a wrong signature")
                for label, ms, ls in (("FILEVERSION", fixed[2], fixed[3]),
                                      ("PRODUCTVERSION", fixed[4], fixed[5])):
                    lines.append("%s %d.%d.%d.%d" % (label, ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
            value_end = value + value_length
        child = align(value_end)
        while child < end:
            child_length = struct.unpack_from("<H", blob, child)[0]
            if child_length == 0:
                break
            node(child, path + [key] if key != "VS_VERSION_INFO" else path)
            child = align(child + child_length)

    node(0, [])
    return lines


def first(table):
    """The entry of the lowest number (then the first name), as Windows takes it."""
    keys = sorted(table, key=lambda k: (isinstance(k, str), k))
    return table[keys[0]]


def ico_images(path):
    with open(path, "rb") as f:
        d = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", d, 0)
    if (reserved, kind) != (0, 1):
        raise ValueError("%s: not an icon file" % path)
    images = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, off = struct.unpack_from("<BBBBHHII", d, 6 + 16 * i)
        images.append(((w, h, colours, planes, bits, size), d[off:off + size]))
    return images


def exe_images(resources):
    groups = resources.get(RT_GROUP_ICON)
    if not groups:
        raise ValueError("no icon group")
    group = first(first(groups))  # the first group, its first language
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    icons = resources.get(RT_ICON, {})
    images = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        if ident not in icons:
            raise ValueError("the icon group names image %d, which is missing" % ident)
        images.append(((w, h, colours, planes, bits, size), first(icons[ident])))
    return images


def lnk_lines(path):
    """The target, icon and working folder of a shell link (MS-SHLLINK)."""
    with open(path, "rb") as f:
        d = f.read()
    if len(d) < 76 or struct.unpack_from("<I", d, 0)[0] != 0x4C:
        raise ValueError("%s: not a shell link" % path)
    flags = struct.unpack_from("<I", d, 20)[0]
    icon_index = struct.unpack_from("<i", d, 56)[0]
    unicode = flags & 0x80
    pos = 76
    if flags & 0x01:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", d, pos)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo
        size, header, info_flags, _, base_off, _, suffix_off = struct.unpack_from("<7I", d, pos)

        def cstring(off, wide):
            if wide:
                end = off
                while d[end:end + 2] != b"\0\0":
                    end += 2
                return d[off:end].decode("utf-16-le")
            return d[off:d.index(b"\0", off)].decode("cp1252")

        if info_flags & 1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                base_w, suffix_w = struct.unpack_from("<II", d, pos + 28)
                target = cstring(pos + base_w, True) + cstring(pos + suffix_w, True)
            else:
                target = cstring(pos + base_off, False) + cstring(pos + suffix_off, False)
        pos += size
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", d, pos)[0]
            width = 2 if unicode else 1
            raw = d[pos + 2:pos + 2 + count * width]
            # Wine counts and writes the terminating NUL too; Windows does not.
            strings[name] = raw.decode("utf-16-le" if unicode else "cp1252").rstrip("\0")
            pos += 2 + count * width
    lines = []
    if target is not None:
        lines.append("target=" + target)
    if "icon" in strings:
        lines.append("icon=%s,%d" % (strings["icon"], icon_index))
    if "workdir" in strings:
        lines.append("workdir=" + strings["workdir"])
    return lines


def reg_lines(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-16")
    lines = []
    for line in text.splitlines():
        if not line.startswith('"'):
            continue
        # "NAME"=DATA, the name with \\ and \" escaped as in a string.
        i, name = 1, ""
        while line[i] != '"':
            if line[i] == "\\":
                i += 1
            name += line[i]
            i += 1
        data = line[i + 2:]
        if data.startswith('"') and data.endswith('"'):
            data = re.sub(r"\\(.)", r"\1", data[1:-1])
        elif data.startswith("dword:"):
            data = "0x%x" % int(data[6:], 16)
        lines.append("%s=%s" % (name, data))
    return lines


def main(argv):
    if len(argv) == 3 and argv[1] == "version":
        resources = Pe(argv[2]).resources()
        if RT_VERSION not in resources:
            print("%s: no version resource" % argv[2], file=sys.stderr)
            return 1
        # The first version block of the first language.
        blob = first(first(resources[RT_VERSION]))
        print("\n".join(version_lines(blob)))
        return 0
    if len(argv) == 4 and argv[1] == "icon":
        try:
            got = exe_images(Pe(argv[2]).resources())
        except ValueError as e:
            print("%s: %s" % (argv[2], e), file=sys.stderr)
            return 1
        want = ico_images(argv[3])
        if [h for h, _ in got] != [h for h, _ in want]:
            print("%s: icon images %s, %s has %s" % (argv[2], [h for h, _ in got], argv[3],
                                                      [h for h, _ in want]), file=sys.stderr)
            return 1
        for (header, a), (_, b) in zip(got, want):
            if a != b:
                print("%s: the %dx%d image differs from %s" % (argv[2], header[0] or 256,
                                                               header[1] or 256, argv[3]), file=sys.stderr)
                return 1
        print("%d images, as in %s" % (len(got), argv[3]))
        return 0
    if len(argv) == 3 and argv[1] == "manifest":
        manifests = Pe(argv[2]).resources().get(RT_MANIFEST)
        if not manifests:
            print("%s: no manifest" % argv[2], file=sys.stderr)
            return 1
        print(first(first(manifests)).decode("utf-8"))
        return 0
    if len(argv) == 3 and argv[1] == "reg":
        print("\n".join(reg_lines(argv[2])))
        return 0
    if len(argv) == 3 and argv[1] == "lnk":
        try:
            print("\n".join(lnk_lines(argv[2])))
        except (ValueError, struct.error) as e:
            print("%s: %s" % (argv[2], e), file=sys.stderr)
            return 1
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
