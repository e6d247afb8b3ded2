"""The quiet helper's polkit action as the build writes it, for the build tree and for an install:
pkexec shows its message only when the action names the very program it is asked to run, and
the action must never let anyone skip the administrator's password.
usage: quiet_policy_test.py BUILT_POLICY BUILT_HELPER INSTALL_POLICY
"""

import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

BUILT, HELPER, INSTALLED = sys.argv[1:4]
MESSAGE = ("Parvolan wants to keep sound over Wi-Fi smooth. While it plays, direct Wi-Fi links to other devices pause;"
           " they are back the moment it stops.")


def action_of(path):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    # polkit refuses a file without its document type.
    assert "<!DOCTYPE policyconfig" in text, path
    actions = ElementTree.fromstring(text.encode("utf-8")).findall("action")
    assert len(actions) == 1, path
    return actions[0]


def exec_path(action):
    return {a.get("key"): a.text for a in action.findall("annotate")}.get("org.freedesktop.policykit.exec.path")


class QuietPolicyTest(unittest.TestCase):
    def test_names_the_helper_pkexec_runs(self):
        self.assertEqual(exec_path(action_of(BUILT)), os.path.abspath(HELPER))
        installed = exec_path(action_of(INSTALLED))
        self.assertTrue(os.path.isabs(installed) and installed.endswith("/parvolan-quiet"), installed)

    def test_message_and_password(self):
        for path in (BUILT, INSTALLED):
            action = action_of(path)
            self.assertEqual(action.get("id"), "app.kemtal.parvolan.quiet.install")
            self.assertEqual(action.findtext("message"), MESSAGE)
            defaults = action.find("defaults")
            for who in ("allow_any", "allow_inactive", "allow_active"):
                self.assertEqual(defaults.findtext(who), "auth_admin", who)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
