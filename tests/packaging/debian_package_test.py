#!/usr/bin/env python3
"""The Debian package CPack builds: its control fields and files, lintian's verdict, and its program run in place."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_test import HeadlessBridge, run_tests  # noqa: E402

BUILD_DIR = None
VERSION = None
APP_ID = "studio.ruvoze.OrvandoRuvozeBridge"

# Loaded at run time only, so no library link tells dpkg-shlibdeps about them.
RUNTIME_PACKAGES = [
    "qml6-module-qtquick", "qml6-module-qtquick-controls", "qml6-module-qtquick-layouts",
    "qml6-module-qtquick-window", "qml6-module-qtqml-workerscript", "qml6-module-qtwebengine",
    "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good",
]


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="bridge-deb-")
        subprocess.run(["cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.scratch.name],
                       check=True, stdout=subprocess.DEVNULL)
        packages = glob.glob(os.path.join(cls.scratch.name, "*.deb"))
        assert len(packages) == 1, packages
        cls.package = packages[0]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return output("dpkg-deb", "--field", self.package, name).strip()

    def test_control_fields(self):
        architecture = output("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(self.package), f"orvando-ruvoze-bridge_{VERSION}_{architecture}.deb")
        self.assertEqual(self.field("Package"), "orvando-ruvoze-bridge")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), architecture)
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@ ]+@[^@ ]+>$")
        self.assertTrue(self.field("Description"))
        depends = [entry.split(" ")[0] for entry in self.field("Depends").split(", ")]
        for package in RUNTIME_PACKAGES + ["libc6", "libqt6core6", "libqt6gui6"]:
            self.assertIn(package, depends)

    def test_file_list_holds_the_program_resources_and_desktop_files(self):
        listed = output("dpkg-deb", "--contents", self.package)
        files = {line.split()[-1] for line in listed.splitlines() if not line.startswith("d")}
        for path in [
            "./usr/bin/orvando-ruvoze-bridge",
            "./usr/share/orvando-ruvoze-bridge/StudioWeb/studio.html",
            "./usr/share/orvando-ruvoze-bridge/images/ruvoze-icon.png",
            "./usr/share/orvando-ruvoze-bridge/vwx/extract.py",
            f"./usr/share/applications/{APP_ID}.desktop",
            f"./usr/share/metainfo/{APP_ID}.metainfo.xml",
            f"./usr/share/icons/hicolor/256x256/apps/{APP_ID}.png",
            f"./usr/share/icons/hicolor/48x48/apps/{APP_ID}.png",
            f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            "./usr/lib/systemd/user/orvando-ruvoze-bridge.service",
            "./usr/share/man/man1/orvando-ruvoze-bridge.1.gz",
            "./usr/share/doc/orvando-ruvoze-bridge/copyright",
            "./usr/share/doc/orvando-ruvoze-bridge/changelog.gz",
        ]:
            self.assertIn(path, files)
        self.assertFalse([name for name in files if "/linux/" in name])

    def test_lintian_reports_no_error_and_the_program_is_hardened(self):
        result = subprocess.run(["lintian", "--no-cfg", "--display-info", self.package], capture_output=True,
                                text=True)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        # Built with Debian's hardening flags: lintian names any of them the program lacks.
        unhardened = [line for line in result.stdout.splitlines() if ": hardening-" in line]
        self.assertEqual(unhardened, [], result.stdout)
        # Anything lintian still warns about is shown in the test's output.
        for line in result.stdout.splitlines():
            print(line, file=sys.stderr)

    def test_extracted_program_finds_its_resources_and_unit_names_it(self):
        with tempfile.TemporaryDirectory(prefix="bridge-deb-root-") as root:
            subprocess.run(["dpkg-deb", "-x", self.package, root], check=True)
            with open(os.path.join(root, "usr/lib/systemd/user/orvando-ruvoze-bridge.service")) as unit:
                self.assertIn("ExecStart=/usr/bin/orvando-ruvoze-bridge\n", unit.read())
            with open(os.path.join(root, "usr/share/orvando-ruvoze-bridge/StudioWeb/studio.html"), "rb") as page:
                studio_page = page.read()
            with HeadlessBridge(os.path.join(root, "usr/bin/orvando-ruvoze-bridge")) as bridge:
                self.assertEqual(bridge.curl("/studio"), (200, studio_page))
                status, body = bridge.curl("/api/status")
                self.assertEqual(status, 200)
                self.assertIn(b'"name":"Orvando Derera Bridge"', body)


if __name__ == "__main__":
    run_tests("BUILD_DIR", "VERSION")
