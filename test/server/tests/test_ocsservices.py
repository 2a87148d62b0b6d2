import json
import time
import urllib.parse

from .support import ServerTestCase

STATUS = "/ocs/v2.php/apps/user_status/api/v1/user_status"
JSON = {"Content-Type": "application/json"}


class OcsServiceTestCase(ServerTestCase):
    def ocs(self, method, path, body=None, headers=None, expect=200, **kw):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            headers = dict(JSON, **(headers or {}))
        sep = "&" if "?" in path else "?"
        reply = self.request(method, path + sep + "format=json", body=body, headers=headers, **kw)
        self.assertEqual(reply.status, expect, reply.body[:300])
        return reply.json()["ocs"]


class UserStatusTests(OcsServiceTestCase):
    def test_default_is_online_without_message(self):
        data = self.ocs("GET", STATUS)["data"]
        self.assertEqual((data["status"], data["message"], data["clearAt"]), ("online", None, None))

    def test_state_message_and_clear_are_reflected_on_fetch(self):
        self.ocs("PUT", STATUS + "/status", {"statusType": "dnd"})
        until = int(time.time()) + 3600
        self.ocs("PUT", STATUS + "/message/custom", {"statusIcon": "\U0001F3E0", "message": " home ",
                                                     "clearAt": until})
        data = self.ocs("GET", STATUS)["data"]
        self.assertEqual((data["status"], data["message"], data["icon"], data["clearAt"]),
                         ("dnd", " home ", "\U0001F3E0", until))
        self.assertFalse(data["messageIsPredefined"])
        self.ocs("DELETE", STATUS + "/message")
        data = self.ocs("GET", STATUS)["data"]
        self.assertEqual((data["status"], data["message"], data["icon"], data["clearAt"]), ("dnd", None, None, None))

    def test_predefined_message(self):
        self.ocs("PUT", STATUS + "/message/predefined", {"messageId": "meeting", "clearAt": None})
        data = self.ocs("GET", STATUS)["data"]
        self.assertEqual((data["messageId"], data["message"], data["messageIsPredefined"]),
                         ("meeting", "In a meeting", True))

    def test_bad_requests(self):
        cases = [
            ("/status", {"statusType": "asleep"}),
            ("/message/predefined", {"messageId": "nope", "clearAt": None}),
            ("/message/custom", {"statusIcon": None, "message": "x", "clearAt": "soon"}),
            ("/message/custom", {"statusIcon": 5, "message": "x", "clearAt": None}),
        ]
        for suffix, body in cases:
            with self.subTest(suffix=suffix, body=body):
                self.assertEqual(self.ocs("PUT", STATUS + suffix, body, expect=400)["meta"]["statuscode"], 400)

    def test_expired_message_is_gone(self):
        self.ocs("PUT", STATUS + "/message/custom", {"statusIcon": None, "message": "old", "clearAt": 1})
        self.assertIsNone(self.ocs("GET", STATUS)["data"]["message"])

    def test_status_is_per_user_and_dropped_on_reset(self):
        self.ocs("PUT", STATUS + "/status", {"statusType": "away"})
        self.assertEqual(self.ocs("GET", STATUS, user="bob")["data"]["status"], "online")
        self.control("POST", "reset")
        self.assertEqual(self.ocs("GET", STATUS)["data"]["status"], "online")

    def test_predefined_statuses(self):
        data = self.ocs("GET", "/ocs/v2.php/apps/user_status/api/v1/predefined_statuses")["data"]
        self.assertIsInstance(data, list)
        self.assertEqual(data[0]["clearAt"], {"type": "period", "time": 3600})
        self.assertIn({"type": "end-of", "time": "day"}, [s["clearAt"] for s in data])


class HovercardTests(OcsServiceTestCase):
    def test_known_user_with_icons_on_this_server(self):
        data = self.ocs("GET", "/ocs/v2.php/hovercard/v1/bob")["data"]
        self.assertEqual(data["userId"], "bob")
        icon = urllib.parse.urlsplit(data["actions"][0]["icon"])
        self.assertEqual(icon.port, self.port)
        reply = self.request("GET", icon.path, user=None)
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.body.startswith(b"<svg"))

    def test_unknown_and_encoded_user_ids(self):
        self.ocs("GET", "/ocs/v2.php/hovercard/v1/nobody", expect=404)
        self.control("POST", "config", {"hovercards": {"a b/c": {"actions": [{"title": "t"}]}}})
        data = self.ocs("GET", "/ocs/v2.php/hovercard/v1/a%20b%2Fc")["data"]
        self.assertEqual((data["userId"], data["actions"]), ("a b/c", [{"title": "t"}]))

    def test_xml_declaration_icon(self):
        self.assertTrue(self.request("GET", "/core/img/actions/xml-x.svg").body.startswith(b"<?xml"))


class AssistantTests(OcsServiceTestCase):
    FORM = {"Content-Type": "application/x-www-form-urlencoded"}

    def schedule(self, fields, expect=200):
        body = urllib.parse.urlencode(fields)
        return self.ocs("POST", "/ocs/v2.php/taskprocessing/schedule", body, self.FORM, expect=expect)

    def test_task_flow(self):
        types = self.ocs("GET", "/ocs/v2.php/taskprocessing/tasktypes")["data"]["types"]
        self.assertIn("core:text2text:chat", types)
        task = self.schedule([("input[input]", "hi"), ("input[system_prompt]", "p"),
                              ("input[history][0]", '{"content":"hi","role":"human"}'),
                              ("type", "core:text2text:chat"), ("appId", "assistant"), ("customId", "")])["data"]["task"]
        self.assertEqual(task["input"]["history"], ['{"content":"hi","role":"human"}'])
        listed = self.ocs("GET", "/ocs/v2.php/apps/assistant/api/v1/tasks?taskType=core:text2text:chat")["data"]
        self.assertEqual(listed["tasks"][0]["output"], {"output": "Echo: hi"})
        self.assertEqual(self.ocs("GET", "/ocs/v2.php/apps/assistant/api/v1/tasks?taskType=core:text2text",
                                  )["data"]["tasks"], [])
        self.ocs("DELETE", "/ocs/v2.php/taskprocessing/task/%d" % task["id"], user="bob", expect=404)
        self.ocs("DELETE", "/ocs/v2.php/taskprocessing/task/%d" % task["id"])
        self.ocs("DELETE", "/ocs/v2.php/taskprocessing/task/%d" % task["id"], expect=404)
        self.ocs("DELETE", "/ocs/v2.php/taskprocessing/task/-3", expect=404)

    def test_schedule_needs_a_known_type_and_input(self):
        self.schedule([("input[input]", "x"), ("type", "nope")], expect=400)
        self.schedule([("type", "core:text2text")], expect=400)


class DirectEditingAndDiagnosticsTests(OcsServiceTestCase):
    def test_editors_default_and_configured(self):
        editors = self.ocs("GET", "/ocs/v2.php/apps/files/api/v1/directEditing")["data"]["editors"]
        self.assertEqual(editors["text"]["mimetypes"], ["text/markdown", "text/plain"])
        self.control("POST", "config", {"direct_editing": {"b": {"id": "b", "name": "B"}}})
        self.assertEqual(self.ocs("GET", "/ocs/v2.php/apps/files/api/v1/directEditing")["data"]["editors"],
                         {"b": {"id": "b", "name": "B"}})

    def test_reports_are_stored_and_checked(self):
        path = "/ocs/v2.php/apps/security_guard/diagnostics"
        report = {"sync_conflicts": {"count": 2, "oldest": 5}, "problems": {}, "virus_detected": {},
                  "e2ee_errors": {}}
        self.ocs("PUT", path, report)
        self.ocs("PUT", path, {"problems": {}}, expect=400)
        self.assertEqual(self.ocs("GET", path)["data"], [report])
