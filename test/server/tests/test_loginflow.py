import urllib.parse

from .support import ServerTestCase

START = "/index.php/login/v2"
POLL = "/index.php/login/v2/poll"
USER = "/ocs/v1.php/cloud/user?format=json"
REVOKE = "/ocs/v2.php/core/apppassword"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class LoginFlowTests(ServerTestCase):
    def start_flow(self):
        reply = self.request("POST", START, user=None)
        self.assertEqual(reply.status, 200)
        return reply.json()

    def poll(self, token):
        return self.request("POST", POLL, body="token=" + urllib.parse.quote(token, safe=""), headers=FORM,
                            user=None)

    def test_grant_hands_out_a_working_app_password_once(self):
        flow = self.start_flow()
        base = "http://127.0.0.1:%d/" % self.port
        self.assertEqual(flow["poll"]["endpoint"], base + POLL[1:])
        self.assertTrue(flow["login"].startswith(base + "index.php/login/v2/flow/"))
        # the browser side never learns the poll token
        self.assertNotIn(flow["poll"]["token"], flow["login"])
        self.assertEqual(self.poll(flow["poll"]["token"]).status, 404)

        self.assertEqual(self.control("POST", "loginflow/grant", {"user": "bob"}).status, 200)
        reply = self.poll(flow["poll"]["token"])
        self.assertEqual(reply.status, 200)
        result = reply.json()
        self.assertEqual(result["server"], base.rstrip("/"))
        self.assertEqual(result["loginName"], "bob")
        self.assertEqual(self.request("GET", USER, user="bob", password=result["appPassword"]).status, 200)
        # the flow is over: a second poll finds nothing
        self.assertEqual(self.poll(flow["poll"]["token"]).status, 404)
        # the minted password is an app password like any other: it can be revoked
        self.assertEqual(self.request("DELETE", REVOKE, user="bob", password=result["appPassword"]).status, 200)
        self.assertEqual(self.request("GET", USER, user="bob", password=result["appPassword"]).status, 401)

    def test_grant_picks_the_named_or_newest_waiting_flow(self):
        first, second = self.start_flow(), self.start_flow()
        self.assertEqual(self.control("POST", "loginflow/grant", {"flow": first["login"]}).status, 200)
        self.assertEqual(self.poll(second["poll"]["token"]).status, 404)
        self.assertEqual(self.poll(first["poll"]["token"]).json()["loginName"], "alice")
        third = self.start_flow()
        self.assertEqual(self.control("POST", "loginflow/grant", {}).status, 200)
        self.assertEqual(self.poll(second["poll"]["token"]).status, 404)
        self.assertEqual(self.poll(third["poll"]["token"]).status, 200)

    def test_bad_grants_and_polls(self):
        self.assertEqual(self.control("POST", "loginflow/grant", {}).status, 404)
        flow = self.start_flow()
        self.assertEqual(self.control("POST", "loginflow/grant", {"user": "mallory"}).status, 400)
        self.assertEqual(self.control("POST", "loginflow/grant", {"flow": "feedface"}).status, 404)
        self.assertEqual(self.control("POST", "loginflow/grant", {}).status, 200)
        for body in ("", "token=", "token=wrong", "other=" + flow["poll"]["token"]):
            reply = self.request("POST", POLL, body=body, headers=FORM, user=None)
            self.assertEqual(reply.status, 404, body)
        self.assertEqual(self.poll(flow["poll"]["token"]).status, 200)

    def test_login_page_records_the_prefilled_user_and_reset_drops_flows(self):
        flow = self.start_flow()
        path = urllib.parse.urlsplit(flow["login"]).path
        page = self.request("GET", path + "?user=%3Cb%3Ebob", user=None)
        self.assertEqual(page.status, 200)
        self.assertIn("&lt;b&gt;bob", page.text)
        self.assertNotIn("<b>", page.text)
        listed = self.control("GET", "loginflow").json()
        self.assertEqual([(f["login"], f["user"], f["state"]) for f in listed], [(flow["login"], "<b>bob", "waiting")])
        self.assertEqual(self.control("POST", "reset").status, 200)
        self.assertEqual(self.control("GET", "loginflow").json(), [])
        self.assertEqual(self.request("GET", path, user=None).status, 404)

    def test_maintenance_answers_503(self):
        self.assertEqual(self.control("POST", "config", {"maintenance": True}).status, 200)
        self.assertEqual(self.request("POST", START, user=None).status, 503)


class RootLoginPageTests(ServerTestCase):
    def test_root_challenges_unless_it_is_a_login_page(self):
        reply = self.request("GET", "/", user=None)
        self.assertEqual(reply.status, 401)
        self.assertTrue(reply.header("WWW-Authenticate").lower().startswith("basic"))
        self.assertEqual(self.request("GET", "/").status, 200)
        self.assertEqual(self.control("POST", "config", {"root_login_page": True}).status, 200)
        reply = self.request("GET", "/", user=None)
        self.assertEqual(reply.status, 200)
        self.assertIsNone(reply.header("WWW-Authenticate"))
