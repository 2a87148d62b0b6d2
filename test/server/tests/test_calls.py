import urllib.parse

from .support import ServerTestCase

V4 = "/ocs/v2.php/apps/murmel/api/v4/call/"
V1 = "/ocs/v2.php/apps/murmel/api/v1/call/"


def call_path(base, token):
    return base + urllib.parse.quote(token, safe="") + "?format=json"


class CallParticipantsTests(ServerTestCase):
    def set_participants(self, token, users):
        reply = self.control("POST", "calls", {"token": token, "participants": users})
        self.assertEqual(reply.status, 200, reply.body)

    def ocs(self, path, user="alice"):
        reply = self.request("GET", path, headers={"OCS-APIRequest": "true"}, user=user)
        return reply.status, reply.json()["ocs"]

    def test_participants_as_set_through_the_control_api(self):
        self.set_participants("room1", ["bob", "alice"])
        status, ocs = self.ocs(call_path(V4, "room1"))
        self.assertEqual((status, ocs["meta"]["statuscode"]), (200, 200))
        self.assertEqual([p["actorId"] for p in ocs["data"]], ["bob", "alice"])
        self.assertTrue(all(p["actorType"] == "users" for p in ocs["data"]))
        # a call everybody left is an empty list, not an error
        self.set_participants("room1", [])
        self.assertEqual(self.ocs(call_path(V4, "room1"))[1]["data"], [])

    def test_unknown_conversation_and_unauthenticated_requests_are_refused(self):
        status, ocs = self.ocs(call_path(V4, "nosuchroom"))
        self.assertEqual((status, ocs["meta"]["statuscode"]), (404, 404))
        self.assertEqual(self.request("GET", call_path(V4, "nosuchroom"), user=None).status, 401)

    def test_a_token_is_one_path_segment(self):
        # each token names its own conversation; a slash, query or fragment character never splits it
        for token in ("a/b", "a?b=c", "a#b", "a%2Fb", "Ümlaut room"):
            with self.subTest(token=token):
                self.control("DELETE", "calls")
                self.set_participants(token, ["bob"])
                self.set_participants("a", ["carol"])
                status, ocs = self.ocs(call_path(V4, token))
                self.assertEqual(status, 200)
                self.assertEqual([p["actorId"] for p in ocs["data"]], ["bob"])
        # unencoded, "a/b" is a path of two segments and no conversation at all
        self.assertEqual(self.request("GET", V4 + "a/b?format=json").status, 404)

    def test_each_server_generation_has_its_own_api(self):
        self.set_participants("room1", ["bob"])
        self.assertEqual(self.request("GET", call_path(V1, "room1")).status, 404)
        self.control("POST", "config", {"version": "21.0.3.1"})
        status, ocs = self.ocs(call_path(V1, "room1"))
        self.assertEqual(status, 200)
        self.assertEqual([p["userId"] for p in ocs["data"]], ["bob"])
        self.assertNotIn("actorId", ocs["data"][0])
        self.assertEqual(self.request("GET", call_path(V4, "room1")).status, 404)

    def test_control_api_checks_its_input_and_reset_forgets(self):
        for payload in ({"participants": ["bob"]}, {"token": "r", "participants": "bob"},
                        {"token": "", "participants": []}, {"token": "r", "participants": [1]}):
            with self.subTest(payload=payload):
                self.assertEqual(self.control("POST", "calls", payload).status, 400)
        self.set_participants("room1", ["bob"])
        self.assertEqual(self.control("GET", "calls").json(), {"room1": ["bob"]})
        self.control("POST", "reset")
        self.assertEqual(self.control("GET", "calls").json(), {})
