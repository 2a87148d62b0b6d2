import urllib.parse

from .support import ServerTestCase

CHECK = "/index.php/core/wipe/check"
SUCCESS = "/index.php/core/wipe/success"
USER = "/ocs/v1.php/cloud/user?format=json"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class RemoteWipeTests(ServerTestCase):
    server_config = {"app_passwords": {"alice": ["tok-a1", "tok-a2"], "bob": ["tok-b"]}}

    def post(self, path, token):
        return self.request("POST", path, body="token=" + urllib.parse.quote(token, safe=""), headers=FORM,
                            user=None)

    def test_a_marked_token_is_wiped_once_and_then_revoked(self):
        self.assertEqual(self.request("GET", USER, password="tok-a1").status, 200)
        self.assertEqual(self.control("POST", "wipe", {"user": "alice", "token": "tok-a1"}).status, 200)
        # the device can no longer sign in with it, which makes it ask
        self.assertEqual(self.request("GET", USER, password="tok-a1").status, 401)
        self.assertEqual(self.post(CHECK, "tok-a1").json(), {"wipe": True})
        # the user's other devices and passwords are untouched
        self.assertEqual(self.post(CHECK, "tok-a2").json(), {"wipe": False})
        self.assertEqual(self.post(CHECK, "tok-b").json(), {"wipe": False})
        self.assertEqual(self.request("GET", USER).status, 200)

        self.assertEqual(self.post(SUCCESS, "tok-a1").status, 200)
        self.assertEqual(self.control("GET", "wipe").json(),
                         [{"user": "alice", "token": "tok-a1", "state": "wiped"}])
        # done: no second success, no wipe asked any more, the token stays dead
        self.assertEqual(self.post(SUCCESS, "tok-a1").status, 404)
        self.assertEqual(self.post(CHECK, "tok-a1").status, 404)
        self.assertEqual(self.request("GET", USER, password="tok-a1").status, 401)

    def test_unknown_tokens_and_bad_marks(self):
        for body in ("", "token=", "token=nope", "other=tok-a1"):
            reply = self.request("POST", CHECK, body=body, headers=FORM, user=None)
            self.assertEqual(reply.status, 404, body)
            self.assertEqual(reply.json(), {}, body)
        # a user's normal password is no app token
        self.assertEqual(self.post(CHECK, "secret").status, 404)
        # success for a token nobody marked records nothing
        self.assertEqual(self.post(SUCCESS, "tok-a2").status, 404)
        self.assertEqual(self.request("GET", USER, password="tok-a2").status, 200)
        self.assertEqual(self.control("POST", "wipe", {"user": "mallory", "token": "tok-a1"}).status, 400)
        # a token of another user, or the user's password, cannot be marked for alice
        self.assertEqual(self.control("POST", "wipe", {"user": "alice", "token": "tok-b"}).status, 404)
        self.assertEqual(self.control("POST", "wipe", {"user": "alice", "token": "secret"}).status, 404)
        self.assertEqual(self.control("GET", "wipe").json(), [])

    def test_reset_drops_marks(self):
        self.assertEqual(self.control("POST", "wipe", {"user": "bob", "token": "tok-b"}).status, 200)
        self.assertEqual(self.control("POST", "reset").status, 200)
        self.assertEqual(self.control("GET", "wipe").json(), [])
        self.assertEqual(self.post(CHECK, "tok-b").json(), {"wipe": False})
        self.assertEqual(self.request("GET", USER, user="bob", password="tok-b").status, 200)
