#!/usr/bin/env python3
"""The command line: --help and --version are answered, anything else refused, before the application exists.

The display named here does not exist, so a bridge that built its application object first would abort
instead of answering.
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_test import bridge_environment, run_tests  # noqa: E402

EXECUTABLE = None
VERSION = None


def run(*arguments):
    with tempfile.TemporaryDirectory(prefix="bridge-command-line-") as config:
        environment = bridge_environment(config, QT_QPA_PLATFORM="xcb", DISPLAY=":2147483647")
        return subprocess.run([EXECUTABLE, *arguments], env=environment, capture_output=True, text=True,
                              timeout=20)


class CommandLine(unittest.TestCase):
    def test_help_and_version_answer_on_standard_output(self):
        for arguments in (["--help"], ["-h"]):
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith("Usage: orvando-ruvoze-bridge [options]\n"), result.stdout)
                self.assertIn("--version", result.stdout)
                self.assertNotIn("--help-all", result.stdout)
                self.assertEqual(result.stderr, "")
        for arguments in (["--version"], ["-v"]):
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, f"orvando-ruvoze-bridge {VERSION}\n", ""))

    def test_anything_else_prints_the_usage_on_standard_error_and_fails(self):
        cases = [
            (["--bogus"], "Unknown option 'bogus'"),
            (["--help-all"], "Unknown option 'help-all'"),
            (["-platform", "offscreen"], "Unknown option 'platform'"),
            (["--version", "--port=4777"], "Unknown option 'port'"),
            (["show.conf"], "unexpected argument 'show.conf'"),
        ]
        for arguments, complaint in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn(complaint, result.stderr)
                self.assertIn("Usage: orvando-ruvoze-bridge [options]", result.stderr)


if __name__ == "__main__":
    run_tests("EXECUTABLE", "VERSION")
