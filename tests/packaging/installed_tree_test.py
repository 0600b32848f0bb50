#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix, checked with the desktop's own validators and started from there."""
import filecmp
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_test import (HeadlessBridge, PortTaken, bridge_environment, curl, on_free_ports, run_tests,  # noqa: E402
                         start_xvfb, wait_for, wait_for_own_status, write_bridge_settings)

BUILD_DIR = None
VERSION = None
APP_ID = "studio.ruvoze.OrvandoRuvozeBridge"


def png_size(path):
    with open(path, "rb") as image:
        head = image.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def tree(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="bridge-install-")
        cls.prefix = os.path.join(cls.scratch.name, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        cls.share = os.path.join(cls.prefix, "share")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_resources_are_the_tree_the_build_lays_out(self):
        built = os.path.join(BUILD_DIR, "share", "orvando-ruvoze-bridge")
        installed = os.path.join(self.share, "orvando-ruvoze-bridge")
        expected = [name for name in tree(built) if not name.startswith("linux/")]
        self.assertEqual(tree(installed), expected)
        self.assertIn("StudioWeb/studio.html", expected)
        self.assertIn("images/ruvoze-icon.png", expected)
        _, mismatched, errors = filecmp.cmpfiles(built, installed, expected, shallow=False)
        self.assertEqual((mismatched, errors), ([], []))
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", "orvando-ruvoze-bridge"), os.X_OK))

    def test_desktop_entry_is_valid_and_names_what_was_installed(self):
        entry = os.path.join(self.share, "applications", APP_ID + ".desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(entry) as text:
            keys = dict(line.rstrip("\n").split("=", 1) for line in text if "=" in line)
        self.assertEqual(keys["Exec"], "orvando-ruvoze-bridge")
        self.assertEqual(keys["Icon"], APP_ID)

    def test_icons_have_the_size_of_their_folder(self):
        hicolor = os.path.join(self.share, "icons", "hicolor")
        sizes = sorted(os.listdir(hicolor))
        for size in ("16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512", "scalable"):
            self.assertIn(size, sizes)
        for size in sizes:
            with self.subTest(size=size):
                if size == "scalable":
                    root = ElementTree.parse(os.path.join(hicolor, size, "apps", APP_ID + ".svg")).getroot()
                    self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                else:
                    width, height = map(int, size.split("x"))
                    self.assertEqual(png_size(os.path.join(hicolor, size, "apps", APP_ID + ".png")), (width, height))
        self.assertEqual(png_size(os.path.join(self.share, "orvando-ruvoze-bridge", "images", "ruvoze-icon.png")),
                         (256, 256))

    def test_appstream_data_is_valid_and_matches_the_release(self):
        metainfo = os.path.join(self.share, "metainfo", APP_ID + ".metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", metainfo],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]:", result.stdout)
        root = ElementTree.parse(metainfo).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("launchable"), APP_ID + ".desktop")
        self.assertEqual(root.find("releases/release").get("version"), VERSION)

    def test_changelog_and_manual_page_name_this_version(self):
        documents = os.path.join(self.share, "doc", "orvando-ruvoze-bridge")
        with gzip.open(os.path.join(documents, "changelog.gz"), "rt") as changelog:
            self.assertEqual(changelog.readline().split()[:2], ["orvando-ruvoze-bridge", f"({VERSION})"])
        with gzip.open(os.path.join(self.share, "man", "man1", "orvando-ruvoze-bridge.1.gz"), "rt") as page:
            self.assertIn(f'"orvando-ruvoze-bridge {VERSION}"', page.readline())
        self.assertTrue(os.path.isfile(os.path.join(documents, "copyright")))

    def test_user_unit_verifies_against_the_installed_program(self):
        unit = os.path.join(self.prefix, "lib", "systemd", "user", "orvando-ruvoze-bridge.service")
        with open(unit) as text:
            self.assertIn(f"ExecStart={self.prefix}/bin/orvando-ruvoze-bridge\n", text.read())
        # A user manager is never started: verify needs only a runtime folder, and man to find the page it cites.
        with tempfile.TemporaryDirectory(prefix="bridge-runtime-") as runtime:
            environment = dict(os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=os.path.join(self.share, "man"))
            result = subprocess.run(["systemd-analyze", "verify", "--user", unit], env=environment,
                                    capture_output=True, text=True)
        # Unknown keys and bad values are only warned about, with status 0, so any output is a failure too.
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(unit) as text:
            settings = re.findall(r"(?m)^(\w+)=(.*)$", text.read())
        self.assertIn(("Restart", "on-failure"), settings)
        self.assertIn(("WantedBy", "default.target"), settings)

    def studio_page(self):
        with open(os.path.join(self.share, "orvando-ruvoze-bridge", "StudioWeb", "studio.html"), "rb") as page:
            return page.read()

    def test_installed_program_finds_its_resources_headless(self):
        with HeadlessBridge(os.path.join(self.prefix, "bin", "orvando-ruvoze-bridge")) as bridge:
            self.assertEqual(bridge.curl("/studio"), (200, self.studio_page()))

    def test_a_program_without_its_resources_says_so_once(self):
        with tempfile.TemporaryDirectory(prefix="bridge-alone-") as alone:
            os.mkdir(os.path.join(alone, "bin"))
            executable = shutil.copy2(os.path.join(self.prefix, "bin", "orvando-ruvoze-bridge"),
                                      os.path.join(alone, "bin"))
            display, name = start_xvfb(1280, 800, monitors=())
            try:
                bridge = HeadlessBridge(executable, DISPLAY=name)
                # The window looks the folder up too: wait until it is there.
                shown = wait_for(lambda: subprocess.run(
                    ["xdotool", "search", "--classname", "orvando-ruvoze-bridge"], env=dict(os.environ, DISPLAY=name),
                    capture_output=True).returncode == 0)
                bridge.stop()
            finally:
                display.terminate()
                display.wait(timeout=10)
        self.assertTrue(shown, "the control window never showed")
        self.assertEqual(bridge.output.count("the offline Studio folder was not found"), 1, bridge.output)

    def test_launcher_entry_starts_the_installed_program_on_the_display(self):
        executable = os.path.realpath(os.path.join(self.prefix, "bin", "orvando-ruvoze-bridge"))
        display, name = start_xvfb(1280, 800, monitors=())
        started = []
        configs = []

        def stop_started():
            for pid in started:
                os.kill(pid, signal.SIGTERM)
            wait_for(lambda: not processes_running(executable), 10)
            started.clear()

        def launch(ports):
            configs.append(tempfile.TemporaryDirectory(prefix="bridge-launcher-"))
            write_bridge_settings(configs[-1].name, ports)
            path = os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"]
            environment = bridge_environment(configs[-1].name, DISPLAY=name, PATH=path)
            entry = os.path.join(self.share, "applications", APP_ID + ".desktop")
            subprocess.run(["gio", "launch", entry], env=environment, check=True, timeout=20)
            started.extend(wait_for(lambda: processes_running(executable), 20))
            self.assertTrue(started, "the launcher entry started no bridge")
            try:
                wait_for_own_status(*ports, lambda: bool(processes_running(executable)))
            except PortTaken:
                stop_started()
                raise
            return ports[0]

        try:
            studio = on_free_ports(launch)
            reply = curl(f"http://127.0.0.1:{studio}/studio")
            self.assertEqual((reply.code, reply.body), (200, self.studio_page()))
        finally:
            stop_started()
            for config in configs:
                config.cleanup()
            display.terminate()
            display.wait(timeout=10)

def processes_running(executable):
    """Ids of the processes whose program is this file: the launcher hands none back."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == executable:
                found.append(int(entry))
        except OSError:
            pass
    return found


if __name__ == "__main__":
    run_tests("BUILD_DIR", "VERSION")
