import urllib.parse

from .support import KQ, ServerTestCase

SHARES = "/ocs/v2.php/apps/files_sharing/api/v1/shares"
SHAREES = "/ocs/v2.php/apps/files_sharing/api/v1/sharees"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
OCS = "{http://open-collaboration-services.org/ns}"


class SharingTestCase(ServerTestCase):
    users = "alice:secret,bob:pw,carol:pw"

    def ocs(self, method, endpoint, fields=None, user="alice", expect=200, **query):
        query = dict(query, format="json")
        body = urllib.parse.urlencode(fields) if fields is not None else None
        reply = self.request(method, endpoint + "?" + urllib.parse.urlencode(query), body=body, headers=FORM,
                             user=user)
        self.assertEqual(reply.status, expect, reply.body[:400])
        return reply.json()["ocs"]

    def create(self, expect=200, user="alice", **fields):
        return self.ocs("POST", SHARES, fields, user=user, expect=expect)

    def set_caps(self, sharing):
        self.assertEqual(self.control("POST", "config", {"capabilities": {"files_sharing": sharing}}).status, 200)


class ShareTests(SharingTestCase):
    def setUp(self):
        super().setUp()
        self.make_tree("/Docs/", "/Docs/a.txt")

    def test_link_share_round_trip(self):
        data = self.create(path="/Docs", shareType=3)["data"]
        self.assertEqual((data["share_type"], data["permissions"], data["share_with"]), (3, 1, None))
        self.assertTrue(data["url"].endswith("index.php/s/" + data["token"]))
        listed = self.ocs("GET", SHARES, path="/Docs", reshares="true")["data"]
        self.assertEqual([s["id"] for s in listed], [data["id"]])
        self.assertEqual(self.ocs("GET", SHARES, path="/Docs/a.txt")["data"], [])

        changed = self.ocs("PUT", SHARES + "/" + data["id"], {"expireDate": "2030-01-31"})["data"]
        self.assertEqual(changed["expiration"], "2030-01-31 00:00:00")
        cleared = self.ocs("PUT", SHARES + "/" + data["id"], {"expireDate": ""})["data"]
        self.assertIsNone(cleared["expiration"])
        protected = self.ocs("PUT", SHARES + "/" + data["id"], {"password": "s3cret"})["data"]
        self.assertIsInstance(protected["share_with"], str)
        self.assertNotIn("s3cret", str(protected))
        hidden = self.ocs("PUT", SHARES + "/" + data["id"], {"hideDownload": "true"})["data"]
        self.assertEqual(hidden["hide_download"], 1)

        self.ocs("DELETE", SHARES + "/" + data["id"])
        self.assertEqual(self.ocs("GET", SHARES, path="/Docs")["data"], [])
        self.ocs("DELETE", SHARES + "/" + data["id"], expect=404)

    def test_user_share_permissions_and_recipient_view(self):
        share = self.create(path="/Docs", shareType=0, shareWith="bob", permissions=17)["data"]
        self.assertEqual((share["share_with"], share["share_with_displayname"], share["permissions"]),
                         ("bob", "Bob", 17))
        default = self.create(path="/Docs/a.txt", shareType=0, shareWith="carol")["data"]
        self.assertEqual(default["permissions"], 19, "a file never gets create or delete")
        received = self.ocs("GET", SHARES, user="bob", shared_with_me="true", path="/Docs")["data"]
        self.assertEqual([s["id"] for s in received], [share["id"]])
        self.assertEqual(self.ocs("GET", SHARES, shared_with_me="true", path="/Docs")["data"], [])
        # only the owner changes or deletes a share
        self.ocs("PUT", SHARES + "/" + share["id"], {"permissions": "1"}, user="bob", expect=404)
        self.ocs("DELETE", SHARES + "/" + share["id"], user="bob", expect=404)

    def test_refusals(self):
        cases = [
            ({"path": "/Nope", "shareType": 3}, 404),
            ({"path": "/Docs", "shareType": 0, "shareWith": "nobody"}, 404),
            ({"path": "/Docs", "shareType": 0, "shareWith": "alice"}, 403),
            ({"path": "/Docs", "shareType": 9}, 400),
            ({"path": "/Docs", "shareType": 0, "shareWith": "bob", "permissions": 32}, 400),
            ({"path": "/Docs/a.txt", "shareType": 0, "shareWith": "bob", "permissions": 31}, 400),
            ({"path": "/Docs", "shareType": 3, "expireDate": "31.01.2030"}, 400),
            ({"path": "/Docs", "shareType": 4, "shareWith": "no-address"}, 400),
        ]
        for fields, status in cases:
            with self.subTest(fields=fields):
                self.assertEqual(self.create(expect=status, **fields)["meta"]["statuscode"], status)
        self.assertEqual(self.ocs("GET", SHARES)["data"], [])

    def test_enforced_passwords(self):
        self.set_caps({"api_enabled": True, "public": {"password": {"enforced": True}},
                       "sharebymail": {"password": {"enforced": True}}})
        meta = self.create(expect=403, path="/Docs", shareType=3)["meta"]
        self.assertEqual(meta["message"], "Password required")
        self.create(expect=403, path="/Docs", shareType=4, shareWith="x@example.com")
        link = self.create(path="/Docs", shareType=3, password="pw1")["data"]
        self.ocs("PUT", SHARES + "/" + link["id"], {"password": ""}, expect=400)

    def test_share_types_and_permissions_properties(self):
        self.create(path="/Docs", shareType=3)
        self.create(path="/Docs", shareType=0, shareWith="bob")
        self.control("POST", "config", {"permissions": {"alice": {"/Docs/a.txt": "GD"}}})
        props = self.propfind("/Docs", [KQ + "share-types", OCS + "share-permissions"])
        types = [el.text for el in props.props()[KQ + "share-types"][1]]
        self.assertEqual(types, ["0", "3"])
        self.assertEqual(props.value(OCS + "share-permissions"), "31")
        file_props = self.propfind("/Docs/a.txt", [KQ + "share-types", OCS + "share-permissions"])
        self.assertEqual(len(file_props.props()[KQ + "share-types"][1]), 0)
        self.assertEqual(file_props.value(OCS + "share-permissions"), "0")

    def test_reset_forgets_shares(self):
        self.create(path="/Docs", shareType=3)
        self.control("POST", "reset")
        self.make_tree("/Docs/")
        self.assertEqual(self.ocs("GET", SHARES, path="/Docs")["data"], [])


class ShareeTests(SharingTestCase):
    server_config = {"users": {"alice": "secret", "bob": "pw", "carol": "pw",
                               "bobby": {"password": "pw", "displayname": "Bobby Tables"}},
                     "groups": {"bobsgroup": ["bob"], "staff": ["alice"]},
                     "lookup_sharees": [{"label": "Bob Far", "value": {"shareType": 6, "shareWith": "bob@far"}}]}

    def search(self, text, **query):
        return self.ocs("GET", SHAREES, search=text, itemType="folder", **query)["data"]

    def labels(self, entries):
        return [e["label"] for e in entries]

    def test_matches_exact_and_paging(self):
        data = self.search("bob", page=1, perPage=50, lookup="false")
        self.assertEqual(self.labels(data["exact"]["users"]), ["Bob"])
        self.assertEqual(self.labels(data["users"]), ["Bobby Tables"])
        self.assertEqual(self.labels(data["groups"]), ["bobsgroup"])
        self.assertEqual(data["lookup"], [])
        self.assertEqual(self.search("b", page=2, perPage=1)["users"][0]["value"]["shareWith"], "bobby")
        self.assertEqual(self.search("alice")["exact"]["users"], [], "the asking user is never offered")

    def test_lookup_and_email(self):
        self.assertEqual(self.labels(self.search("bob", lookup="true")["lookup"]), ["Bob Far"])
        emails = self.search("x@example.com")["exact"]["emails"]
        self.assertEqual(emails[0]["value"], {"shareType": 4, "shareWith": "x@example.com"})

    def test_bad_paging_is_refused(self):
        self.ocs("GET", SHAREES, search="b", page="0", expect=400)
        self.ocs("GET", SHAREES, search="b", perPage="x", expect=400)
