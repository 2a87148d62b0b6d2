import json

from .support import ServerTestCase

REVOKE = "/ocs/v2.php/core/apppassword"
USER = "/ocs/v1.php/cloud/user?format=json"


class AppPasswordTests(ServerTestCase):
    server_config = {"app_passwords": {"alice": ["tok-1", "tok-2"]}}

    def test_app_password_authenticates_until_revoked(self):
        self.assertEqual(self.request("GET", USER, password="tok-1").status, 200)
        self.assertEqual(self.request("DELETE", REVOKE, password="tok-1").status, 200)
        self.assertEqual(self.request("GET", USER, password="tok-1").status, 401)
        # only the revoked one goes; the other and the normal password still work
        self.assertEqual(self.request("GET", USER, password="tok-2").status, 200)
        self.assertEqual(self.request("GET", USER).status, 200)

    def test_revoking_needs_an_app_password(self):
        self.assertEqual(self.request("DELETE", REVOKE).status, 403)
        self.assertEqual(self.request("DELETE", REVOKE, user="bob", password="tok-1").status, 401)

    def test_reset_restores_revoked_passwords(self):
        self.assertEqual(self.request("DELETE", REVOKE, password="tok-1").status, 200)
        self.assertEqual(self.control("POST", "reset").status, 200)
        self.assertEqual(self.request("GET", USER, password="tok-1").status, 200)


class CookieTests(ServerTestCase):
    server_config = {"set_cookies": ["lb=node1; Path=/; Max-Age=3600", "sid=abc; Path=/; HttpOnly"]}

    def test_sets_configured_cookies_and_echoes_the_sent_ones(self):
        conn = self.connection()
        try:
            conn.request("GET", "/index.php/testing/cookies",
                         headers={"Authorization": "Basic YWxpY2U6c2VjcmV0", "Cookie": "lb=node1"})
            resp = conn.getresponse()
            body = json.loads(resp.read())
            set_cookies = [v for k, v in resp.getheaders() if k.lower() == "set-cookie"]
        finally:
            conn.close()
        self.assertEqual(resp.status, 200)
        self.assertEqual(set_cookies, ["lb=node1; Path=/; Max-Age=3600", "sid=abc; Path=/; HttpOnly"])
        self.assertEqual(body, {"cookie": "lb=node1"})

    def test_needs_authentication(self):
        self.assertEqual(self.request("GET", "/index.php/testing/cookies", user=None).status, 401)
