"""A page whose web-content process keeps ending is reloaded a few times, then the error page shows."""

import unittest

from vindara_harness import START_TIMEOUT, VindaraTestCase

# Posting a value nested this deep to the bridge takes the page's web-content process down.
CRASHING_PAGE = """<!doctype html>
<script>
  console.log('crashing page loaded');
  var deep = [];
  for (var i = 0; i < 30000; i++) deep = [deep];
  window.webkit.messageHandlers.vindara.postMessage(deep);
</script>
"""

ERROR_PAGE = """<!doctype html>
<script>console.log('error page: ' + decodeURIComponent(location.search));</script>
"""


class WebContentProcessTest(VindaraTestCase):

    def test_a_page_that_keeps_ending_its_process_ends_on_the_error_page(self):
        app = self.make_app({"index.html": CRASHING_PAGE, "error.html": ERROR_PAGE},
                            config={"startPage": "index.html", "preferences": {"ErrorUrl": "error.html"}})
        p = self.launch(app, control=False)
        p.wait_for_console("error page: ?error=Failed to load webpage with error: "
                           "The web content process ended 3 times in a row", timeout=4 * START_TIMEOUT)
        self.assertEqual(p.console().count("crashing page loaded"), 3, p.describe())


if __name__ == "__main__":
    unittest.main()
