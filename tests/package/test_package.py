"""The Debian package: built by scripts/package.sh from the program of this
test's own build (PKG_REUSE, so nothing is compiled a second time), then its
control fields, contents, menu entry, icons, manual page and changelog are
checked, lintian must report no error, and the installed program (unpacked
with dpkg -x) runs in a lab namespace that has only loopback.

Run as root through tests/lab/run.py (for the lab) with VANTIRO_BUILD_DIR
and VANTIRO_VERSION set; CTest does that (label "package")."""
import gzip
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from lab import Lab

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ICON_SIZES = (16, 32, 48, 64, 128, 256)
OPTIONS = ("-port", "-no-browser", "-list", "-deep", "-csv", "-help")
NO_NETWORK = "This computer has no active network connection."

# Every file the package holds, and its mode.
FILES = {
    "./usr/bin/vantiro": "-rwxr-xr-x",
    "./usr/share/applications/vantiro.desktop": "-rw-r--r--",
    "./usr/share/doc/vantiro/changelog.gz": "-rw-r--r--",
    "./usr/share/doc/vantiro/copyright": "-rw-r--r--",
    "./usr/share/icons/hicolor/scalable/apps/vantiro.svg": "-rw-r--r--",
    "./usr/share/lintian/overrides/vantiro": "-rw-r--r--",
    "./usr/share/man/man1/vantiro.1.gz": "-rw-r--r--",
}
FILES.update({f"./usr/share/icons/hicolor/{s}x{s}/apps/vantiro.png": "-rw-r--r--" for s in ICON_SIZES})


def run(argv, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    return subprocess.run(argv, **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class Built:
    """The package, built once for the whole file."""
    version = arch = tmp = deb = root = None


def setUpModule():
    Built.version = os.environ["VANTIRO_VERSION"]
    Built.arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
    Built.tmp = tempfile.mkdtemp(prefix="vantiro-pkg-")
    os.chmod(Built.tmp, 0o755)
    env = dict(os.environ, PKG_REUSE="1", PKG_BUILD_DIR=os.environ["VANTIRO_BUILD_DIR"], PKG_OUT=Built.tmp)
    r = run([os.path.join(SOURCE, "scripts", "package.sh")], env=env, timeout=300)
    if r.returncode != 0:
        raise AssertionError(f"package.sh failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    Built.deb = r.stdout.strip().splitlines()[-1]
    Built.root = os.path.join(Built.tmp, "root")
    run(["dpkg", "-x", Built.deb, Built.root], check=True)


def tearDownModule():
    if Built.tmp:
        shutil.rmtree(Built.tmp, ignore_errors=True)


class Package(unittest.TestCase):
    def setUp(self):
        self.version, self.arch, self.tmp = Built.version, Built.arch, Built.tmp
        self.deb, self.root = Built.deb, Built.root

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], check=True).stdout.strip()

    def test_name_and_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), f"vantiro_{self.version}_{self.arch}.deb")
        info = run(["dpkg-deb", "--info", self.deb], check=True).stdout
        self.assertIn(" Package: vantiro\n", info)
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertEqual(self.field("Section"), "net")
        self.assertRegex(self.field("Maintainer"), r"^\S.* <[^@<>\s]+@[^@<>\s]+>$")
        # dpkg-shlibdeps found the libraries the program links.
        depends = self.field("Depends")
        for lib in (r"libmicrohttpd\d+ \(>= ", r"libcurl[34][-a-z]* \(>= ", r"libc6 \(>= "):
            self.assertRegex(depends, lib)
        # A synopsis, then a long text of lines that fit a terminal.
        synopsis, *body = self.field("Description").splitlines()
        self.assertTrue(synopsis and not synopsis.endswith("."), synopsis)
        self.assertGreater(len(body), 3)
        for line in body:
            self.assertLessEqual(len(line), 80, line)

    def test_contents_owners_and_modes(self):
        listing = run(["dpkg-deb", "--contents", self.deb], check=True).stdout.splitlines()
        files, dirs = {}, []
        for line in listing:
            mode, owner, _size, _day, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
                dirs.append(path)
            else:
                files[path] = mode
        self.assertEqual(files, FILES)
        for path in FILES:  # every parent folder is in the archive
            parent = os.path.dirname(path)
            while parent != ".":
                self.assertIn(parent + "/", dirs)
                parent = os.path.dirname(parent)

    def test_program_is_stripped(self):
        out = run(["readelf", "-S", "-W", os.path.join(self.root, "usr/bin/vantiro")], check=True).stdout
        sections = re.findall(r"\]\s+(\.\S+)", out)
        self.assertIn(".text", sections)
        self.assertEqual([s for s in sections if s in (".symtab", ".comment") or s.startswith(".debug")], [])

    def test_menu_entry(self):
        path = os.path.join(self.root, "usr/share/applications/vantiro.desktop")
        r = run(["desktop-file-validate", path])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        with open(path, encoding="utf-8") as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        for key, want in (("Type", "Application"), ("Name", "Tarnwick Vantiro"), ("Exec", "vantiro"),
                          ("Icon", "vantiro"), ("Terminal", "false")):
            self.assertEqual(entry.get(key), want, key)
        self.assertIn("Network", entry["Categories"].split(";"))
        for key in ("GenericName", "Comment"):
            self.assertTrue(entry.get(key), key)

    def test_icons_match_their_folders_and_the_drawing(self):
        spec = importlib.util.spec_from_file_location("make_art", os.path.join(SOURCE, "scripts", "make_art.py"))
        art = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(art)
        drawn = os.path.join(self.tmp, "drawn.png")
        # The page's own favicon is still what the script draws at 180.
        art.favicon(drawn)
        with open(drawn, "rb") as a, open(os.path.join(SOURCE, "web", "favicon.png"), "rb") as b:
            self.assertEqual(a.read(), b.read(), "web/favicon.png")
        for size in ICON_SIZES:
            path = os.path.join(self.root, f"usr/share/icons/hicolor/{size}x{size}/apps/vantiro.png")
            self.assertEqual(png_size(path), (size, size), path)
            art.favicon(drawn, size)
            with open(drawn, "rb") as a, open(path, "rb") as b:
                self.assertEqual(a.read(), b.read(), f"{path}: not what scripts/make_art.py draws")
        svg = ET.parse(os.path.join(self.root, "usr/share/icons/hicolor/scalable/apps/vantiro.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 180 180")

    def test_manual_page(self):
        packed = os.path.join(self.root, "usr/share/man/man1/vantiro.1.gz")
        with open(packed, "rb") as f:
            self.assertEqual(f.read(8)[4:8], b"\0\0\0\0", "gzip header carries a time stamp")
        page = os.path.join(self.tmp, "vantiro.1")
        with gzip.open(packed, "rt", encoding="utf-8") as f, open(page, "w", encoding="utf-8") as out:
            source = f.read()
            out.write(source)
        self.assertRegex(source, r'(?m)^\.TH VANTIRO 1 \S+ "Tarnwick Vantiro ' + re.escape(self.version) + '"')
        r = run(["groff", "-man", "-Tutf8", "-ww", "-z", page])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        # As lintian reads it: man's own warnings, in a UTF-8 locale.
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="")
        r = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", packed], env=env)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        text = re.sub(r".\x08", "", r.stdout)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                        "FILES", "EXAMPLES"):
            self.assertRegex(text, rf"(?m)^{section}$")
        for word in OPTIONS + ("instance.json", "library.json", "XDG_CONFIG_HOME", "TMPDIR", "130"):
            self.assertIn(word, text.replace("\u2010", "-"))
        r = run(["lexgrog", packed])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('"vantiro - find the devices', r.stdout)

    def test_changelog(self):
        with gzip.open(os.path.join(self.root, "usr/share/doc/vantiro/changelog.gz"), "rt") as f:
            log = f.read()
        path = os.path.join(self.tmp, "changelog")
        with open(path, "w") as f:
            f.write(log)
        r = run(["dpkg-parsechangelog", "-l", path, "-S", "Version"])
        self.assertEqual((r.returncode, r.stdout.strip()), (0, self.version), r.stderr)

    def test_lintian_reports_no_error(self):
        r = run(["lintian", "--pedantic", "--display-info", self.deb], timeout=240)
        tags = [line for line in r.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        print("\nlintian:", *(tags or ["(no tags)"]), sep="\n  ")
        self.assertEqual([t for t in tags if t.startswith("E: ")], [])
        # The package's one override still matches what lintian finds.
        self.assertEqual([t for t in tags if "-override" in t], [])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class InstalledProgram(unittest.TestCase):
    """The unpacked program, run in a namespace with only loopback and a
    data folder of its own."""

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab("pk").__enter__()
        cls.host = cls.lab.host("lo-only")

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def run_installed(self, *args, timeout=120):
        home = tempfile.mkdtemp(dir=Built.tmp)
        env = ["env", "-i", "PATH=/usr/bin:/bin", f"HOME={home}/home", f"XDG_CONFIG_HOME={home}/config",
               f"TMPDIR={home}/tmp", "LANG=C.UTF-8"]
        for sub in ("home", "config", "tmp"):
            os.mkdir(os.path.join(home, sub))
        r = self.host.run(env + [os.path.join(Built.root, "usr/bin/vantiro"), *args], timeout=timeout)
        return r, home

    def test_help_lists_the_options(self):
        r, _ = self.run_installed("-h", timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = r.stdout + r.stderr
        for option in OPTIONS:
            self.assertRegex(shown, r"(?<![\w-])--?" + re.escape(option[1:]) + r"(?![\w-])", option)

    def test_list_with_only_loopback(self):
        r, home = self.run_installed("-list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "[]\n")
        self.assertIn(NO_NETWORK, r.stderr)
        left = [os.path.join(d, f) for d, _, names in os.walk(home) for f in names]
        self.assertFalse([p for p in left if os.path.basename(p) == "instance.json"], left)


if __name__ == "__main__":
    unittest.main()
