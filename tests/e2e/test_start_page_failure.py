"""A start page that cannot be loaded: the error page, or a failed run."""

import os
import unittest
from urllib.parse import unquote

from vindara_harness import START_TIMEOUT, VindaraTestCase

ERROR_PAGE = """<!doctype html>
<script>console.log('error page: ' + location.search);</script>
"""

# Logs the query it was opened with.
SHOW_QUERY = """<!doctype html>
<script>console.log('query: ' + location.search);</script>
"""

FAILED = "Failed to load webpage with error: "


class StartPageFailureTest(VindaraTestCase):

    def error_page_app(self):
        return self.make_app({"error.html": ERROR_PAGE},
                             config={"startPage": "missing.html", "preferences": {"ErrorUrl": "error.html"}})

    def test_error_page_gets_the_escaped_message(self):
        # Ends by itself shortly after the error page has loaded (or failed to).
        p = self.launch(self.error_page_app(), "--exit-after-load", control=False)
        message = p.wait_for_prefix(FAILED)[len(FAILED):]
        self.assertIn("missing.html", message)
        line = p.wait_for(lambda lines: next((l for l in lines if l.startswith("console: error page: ")), None),
                          what="the error page's console message")
        query = line[len("console: error page: "):]
        self.assertTrue(query.startswith("?error=Failed%20to%20load%20webpage%20with%20error:%20"), query)
        self.assertNotIn(" ", query)
        self.assertIn("missing.html", query)
        self.assertEqual(unquote(query[len("?error="):]), FAILED + message)

    def test_page_opened_with_a_slash_in_its_query(self):
        # As the error page is: its message names a path. The query does not belong to the file path.
        index = "<!doctype html><script>location.href = 'next.html?path=a/b&x=1';</script>"
        p = self.launch(self.make_app({"index.html": index, "next.html": SHOW_QUERY}), control=False)
        p.wait_for_console("query: ?path=a/b&x=1", timeout=START_TIMEOUT)

    def test_page_names_with_blanks(self):
        show = "<!doctype html><script>console.log('shown: ' + decodeURIComponent(location.pathname));</script>"
        cases = [
            ("start page", {"my start.html": show}, {"startPage": "my start.html"}, "my start.html"),
            ("error page", {"the error.html": show},
             {"startPage": "missing.html", "preferences": {"ErrorUrl": "the error.html"}}, "the error.html"),
        ]
        for index, (name, www, config, file_name) in enumerate(cases):
            with self.subTest(name):
                p = self.launch(self.make_app(www, name="app%d" % index, config=config))
                line = p.wait_for(lambda lines: next((l for l in lines if l.startswith("console: shown: ")), None),
                                  timeout=START_TIMEOUT, what="the page's console message")
                self.assertTrue(line.endswith("/www/" + file_name), line)

    def test_missing_start_page_without_error_page_is_bad_input(self):
        # Nothing could be shown: the package is refused before any window, like a missing config.json.
        cases = [
            ("no ErrorUrl", {}),
            ("ErrorUrl naming no file", {"ErrorUrl": "nothere.html"}),
        ]
        for index, (name, preferences) in enumerate(cases):
            with self.subTest(name):
                app = self.make_app({"index.html": "<p>not the start page</p>"}, name="app%d" % index,
                                    config={"startPage": "missing.html", "preferences": preferences})
                status, _out, lines = self.run_to_end(["--exit-after-load", app])
                self.assertEqual(status, 2, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn('"missing.html"', lines[0])

    def test_refused_start_page_fails_the_run(self):
        # An address that no service allows is never loaded: the run ends instead of waiting.
        app = self.make_app({"index.html": "<p>unused</p>"}, config={"startPage": "https://example.invalid/"})
        status, _out, lines = self.run_to_end(["--exit-after-load", app])
        self.assertNotEqual(status, 0, lines)


class MissingExtensionTest(VindaraTestCase):

    def test_without_the_extension_pages_read_no_other_files(self):
        secret = self.path("secret.txt")
        with open(secret, "w") as f:
            f.write("TOPSECRET")
        # Without the extension the page's console does not reach standard error either: the page
        # reports by opening a missing page named after what it read, which the failure line names.
        page = ("<!doctype html><script>"
                "var got = 'refused';"
                "try { var x = new XMLHttpRequest(); x.open('GET', 'file://%s', false); x.send();"
                "      got = x.responseText || 'empty'; } catch (e) {}"
                "location.href = 'result-' + got + '.html';"
                "</script>" % secret)
        app = self.make_app({"index.html": page})
        p = self.launch(app, control=False, env={"VINDARA_WEB_EXTENSIONS_DIR": self.path("no-extension-here")})
        p.wait_for(lambda lines: any(l.startswith("Failed to load webpage with error: ") and "result-" in l
                                     for l in lines), START_TIMEOUT, "the page's report")
        lines = p.lines()
        self.assertTrue(any("web-process extension is missing" in l for l in lines), lines)
        self.assertFalse(any("TOPSECRET" in l for l in lines), lines)


if __name__ == "__main__":
    unittest.main()
