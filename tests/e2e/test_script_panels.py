"""The page's alert/confirm/prompt panels, answered through the control channel."""

import json
import unittest

from vindara_harness import VindaraTestCase

# The page opens one panel after another, each from a timer, and logs each answer as
# "answer <n>: <JSON of the answer>". A panel's message names its step.
PAGE = """<!doctype html><meta charset="utf-8">
<script>
  var steps = %s;
  function run(n) {
    if (n >= steps.length) { console.log('all answered'); return; }
    setTimeout(function () {
      var s = steps[n], answer;
      if (s.kind === 'alert') answer = alert(s.message);
      else if (s.kind === 'confirm') answer = confirm(s.message);
      else answer = prompt(s.message, s.initial);
      console.log('answer ' + n + ': ' + JSON.stringify(answer === undefined ? 'undefined' : answer));
      run(n + 1);
    }, 50);
  }
  console.log('ready');
  run(0);
</script>
"""

# (page's panel, tap command after "tap <id> ", the page's answer)
CASES = [
    ({"kind": "confirm", "message": "Step 0: OK?"}, "0", True),
    ({"kind": "confirm", "message": "Step 1: cancel?"}, "1", False),
    ({"kind": "prompt", "message": "Step 2: your name?", "initial": "Ada"}, "0 some text", "some text"),
    ({"kind": "prompt", "message": "Step 3: keep the default?", "initial": "Ada"}, "0", "Ada"),
    ({"kind": "prompt", "message": "Step 4: clear it?", "initial": "Ada"}, '0 ""', ""),
    ({"kind": "prompt", "message": "Step 5: cancel?", "initial": "Ada"}, "1 typed then cancelled", None),
    ({"kind": "prompt", "message": "Step 6: no default?"}, "0 Grüße ✓", "Grüße ✓"),
    ({"kind": "alert", "message": "Step 7: just so you know"}, "0", "undefined"),
]


class ScriptPanelTest(VindaraTestCase):

    def test_panels_answer_the_page(self):
        page = PAGE % json.dumps([step for step, _tap, _answer in CASES])
        app = self.make_app({"index.html": page}, info={"CFBundleDisplayName": "Panel Test"},
                            strings={"de": {"OK": "OK", "Cancel": "Abbrechen"}})
        profile = self.path("de.json")
        with open(profile, "w") as f:
            json.dump({"locale": "de_DE"}, f)
        p = self.launch(app, "--device", profile, wait_console="ready")

        for n, (step, tap, answer) in enumerate(CASES):
            with self.subTest(step["message"]):
                [panel] = p.shown_alerts()
                self.assertEqual(panel["message"], step["message"])
                # Titled with the app's name; buttons in the device's language.
                self.assertEqual(panel["title"], "Panel Test")
                if step["kind"] == "alert":
                    self.assertEqual(panel["buttons"], ["OK"])
                else:
                    self.assertEqual(panel["buttons"], ["OK", "Abbrechen"])
                expected_fields = [step.get("initial", "")] if step["kind"] == "prompt" else []
                self.assertEqual(panel["fields"], expected_fields)

                self.assertEqual(p.command("tap %d %s" % (panel["id"], tap)), "ok")
                p.wait_for_console("answer %d: %s" % (n, json.dumps(answer, ensure_ascii=False,
                                                                     separators=(",", ":"))))
                # The panel is gone once answered.
                self.assertNotIn(panel["id"], [a["id"] for a in p.alerts()])
        p.wait_for_console("all answered")
        self.assertEqual(p.alerts(), [])


if __name__ == "__main__":
    unittest.main()
