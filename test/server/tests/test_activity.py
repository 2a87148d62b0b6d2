import urllib.parse

from .support import ServerTestCase

ACTIVITY = "/ocs/v2.php/apps/activity/api/v2/activity"
NOTIFICATIONS = "/ocs/v2.php/apps/notifications/api/v2/notifications"
CHAT = "/ocs/v2.php/apps/murmel/api/v1/chat/"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class ActivityTests(ServerTestCase):
    def add(self, count, user="alice", **extra):
        entries = [dict({"type": "file_changed", "subject": "change %d" % i}, **extra) for i in range(count)]
        reply = self.control("POST", "activities", {"user": user, "activities": entries})
        self.assertEqual(reply.status, 200)
        return [e["activity_id"] for e in reply.json()]

    def page(self, since, limit=None, user="alice", path=ACTIVITY, **query):
        params = dict({"format": "json", "since": since}, **query)
        if limit is not None:
            params["limit"] = limit
        reply = self.request("GET", path + "?" + urllib.parse.urlencode(params), user=user)
        self.assertEqual(reply.status, 200, reply.body[:300])
        return [e["activity_id"] for e in reply.json()["ocs"]["data"]]

    def test_pages_newest_first_until_an_empty_page(self):
        ids = self.add(7)
        self.assertEqual(ids, list(range(1, 8)))
        self.assertEqual(self.page(0, 3), [7, 6, 5])
        self.assertEqual(self.page(5, 3), [4, 3, 2])
        self.assertEqual(self.page(2, 3), [1])
        self.assertEqual(self.page(1, 3), [])
        self.assertEqual(len(self.page(0)), 7)

    def test_streams_are_per_user_and_reset_forgets_them(self):
        self.add(2, user="bob")
        self.assertEqual(self.page(0), [])
        self.assertEqual(self.page(0, user="bob"), [2, 1])
        self.control("POST", "reset")
        self.assertEqual(self.page(0, user="bob"), [])

    def test_filter_pages_the_activities_of_one_object(self):
        self.add(2, object_type="files", object_id=10)
        self.add(1, object_type="files", object_id=11)
        self.add(1, object_type="files", object_id=10)
        path = ACTIVITY + "/filter"
        self.assertEqual(self.page(0, path=path, object_type="files", object_id=10), [4, 2, 1])
        self.assertEqual(self.page(2, path=path, object_type="files", object_id=10), [1])
        self.assertEqual(self.page(0, path=path, object_type="files", object_id=10, sort="asc"), [1, 2, 4])
        self.assertEqual(self.page(1, path=path, object_type="files", object_id=10, sort="asc"), [2, 4])
        self.assertEqual(self.request("GET", path + "?format=json&object_type=files&object_id=10&sort=up").status,
                         400)

    def test_bad_paging_is_refused(self):
        for query in ("since=x", "limit=0", "since=-1"):
            with self.subTest(query=query):
                self.assertEqual(self.request("GET", ACTIVITY + "?format=json&" + query).status, 400)


class NotificationTests(ServerTestCase):
    def add(self, *notifications):
        reply = self.control("POST", "notifications", {"user": "alice", "notifications": list(notifications)})
        self.assertEqual(reply.status, 200)
        return reply.json()

    def fetch(self, etag=None):
        headers = {"If-None-Match": etag} if etag is not None else None
        return self.request("GET", NOTIFICATIONS + "?format=json", headers=headers)

    def test_etag_gives_304_until_the_list_changes(self):
        self.add({"subject": "one"})
        first = self.fetch("")
        self.assertEqual(first.status, 200)
        etag = first.header("ETag")
        self.assertTrue(etag)
        self.assertEqual(self.fetch(etag).status, 304)
        self.add({"subject": "two"})
        second = self.fetch(etag)
        self.assertEqual(second.status, 200)
        self.assertEqual([n["subject"] for n in second.json()["ocs"]["data"]], ["one", "two"])
        self.assertNotEqual(second.header("ETag"), etag)

    def test_switch_leaves_the_etag_out(self):
        self.add({"subject": "one"})
        self.control("POST", "config", {"notifications_etag": False})
        reply = self.fetch('"whatever"')
        self.assertEqual(reply.status, 200)
        self.assertIsNone(reply.header("ETag"))

    def test_delete_removes_one_and_a_second_delete_is_404(self):
        added = self.add({"subject": "one"}, {"subject": "two"})
        number = added[0]["notification_id"]
        self.assertEqual(self.request("DELETE", NOTIFICATIONS + "/%d" % number).status, 200)
        self.assertEqual(self.request("DELETE", NOTIFICATIONS + "/%d" % number).status, 404)
        self.assertEqual([n["subject"] for n in self.fetch().json()["ocs"]["data"]], ["two"])

    def test_action_link_changes_state_only_with_its_verb(self):
        added = self.add({"subject": "share", "actions": [{"label": "Accept", "type": "POST", "primary": True},
                                                        {"label": "Decline", "type": "DELETE"}]})
        link = added[0]["actions"][1]["link"]
        path = urllib.parse.urlsplit(link).path
        self.assertEqual(self.request("POST", path).status, 405)
        reply = self.request("DELETE", path)
        self.assertEqual(reply.status, 200)
        self.assertIn(b"<statuscode>200</statuscode>", reply.body)
        self.assertEqual(self.fetch().json()["ocs"]["data"], [])
        calls = self.control("GET", "notifications").json()["alice"]["calls"]
        self.assertEqual(calls, [{"notification_id": added[0]["notification_id"], "action": 1, "method": "DELETE"}])
        self.assertEqual(self.request("DELETE", path).status, 404)

    def test_other_users_notifications_are_not_reachable(self):
        added = self.add({"subject": "mine"})
        self.assertEqual(self.request("DELETE", NOTIFICATIONS + "/%d" % added[0]["notification_id"],
                                      user="bob").status, 404)


class ChatTests(ServerTestCase):
    def test_reply_is_read_from_the_form_body_only(self):
        body = urllib.parse.urlencode({"message": "a+b & 100%", "replyTo": "12"})
        reply = self.request("POST", CHAT + "room%2Fx?format=json", body=body, headers=FORM)
        self.assertEqual(reply.status, 201, reply.body)
        self.assertEqual(reply.json()["ocs"]["data"]["message"], "a+b & 100%")
        self.assertEqual(self.control("GET", "chat").json(),
                         {"room/x": [{"id": 1, "user": "alice", "message": "a+b & 100%", "replyTo": "12"}]})
        refused = self.request("POST", CHAT + "abc?format=json&message=hi", body="", headers=FORM)
        self.assertEqual(refused.status, 400)
