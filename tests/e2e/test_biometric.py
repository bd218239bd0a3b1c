"""The biometric secret service in the real program: the prompt answered through the control
channel, the secret in the gnome-keyring of the test run's private session bus."""

import os
import unittest

from vindara_harness import VindaraTestCase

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


if __name__ == "__main__":
    unittest.main()
