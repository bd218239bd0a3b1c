"""Bad input ends the program before any window: one line naming the file or option, status 2."""

import json
import os
import shutil
import unittest

from vindara_harness import VindaraTestCase

INDEX = {"index.html": "<!doctype html><p>never shown</p>"}


class BadInputTest(VindaraTestCase):

    def assert_refused(self, args, names):
        status, out, lines = self.run_to_end(args)
        self.assertEqual(status, 2, "exit status; standard error: %s" % lines)
        self.assertEqual(len(lines), 1, "exactly one line on standard error, got %s" % lines)
        self.assertIn(names, lines[0])
        self.assertEqual(out, "")
        return lines[0]

    def test_bad_options(self):
        app = self.make_app(INDEX)
        cases = [
            ("unknown option", ["--bogus", app], "--bogus"),
            ("option without its value", ["--device"], "--device"),
            ("no app folder", [], "app folder"),
            ("app folder that does not exist", [self.path("nowhere")], self.path("nowhere")),
            ("app folder that is a file", [os.path.join(app, "config.json")], os.path.join(app, "config.json")),
            ("--run-for that is not a number", ["--run-for", "soon", app], "--run-for"),
            ("--run-for that is not positive", ["--run-for", "0", app], "--run-for"),
            # Not finite, or longer than the timer holds: none of them a duration.
            ("--run-for nan", ["--run-for", "nan", app], "--run-for"),
            ("--run-for inf", ["--run-for", "inf", app], "--run-for"),
            ("--run-for beyond a double", ["--run-for", "1e400", app], "--run-for"),
            ("--run-for beyond the timer", ["--run-for", "4294968", app], "--run-for"),
            ("device profile that does not exist", ["--device", self.path("nothere.json"), app],
             self.path("nothere.json")),
        ]
        for name, args, names in cases:
            with self.subTest(name):
                self.assert_refused(args, names)

    def test_malformed_package_files(self):
        # (case, files of the package as make_app takes them, file the message must name)
        cases = [
            ("config.json missing", {"config": None}, "config.json"),
            ("config.json not JSON", {"config": '{"startPage": "index.html",'}, "config.json"),
            ("config.json empty", {"config": ""}, "config.json"),
            ("config.json not an object", {"config": ["index.html"]}, "config.json"),
            ("startPage a number", {"config": {"startPage": 3}}, "config.json"),
            ("startPage empty", {"config": {"startPage": ""}}, "config.json"),
            ("services not an object", {"config": {"startPage": "index.html", "services": ["Echo"]}},
             "config.json"),
            ("service without a class", {"config": {"startPage": "index.html", "services": {"Echo": {}}}},
             "config.json"),
            ("unknown engine class", {"config": {"startPage": "index.html", "webViewEngine": "NoSuchEngine"}},
             "config.json"),
            ("unknown service class",
             {"config": {"startPage": "index.html", "services": {"Echo": {"class": "NoSuchService"}}}}, "config.json"),
            ("preference of a wrong type",
             {"config": {"startPage": "index.html", "preferences": {"ErrorUrl": ["error.html"]}}}, "config.json"),
            ("Info.json not JSON", {"info": "{CFBundleDisplayName: x}"}, "Info.json"),
            ("Info.json not an object", {"info": ["x"]}, "Info.json"),
            ("strings file not JSON", {"strings": {"xx": '{"OK": "OK"'}}, os.path.join("strings", "xx.json")),
            ("strings file with a value that is not text", {"strings": {"xx": {"OK": 1}}},
             os.path.join("strings", "xx.json")),
            # Values the reader cannot hold, nesting too deep to copy safely, keys that would split the line.
            ("number out of range in config.json", {"config": '{"startPage": "index.html", "preferences": {"A": 1e400}}'},
             "config.json"),
            ("number out of range in Info.json", {"info": '{"CFBundleVersion": 1e400}'}, "Info.json"),
            ("number out of range in a strings file", {"strings": {"xx": '{"OK": 1e400}'}},
             os.path.join("strings", "xx.json")),
            ("deep nesting in Info.json", {"info": '{"CFBundleDisplayName": ' + "[" * 100000 + "]" * 100000 + "}"},
             "Info.json"),
            ("deep nesting in config.json",
             {"config": '{"startPage": "index.html", "preferences": {"A": ' + "[" * 100000 + "]" * 100000 + "}}"},
             "config.json"),
            ("unknown key with CR LF", {"config": {"startPage": "index.html", "bad\r\nkey": 1}}, "config.json"),
            ("service name with LF", {"config": {"startPage": "index.html", "services": {"a\nb": {"class": "X"}}}},
             "config.json"),
            ("strings key with CR LF", {"strings": {"xx": {"O\r\nK": 1}}}, os.path.join("strings", "xx.json")),
        ]
        for index, (name, files, names) in enumerate(cases):
            with self.subTest(name):
                config = files.get("config", {"startPage": "index.html"})
                app = self.make_app(INDEX, name="app%d" % index, config={} if config is None else config,
                                    info=files.get("info"), strings=files.get("strings"))
                if config is None:
                    os.remove(os.path.join(app, "config.json"))
                self.assert_refused([app], os.path.join(os.path.realpath(app), names))

    def test_packages_without_their_web_content(self):
        # (case, start page, preferences, what to remove, what the line names)
        cases = [
            ("no www folder", "index.html", {}, "www", "www"),
            ("www a file", "index.html", {}, "www-file", "www"),
            ("start page missing", "start.html", {}, None, '"start.html"'),
            ("start page a folder", "sub", {}, None, '"sub"'),
            ("start page missing, error page naming no file", "start.html", {"ErrorUrl": "nothere.html"}, None,
             '"start.html"'),
            # The view controller reads "/x.html" from the file system root, not as www/x.html: no page to show.
            ("start page missing, error page an absolute path", "start.html", {"ErrorUrl": "/x.html"}, None,
             '"start.html"'),
        ]
        for index, (name, start, preferences, remove, names) in enumerate(cases):
            with self.subTest(name):
                app = self.make_app({"index.html": "<p>x</p>", "sub/page.html": "<p>x</p>", "x.html": "<p>x</p>"},
                                    name="bare%d" % index,
                                    config={"startPage": start, "preferences": preferences})
                if remove:
                    shutil.rmtree(os.path.join(app, "www"))
                    if remove == "www-file":
                        with open(os.path.join(app, "www"), "w") as f:
                            f.write("not a folder")
                line = self.assert_refused([app], names)
                self.assertIn(os.path.realpath(app), line)

    def test_malformed_device_profiles(self):
        app = self.make_app(INDEX)
        cases = [
            ("not JSON", '{"screen": {"width": 390,'),
            ("not an object", "[390, 844]"),
            ("screen a number", {"screen": 5}),
            ("screen width zero", {"screen": {"width": 0, "height": 844}}),
            ("screen height as text", {"screen": {"width": 390, "height": "844"}}),
            ("screen width not whole", {"screen": {"width": 390.5, "height": 844}}),
            ("model a number", {"model": 7}),
            ("radioTechnology a number", {"radioTechnology": 4}),
            ("biometry of an unknown type", {"biometry": {"type": "iris"}}),
            ("biometry lockedOut as text", {"biometry": {"lockedOut": "no"}}),
            ("nested deeper than the reader takes", '{"managedConfiguration": {"a": ' + "[" * 600 + "]" * 600 + "}}"),
        ]
        for index, (name, profile) in enumerate(cases):
            with self.subTest(name):
                path = self.path("profile%d.json" % index)
                with open(path, "w") as f:
                    f.write(profile if isinstance(profile, str) else json.dumps(profile))
                self.assert_refused(["--device", path, app], path)

    def test_control_path_that_is_not_a_socket_is_left_alone(self):
        app = self.make_app(INDEX)
        path = self.path("notes.txt")
        with open(path, "w") as f:
            f.write("keep me")
        self.assert_refused(["--control", path, app], path)
        with open(path) as f:
            self.assertEqual(f.read(), "keep me")


if __name__ == "__main__":
    unittest.main()
