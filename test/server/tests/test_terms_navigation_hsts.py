import http.client
import ssl

from .support import FILES, ServerTestCase, start_server

TERMS = "/ocs/v2.php/apps/terms_of_service/terms?format=json"
APPS = "/ocs/v2.php/core/navigation/apps?format=json"


class TermsOfServiceTests(ServerTestCase):
    def enable(self, signed=()):
        self.control("POST", "config", {"terms_of_service": {"enabled": True, "signed": list(signed)}})

    def has_signed(self, user="alice"):
        reply = self.request("GET", TERMS, user=user)
        self.assertEqual(reply.status, 200)
        return reply.json()["ocs"]["data"]["hasSigned"]

    def test_without_terms_everyone_counts_as_signed_and_webdav_answers(self):
        self.assertTrue(self.has_signed())
        self.assertEqual(self.request("PROPFIND", FILES + "/", headers={"Depth": "0"}).status, 207)

    def test_unsigned_user_gets_403_with_the_exception_until_signing(self):
        self.enable(signed=["bob"])
        self.assertFalse(self.has_signed("alice"))
        self.assertTrue(self.has_signed("bob"))
        refused = self.request("PROPFIND", FILES + "/", headers={"Depth": "0"})
        self.assertEqual(refused.status, 403)
        self.assertIn(b"KQA\\TermsOfService\\TermsNotSignedException", refused.body)
        # OCS stays open, so the client can find out and sign
        self.assertEqual(self.request("POST", "/ocs/v2.php/apps/terms_of_service/sign?format=json").status, 200)
        self.assertTrue(self.has_signed("alice"))
        self.assertEqual(self.request("PROPFIND", FILES + "/", headers={"Depth": "0"}).status, 207)

    def test_reset_forgets_signatures(self):
        self.enable()
        self.request("POST", "/ocs/v2.php/apps/terms_of_service/sign?format=json")
        self.assertTrue(self.has_signed())
        self.control("POST", "reset")
        self.enable()
        self.assertFalse(self.has_signed())


class NavigationAppsTests(ServerTestCase):
    def test_etag_and_not_modified(self):
        first = self.request("GET", APPS + "&absolute=true")
        self.assertEqual(first.status, 200)
        etag = first.header("ETag")
        self.assertTrue(etag)
        data = first.json()["ocs"]["data"]
        self.assertEqual(data[0]["id"], "files")
        self.assertTrue(data[0]["href"].startswith("http://127.0.0.1:"), data[0]["href"])
        again = self.request("GET", APPS + "&absolute=true", headers={"If-None-Match": etag})
        self.assertEqual((again.status, again.body), (304, b""))
        # a changed list has another tag
        self.control("POST", "config", {"navigation_apps": [{"id": "activity", "name": "Activity", "href": "/a"}]})
        changed = self.request("GET", APPS + "&absolute=true", headers={"If-None-Match": etag})
        self.assertEqual(changed.status, 200)
        self.assertNotEqual(changed.header("ETag"), etag)

    def test_configured_data_is_served_as_it_is(self):
        self.control("POST", "config", {"navigation_apps": {"not": "a list"}})
        self.assertEqual(self.request("GET", APPS).json()["ocs"]["data"], {"not": "a list"})


class HstsTests(ServerTestCase):
    server_config = {"hsts": {"max_age": 600, "include_subdomains": True}}

    def test_plain_http_answers_carry_no_policy(self):
        self.assertIsNone(self.request("GET", "/status.php", user=None).header("Strict-Transport-Security"))


class HstsHttpsTests(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_server(users=cls.users, https=True,
                                  config={"hsts": {"max_age": 600, "include_subdomains": True}})
        cls.host, cls.port = "127.0.0.1", cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connection(self, timeout=10):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection(self.host, self.port, timeout=timeout, context=context)

    def test_https_answers_carry_the_policy(self):
        reply = self.request("GET", "/status.php", user=None)
        self.assertEqual(reply.header("Strict-Transport-Security"), "max-age=600; includeSubDomains")
        self.control("POST", "config", {"hsts": {"max_age": 5, "include_subdomains": False}})
        self.assertEqual(self.request("GET", "/status.php", user=None).header("Strict-Transport-Security"),
                         "max-age=5")
        self.control("POST", "config", {"hsts": None})
        self.assertIsNone(self.request("GET", "/status.php", user=None).header("Strict-Transport-Security"))
