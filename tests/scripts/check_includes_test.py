"""The include-rule check fails on a tree that breaks a rule and passes on
one that keeps them."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check_includes.py")


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def check(files):
    r = subprocess.run([sys.executable, SCRIPT, tree(files)], capture_output=True, text=True)
    return r.returncode, r.stderr


class IncludeRules(unittest.TestCase):
    def test_cases(self):
        good = {"base/a.h": "", "net/b.h": '#include "base/a.h"\n', "http/c.cpp": '#include "net/b.h"\n',
                "main.cpp": '#include "http/c.h"\n#include "version.h"\n'}
        cases = [
            ("downward includes only", {}, 0, ""),
            ("an arrow upwards", {"base/x.cpp": '#include "net/b.h"\n'}, 1, "base/x.cpp: includes net/b.h"),
            ("peers on one layer", {"sweep/s.cpp": '#include "discovery/d.h"\n'}, 1, "same layer"),
            ("the store reaching HTTP", {"devices/s.h": '  #  include "http/c.h"\n'}, 1, "devices/s.h"),
            ("a folder on no layer", {"extra/e.h": '#include "base/a.h"\n'}, 1, "extra is on no layer"),
        ]
        for what, extra, code, text in cases:
            rc, err = check({**good, **extra})
            self.assertEqual(rc, code, what + ": " + err)
            self.assertIn(text, err, what)


if __name__ == "__main__":
    unittest.main()
