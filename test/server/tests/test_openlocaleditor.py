import urllib.parse

from .support import ServerTestCase

CHECK = "/ocs/v2.php/apps/files/api/v1/openlocaleditor/"


class OpenLocalEditorTests(ServerTestCase):
    def issue(self, user="alice", path="/Documents/a b.odt"):
        reply = self.control("POST", "openlocaleditor", {"user": user, "path": path})
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()["token"]

    def check(self, token, path, user="alice", form=False):
        headers = {"OCS-APIREQUEST": "true"}
        if form:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            return self.request("POST", CHECK + token + "?format=json",
                                body="path=" + urllib.parse.quote(path, safe=""), headers=headers, user=user)
        query = "?format=json&path=" + urllib.parse.quote(path, safe="")
        return self.request("POST", CHECK + token + query, headers=headers, user=user)

    def test_tokens_are_128_letters_and_digits_and_differ(self):
        first, second = self.issue(), self.issue()
        self.assertRegex(first, r"^[A-Za-z0-9]{128}$")
        self.assertNotEqual(first, second)

    def test_only_the_issued_user_and_path_are_accepted(self):
        token = self.issue()
        cases = [
            ("the issued file, every / encoded", "alice", "/Documents/a b.odt", 200),
            ("without the leading slash", "alice", "Documents/a b.odt", 200),
            ("another file", "alice", "/Documents/other.odt", 404),
            ("another case", "alice", "/documents/a b.odt", 404),
            ("a parent of it", "alice", "/Documents", 404),
            ("another user", "bob", "/Documents/a b.odt", 404),
        ]
        for name, user, path, status in cases:
            with self.subTest(name):
                self.assertEqual(self.check(token, path, user=user).status, status)
        entry = self.control("GET", "openlocaleditor").json()[0]
        self.assertEqual((entry["accepted"], entry["refused"]), (2, 4))

    def test_path_in_a_form_body_and_missing_path(self):
        token = self.issue(path="/a.odt")
        self.assertEqual(self.check(token, "/a.odt", form=True).status, 200)
        missing = self.request("POST", CHECK + token + "?format=json", headers={"OCS-APIREQUEST": "true"})
        self.assertEqual(missing.status, 400)

    def test_unknown_token_refused_with_an_ocs_envelope(self):
        self.issue(path="/a.odt")
        reply = self.check("A" * 128, "/a.odt")
        self.assertEqual(reply.status, 404)
        self.assertEqual(reply.json()["ocs"]["meta"]["status"], "failure")

    def test_needs_authentication(self):
        token = self.issue(path="/a.odt")
        self.assertEqual(self.check(token, "/a.odt", user="alice", form=False).status, 200)
        self.assertEqual(self.request("POST", CHECK + token + "?path=%2Fa.odt", user="alice",
                                      password="wrong").status, 401)

    def test_reset_forgets_tokens_and_issue_needs_user_and_path(self):
        token = self.issue(path="/a.odt")
        self.control("POST", "reset")
        self.assertEqual(self.check(token, "/a.odt").status, 404)
        self.assertEqual(self.control("GET", "openlocaleditor").json(), [])
        for payload in ({"user": "alice"}, {"path": "/a.odt"}, {"user": "", "path": "/a"}):
            with self.subTest(payload):
                self.assertEqual(self.control("POST", "openlocaleditor", payload).status, 400)
