"""The fault message catalog: keys the localisation filter looks up, texts
from the names and required scalar properties, escapes, first text kept."""

import os
import unittest

from bindgen.emit_catalog import emit_catalog, words
from bindgen.main import load_all
from test.test_schema_errors import LIBRARY, build

MODULE = """\
module T design=t.fault
fault ResourceInUse wire=TResourceInUse since=version1 base=MethodFault
  p name   string
  p holder string opt
fault HTTPLimitReached wire=THTTPLimitReached since=version1 base=t.fault.ResourceInUse
  p limit         int
  p sessionCookie string
  p items         string[]
fault InvalidArgument wire=TInvalidArgument since=version1 base=MethodFault
  p detail string
"""

OTHER = """\
module T.Other design=t.other
fault Quiet wire=TQuiet since=version1 base=MethodFault
"""


class CatalogTest(unittest.TestCase):
    def test_entries(self):
        d = build(LIBRARY.replace("modules T", "modules T T.Other"), (MODULE, OTHER))
        lines = emit_catalog(load_all([d])).splitlines()
        self.assertTrue(lines[0].startswith("# "))
        entries = dict(line.split(" = ", 1) for line in lines[1:])
        self.assertEqual(entries["fault.ResourceInUse.summary"], "Resource in use: {name}.")
        # inherited required scalars; no credential, no array
        self.assertEqual(entries["fault.HTTPLimitReached.summary"], "HTTP limit reached (name: {name}, limit: {limit}).")
        # the runtime's fault comes first and keeps its text
        self.assertEqual(entries["fault.InvalidArgument.summary"], "Invalid argument.")
        # a design name without "fault." has no key the filter would look up
        self.assertNotIn("Quiet", "".join(lines))

    def test_words(self):
        for name, text in [("NotFound", "Not found"), ("VmConfigFault", "Vm config fault"),
                           ("HTTPError", "HTTP error"), ("Plain", "Plain")]:
            self.assertEqual(words(name), text)


if __name__ == "__main__":
    unittest.main()
