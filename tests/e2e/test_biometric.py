"""The biometric secret service in the real program: the prompt answered through the control
channel, the secret in the gnome-keyring of the test run's private session bus."""

import json
import os
import stat
import subprocess
import unittest

from vindara_harness import BUILD_DIR, LINE_TIMEOUT, VindaraTestCase

WINDOW_TOOL = os.path.join(BUILD_DIR, "tests", "x11_window_tool")

SECRET = "Grüße vom Tresor ✓ 🔑"
MARK = "Tresor"  # a part of the secret that must show up nowhere

PAGE = """<!doctype html><meta charset="utf-8">
<script>
var SECRET = %r;
function call(label, service, action, args) {
  return new Promise(function (resolve) {
    vindara.exec(function (v) { console.log(label + ' ok ' + JSON.stringify(v)); resolve(v); },
                 function (e) { console.log(label + ' fail ' + JSON.stringify(e)); resolve(e); },
                 service, action, args);
  });
}
console.log('ready');
call('available', 'Biometric', 'isAvailable', [])
  .then(function () { return call('stored', 'Biometric', 'registerBiometricSecret', [{secret: SECRET}]); })
  .then(function () {
    // The page's other commands wait while the secret is read behind the prompt.
    var read = new Promise(function (resolve) {
      vindara.exec(function (v) { console.log(v === SECRET ? 'loaded matches' : 'loaded differs'); resolve(); },
                   function (e) { console.log('loaded fail ' + JSON.stringify(e)); resolve(); },
                   'Biometric', 'loadBiometricSecret', [{description: 'Open the vault'}]);
    });
    var after = call('echo after', 'Echo', 'echo', ['after']);
    return Promise.all([read, after]);
  })
  .then(function () { return call('auth', 'Biometric', 'authenticate', [{description: 'Sign in'}]); })
  .then(function () { return call('auth resign', 'Biometric', 'authenticate', []); })
  .then(function () { console.log('done'); });
</script>
""" % SECRET


class BiometricSecret(VindaraTestCase):
    def test_store_and_read_behind_the_prompt(self):
        keyring = os.environ.get("VINDARA_KEYRING_DATA")
        if not keyring:
            self.skipTest("needs the private keyring of scripts/with-private-keyring.sh")
        app = self.make_app({"index.html": PAGE},
                            config={"startPage": "index.html",
                                    "services": {"Biometric": {"class": "Fingerprint"},
                                                 "Echo": {"class": "EchoPlugin"}}},
                            info={"CFBundleDisplayName": "Vault", "CFBundleIdentifier": "org.example.e2e-vault"})
        p = self.launch(app, wait_console="ready")
        answers = []

        def ok(line):
            answer = p.command(line)
            answers.append(answer)
            self.assertTrue(answer.startswith("ok"), "%r answered %r" % (line, answer))

        p.wait_for_console('available ok "finger"')
        p.wait_for_console('stored ok "Success"')
        prompt = p.wait_for_alerts(1)[0]
        answers.append(str(prompt))
        self.assertEqual(prompt["title"], "Vault")
        self.assertEqual(prompt["message"], "Open the vault")
        self.assertEqual(prompt["buttons"], ["Enter Password", "Cancel"])
        self.assertNotIn("console: echo after ok \"after\"", p.lines(), "a command ran during the wait")
        ok("biometry match")
        p.wait_for_console("loaded matches")
        p.wait_for_console('echo after ok "after"')
        console = p.console()
        self.assertLess(console.index("loaded matches"), console.index('echo after ok "after"'))

        self.assertEqual(p.wait_for_alerts(1)[0]["message"], "Sign in")
        ok("biometry cancel")
        p.wait_for_console('auth fail {"code":-108,"message":"Canceled by user."}')
        p.wait_for_alerts(1)
        ok("lifecycle resign-active")
        p.wait_for_console('auth resign fail {"code":-100,"message":"Canceled by system."}')
        p.wait_for_console("done")

        # The secret is nowhere in the clear.
        for line in p.lines():
            self.assertNotIn(MARK, line)
        for answer in answers:
            self.assertNotIn(MARK, answer)
        for folder, _dirs, files in os.walk(keyring):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(MARK.encode(), f.read(), name)


# A page that runs its steps one after another: [label, action, arguments] calls the Biometric
# service and logs "<label> ok <answer>" or "<label> fail <answer>"; ["wait"] waits until the
# application comes back to the foreground (`lifecycle enter-foreground`).
STEPS_PAGE = """<!doctype html><meta charset="utf-8">
<script>
var STEPS = %s;
var next = 0;
function step() {
  if (next >= STEPS.length) { console.log('done'); return; }
  var s = STEPS[next++];
  if (s[0] === 'wait') { console.log('waiting'); return; }
  vindara.exec(function (v) { console.log(s[0] + ' ok ' + JSON.stringify(v)); step(); },
               function (e) { console.log(s[0] + ' fail ' + JSON.stringify(e)); step(); },
               'Biometric', s[1], s[2]);
}
document.addEventListener('resume', step);
console.log('ready');
step();
</script>
"""

CONFIG = {"startPage": "index.html", "services": {"Biometric": {"class": "Fingerprint"}}}
STORE8 = lambda secret: ["registerBiometricSecret", [{"secret": secret, "invalidateOnEnrollment": True}]]
LOAD = ["loadBiometricSecret", []]
BIOMETRY_ONLY = ["authenticate", [{"disableBackup": True}]]


class BiometricSensorAndKeychain(VindaraTestCase):
    def setUp(self):
        super().setUp()
        if not os.environ.get("VINDARA_KEYRING_DATA"):
            self.skipTest("needs the private keyring of scripts/with-private-keyring.sh")
        self.home = self.path("home")

    def run_steps(self, app, steps, name="app", info=None, options=()):
        """Writes the page of these steps into the package (made once per name) and starts it."""
        folder = self.path(name)
        self.make_app({"index.html": STEPS_PAGE % json.dumps(
            [[label] + call if label != "wait" else ["wait"] for label, *call in steps])},
            name=name, config=CONFIG, info=info if info is not None else {"CFBundleIdentifier": app})
        return self.launch(folder, *options, home=self.home, wait_console="ready")

    def ok(self, p, line):
        answer = p.command(line)
        self.assertTrue(answer.startswith("ok"), "%r answered %r" % (line, answer))

    def resume(self, p):
        self.ok(p, "lifecycle enter-background")
        self.ok(p, "lifecycle enter-foreground")

    def quit(self, p):
        self.ok(p, "quit")
        self.assertEqual(p.wait(), 0)

    def test_enrolled_set_and_lockout_outlive_the_program(self):
        app = "org.example.sensor-state"
        # Run 1: an item bound to the enrolled set, then a new enrollment.
        p = self.run_steps(app, [("stored", *STORE8("old set"))])
        p.wait_for_console('stored ok "Success"')
        self.ok(p, "biometry enroll")
        self.quit(p)

        # Run 2: the item is gone with the set it was bound to; no prompt shows for it. A new item
        # is bound to the set enrolled now.
        p = self.run_steps(app, [("read old", *LOAD), ("stored", *STORE8("new set"))])
        p.wait_for_console('stored ok "Success"')
        self.assertIn('read old fail {"code":-113,"message":"The specified item could not be found in '
                      'the keychain."}', p.console())
        self.quit(p)

        # Run 3: the set has not changed since the store: the item comes back behind the prompt.
        # Then the set is removed and a new one enrolled: the item is gone again. Then five
        # non-matches in a row lock the sensor out.
        p = self.run_steps(app, [("read new", *LOAD), ("wait",), ("read again", *LOAD),
                                 ("auth1", *BIOMETRY_ONLY), ("auth2", *BIOMETRY_ONLY)])
        p.wait_for_alerts(1)
        self.ok(p, "biometry match")
        p.wait_for_console('read new ok "new set"')
        p.wait_for_console("waiting")
        self.ok(p, "biometry enrolled no")
        self.ok(p, "biometry enrolled yes")
        self.resume(p)
        p.wait_for_console('read again fail {"code":-113,"message":"The specified item could not be found '
                           'in the keychain."}')
        for n in (3, 2):
            for _ in range(n):
                p.wait_for_alerts(1)
                self.ok(p, "biometry nomatch")
        p.wait_for_console('auth2 fail {"code":-111,"message":"Biometry is locked out."}')
        self.quit(p)

        # Run 4: still locked out.
        p = self.run_steps(app, [("available", "isAvailable", [])])
        p.wait_for_console('available fail {"code":-100,"message":"Biometry is locked out."}')
        self.quit(p)

        # The state is the user's, owner-only, and holds the sensor only.
        state = os.path.join(self.home, "home", ".local", "state", "vindara", "biometry.json")
        mode = stat.S_IMODE(os.stat(state).st_mode)
        self.assertEqual(mode & 0o077, 0, oct(mode))
        with open(state) as f:
            saved = json.load(f)
        self.assertEqual(sorted(saved), ["enrolledSet", "failedMatches", "lockedOut"])
        self.assertTrue(saved["lockedOut"])

    def test_a_package_cannot_claim_the_item_of_another(self):
        owner = self.run_steps(None, [("stored", "registerBiometricSecret", [{"secret": "the owner's"}])],
                               name="owner", info={})
        owner.wait_for_console('stored ok "Success"')
        self.quit(owner)
        # Another package declares the owner's folder as its identifier.
        claimant = self.run_steps(os.path.realpath(self.path("owner")), [("read", *LOAD)], name="claimant")
        claimant.wait_for_console('read fail {"code":-113,"message":"The specified item could not be found '
                                  'in the keychain."}')
        self.assertEqual(claimant.alerts(), [])
        self.quit(claimant)

    def test_closing_the_window_during_the_prompt_ends_the_program(self):
        p = self.run_steps("org.example.closing", [("stored", "registerBiometricSecret", [{"secret": "x"}]),
                                                   ("read", *LOAD)])
        p.wait_for_alerts(1)
        done = subprocess.run([WINDOW_TOOL, "close", str(p.pid)], capture_output=True, timeout=LINE_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(p.wait(), 0)

    def test_a_long_reason_is_cut_to_what_a_prompt_shows(self):
        page = """<!doctype html><meta charset="utf-8"><script>
        console.log('ready');
        var reason = 'Grund \u00e4 '.repeat(1024 * 1024);  // 8 MB of UTF-8
        vindara.exec(function (v) { console.log('auth ok ' + JSON.stringify(v)); },
                     function (e) { console.log('auth fail ' + JSON.stringify(e)); },
                     'Biometric', 'authenticate', [{description: reason}]);
        </script>"""
        app = self.make_app({"index.html": page}, config=CONFIG, info={"CFBundleIdentifier": "org.example.long"})
        p = self.launch(app, home=self.home, wait_console="ready")
        prompt = p.wait_for_alerts(1)[0]
        message = prompt["message"]
        self.assertLessEqual(len(message), 241)
        self.assertTrue(message.startswith("Grund \u00e4 Grund"), message[:40])
        self.assertTrue(message.endswith("\u2026"), message[-10:])
        self.ok(p, "biometry match")
        p.wait_for_console('auth ok "Success"')


if __name__ == "__main__":
    unittest.main()
