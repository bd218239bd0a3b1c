"""The web engine's helper processes: one network process per start; a page whose web-content
process keeps ending is reloaded a few times, then the error page shows."""

import os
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


def network_processes(root):
    """The program's descendants that are web-engine network processes."""
    parents, commands = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                commands[int(name)] = f.read()
        except OSError:
            continue
        parents[int(name)] = int(stat[stat.rindex(")") + 2:].split()[1])
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if b"WebKitNetworkProcess" in commands.get(pid, b""):
            found.append(pid)
        todo.extend(child for child, parent in parents.items() if parent == pid)
    return found


class WebContentProcessTest(VindaraTestCase):

    def test_one_network_process_per_start(self):
        # The first start reads the engine's default user agent, a later one finds it stored.
        app = self.make_app({"index.html": "<!doctype html><script>console.log('ready');</script>"})
        home = self.path("home")
        for start in ("first", "later"):
            with self.subTest(start=start):
                p = self.launch(app, control=False, wait_console="ready", home=home)
                self.assertEqual(len(network_processes(p.pid)), 1, p.describe())
                p.stop()

    def test_a_page_that_keeps_ending_its_process_ends_on_the_error_page(self):
        app = self.make_app({"index.html": CRASHING_PAGE, "error.html": ERROR_PAGE},
                            config={"startPage": "index.html", "preferences": {"ErrorUrl": "error.html"}})
        p = self.launch(app, control=False)
        p.wait_for_console("error page: ?error=Failed to load webpage with error: "
                           "The web content process ended 3 times in a row", timeout=4 * START_TIMEOUT)
        self.assertEqual(p.console().count("crashing page loaded"), 3, p.describe())


if __name__ == "__main__":
    unittest.main()
