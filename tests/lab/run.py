"""Runs one lab test file with this folder on the import path:
/usr/bin/python3 -I run.py test_x.py [unittest arguments]"""
import os
import runpy
import sys

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
if len(sys.argv) < 2:
    sys.exit("usage: run.py TEST_FILE [ARGS]")
path = os.path.abspath(sys.argv[1])
sys.argv = [path] + sys.argv[2:]
sys.path.insert(0, os.path.dirname(path))
runpy.run_path(path, run_name="__main__")
