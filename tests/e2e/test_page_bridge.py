"""The page's console on standard error, and the bridge to native services in the real program."""

import unittest

from vindara_harness import START_TIMEOUT, VindaraTestCase

CONSOLE_PAGE = """<!doctype html><meta charset="utf-8">
<script>
  console.log('x');
  console.warn('a warning');
  console.error('an error');
  console.log('two\\nlines');
  console.log('Grüße ✓');
  console.log('done');
</script>
"""

# Each call logs "<label> ok <answer>" or "<label> fail <answer>"; ArrayBuffers are shown as byte lists.
BRIDGE_SCRIPT = """
function show(v) {
  if (v instanceof ArrayBuffer) return 'bytes ' + JSON.stringify(Array.from(new Uint8Array(v)));
  return typeof v + ' ' + JSON.stringify(v);
}
function call(label, service, action, args) {
  return new Promise(function (resolve) {
    vindara.exec(function (v) { console.log(label + ' ok ' + show(v)); resolve(); },
                 function (e) { console.log(label + ' fail ' + show(e)); resolve(); },
                 service, action, args);
  });
}
"""

INDEX = """<!doctype html><meta charset="utf-8">
<script>""" + BRIDGE_SCRIPT + """
  call('text', 'Echo', 'echo', ['Hello ✓ "quoted" \\\\ back'])
    .then(function () { return call('int', 'Echo', 'echo', [42]); })
    .then(function () { return call('float', 'Echo', 'echo', [2.5]); })
    .then(function () { return call('bool', 'Echo', 'echo', [false]); })
    .then(function () { return call('object', 'Echo', 'echo', [{a: [1, 'b'], c: null}]); })
    .then(function () { return call('array', 'Echo', 'echo', [[1, 2, 3]]); })
    .then(function () { return call('bytes', 'Echo', 'echo', [new Uint8Array([0, 1, 127, 128, 255]).buffer]); })
    .then(function () { return call('background', 'Echo', 'echoFromBackground', [{at: 'worker'}]); })
    .then(function () {
      // Several calls in flight at once each get their own answer.
      return Promise.all([1, 2, 3, 4, 5].map(function (n) {
        return call('burst' + n, 'Echo', n % 2 ? 'echo' : 'echoFromBackground', ['n' + n]);
      }));
    })
    .then(function () {
      vindara.exec(null, null, 'Nope', 'echo', []);
      vindara.exec(null, null, 'Echo', 'nope', []);
      console.log('calls done');
      setTimeout(function () { location.href = 'second.html'; }, 100);
    });
</script>
"""

SECOND = """<!doctype html><meta charset="utf-8">
<script>""" + BRIDGE_SCRIPT + """
  call('second page', 'Echo', 'echo', ['still bridged']);
</script>
"""

CONFIG = {"startPage": "index.html", "services": {"Echo": {"class": "EchoPlugin"}}}


class ConsoleTest(VindaraTestCase):

    def test_console_messages_become_stderr_lines(self):
        p = self.launch(self.make_app({"index.html": CONSOLE_PAGE}), control=False, wait_console="done")
        self.assertEqual(p.console(), ["x", "a warning", "an error", "two lines", "Grüße ✓", "done"])


class BridgeTest(VindaraTestCase):

    def test_echo_service_answers_the_page(self):
        p = self.launch(self.make_app({"index.html": INDEX, "second.html": SECOND}, config=CONFIG),
                        control=False)
        p.wait_for_console("second page ok string \"still bridged\"", timeout=START_TIMEOUT)
        answers = {}
        for line in p.console():
            label, _, rest = line.partition(" ok ")
            if rest:
                answers[label] = rest
        expected = {
            "text": 'string "Hello ✓ \\"quoted\\" \\\\ back"',
            "int": "number 42",
            "float": "number 2.5",
            "bool": "boolean false",
            "object": 'object {"a":[1,"b"],"c":null}',
            "array": "object [1,2,3]",
            "bytes": "bytes [0,1,127,128,255]",
            "background": 'object {"at":"worker"}',
            "burst1": 'string "n1"', "burst2": 'string "n2"', "burst3": 'string "n3"',
            "burst4": 'string "n4"', "burst5": 'string "n5"',
            "second page": 'string "still bridged"',
        }
        for label, answer in expected.items():
            with self.subTest(label):
                self.assertEqual(answers.get(label), answer)
        self.assertFalse([l for l in p.console() if " fail " in l])
        # Calls nobody can answer are reported, and the page goes on.
        self.assertIn("calls done", p.console())
        lines = p.lines()
        self.assertTrue(any(l.startswith("ERROR: Plugin 'Nope' not found") for l in lines), lines)
        self.assertTrue(any(l.startswith("ERROR: Method 'nope' not defined") for l in lines), lines)


if __name__ == "__main__":
    unittest.main()
