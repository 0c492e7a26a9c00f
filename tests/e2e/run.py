"""Runs the named tests (module.Class or module.Class.method, from the
current folder) as `python3 -m unittest -v` would, but exits with 77 when
every one of them was skipped as a whole, which ctest then shows as
skipped: an ordinary user sees which tests did not run, and scripts/test
prints why.  A skipped subtest is no skipped test: the rest of it ran."""
import os
import sys
import unittest

sys.path.insert(0, os.getcwd())
suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:])
result = unittest.TextTestRunner(verbosity=2).run(suite)
if not result.wasSuccessful():
    sys.exit(1)
skipped = {t.id() for t, _ in result.skipped if not isinstance(t, unittest.case._SubTest)}
sys.exit(77 if result.testsRun and len(skipped) == result.testsRun else 0)
