import urllib.parse

from brelmont import sharing

from .support import BM, DAV, FILES, KQ, Multistatus, ServerTestCase, propfind_body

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

    def test_configured_default_permissions(self):
        self.set_caps({"api_enabled": True, "default_permissions": 17})
        self.assertEqual(self.control("POST", "config", {"groups": {"staff": ["bob"]}}).status, 200)
        for share_type, share_with in ((0, "bob"), (1, "staff"), (4, "x@example.com")):
            data = self.create(path="/Docs", shareType=share_type, shareWith=share_with)["data"]
            self.assertEqual(data["permissions"], 17, share_type)
        # a file keeps what the default allows of a file
        self.assertEqual(self.create(path="/Docs/a.txt", shareType=0, shareWith="carol")["data"]["permissions"], 17)
        # permissions sent are taken as they are, and a link is read only
        self.assertEqual(self.create(path="/Docs", shareType=0, shareWith="carol", permissions=31)["data"]["permissions"], 31)
        self.assertEqual(self.create(path="/Docs", shareType=3)["data"]["permissions"], 1)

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


BOB_FILES = "/remote.php/dav/files/bob"


class ReceivedShareTests(SharingTestCase):
    """A user or group share as the recipient reaches it in the own tree."""

    server_config = {"users": {"alice": "secret", "bob": "pw", "carol": "pw"},
                     "groups": {"crew": ["bob", "carol"]}}

    def setUp(self):
        super().setUp()
        self.make_tree("/Docs/", "/Docs/a.txt", "/Docs/sub/", "/Docs/sub/b.txt", "/Other.txt")

    def bob(self, method, rel, body=None, headers=None, user="bob"):
        return self.request(method, BOB_FILES + rel, body=body, headers=headers, user=user)

    def bob_listing(self, rel="", depth="1", names=None):
        body = propfind_body(names or [DAV + "getetag", KQ + "permissions", BM + "is-mount-root",
                                       KQ + "owner-id", KQ + "share-types", KQ + "fileid"])
        reply = self.bob("PROPFIND", rel, body, {"Depth": depth})
        self.assertEqual(reply.status, 207, reply.body[:400])
        return Multistatus(reply)

    def share_docs_with_bob(self, permissions=31):
        return self.create(path="/Docs", shareType=0, shareWith="bob", permissions=permissions)["data"]

    def test_mount_point_in_the_listing_and_its_contents(self):
        self.assertEqual(self.bob_listing().hrefs, [BOB_FILES + "/"])
        share = self.share_docs_with_bob(permissions=17)
        listing = self.bob_listing()
        self.assertEqual(listing.hrefs, [BOB_FILES + "/", BOB_FILES + "/Docs/"])
        self.assertEqual(listing.value(KQ + "permissions", 1), "SRGDNV", "a user share's mount point")
        self.assertEqual(listing.value(BM + "is-mount-root", 1), "true")
        self.assertEqual(listing.value(KQ + "owner-id", 1), "alice")
        self.assertEqual(len(listing.props(1)[KQ + "share-types"][1]), 0, "bob made no share of it")
        self.assertEqual(listing.value(KQ + "fileid", 1), str(share["file_source"]))

        inside = self.bob_listing("/Docs/")
        self.assertEqual(inside.hrefs, [BOB_FILES + "/Docs/", BOB_FILES + "/Docs/a.txt", BOB_FILES + "/Docs/sub/"])
        self.assertEqual([inside.value(KQ + "permissions", i) for i in (1, 2)], ["SRG", "SRG"])
        self.assertEqual(inside.value(BM + "is-mount-root", 2), "false")
        deep = self.bob_listing(depth="infinity")
        self.assertIn(BOB_FILES + "/Docs/sub/b.txt", deep.hrefs)
        got = self.bob("GET", "/Docs/sub/b.txt")
        self.assertEqual((got.status, got.body), (200, b"/Docs/sub/b.txt"))
        # the owner's listing is the owner's: shares and own permissions, not the recipient's view
        own = self.propfind("/Docs", [KQ + "permissions", KQ + "share-types"])
        self.assertEqual(own.value(KQ + "permissions"), "RGDNVCK")
        self.assertEqual([el.text for el in own.props()[KQ + "share-types"][1]], ["0"])

    def test_permission_letters(self):
        cases = [
            # share permissions, folder?, mount point of a user share?, letters
            (1, True, False, "SG"),
            (31, True, False, "SRGDNVCK"),
            (3, False, False, "SGNVW"),
            (5, True, False, "SGCK"),
            (1, True, True, "SGDNV"),
        ]
        for share_permissions, is_dir, root, letters in cases:
            with self.subTest(share_permissions=share_permissions, is_dir=is_dir, root=root):
                self.assertEqual(sharing.recipient_letters(share_permissions, is_dir, root), letters)

    def test_writes_follow_the_share_permissions(self):
        self.share_docs_with_bob(permissions=1)
        cases = [
            ("PUT", "/Docs/new.txt", b"n", {}),
            ("PUT", "/Docs/a.txt", b"changed", {}),
            ("MKCOL", "/Docs/newdir", None, {}),
            ("DELETE", "/Docs/a.txt", None, {}),
            ("MOVE", "/Docs/a.txt", None, {"Destination": BOB_FILES + "/Docs/c.txt"}),
        ]
        for method, rel, body, headers in cases:
            with self.subTest(method=method, rel=rel):
                self.assertEqual(self.bob(method, rel, body, headers).status, 403)
        self.assertEqual(self.dav("GET", "/Docs/a.txt").body, b"/Docs/a.txt")

        self.ocs("PUT", SHARES + "/1", {"permissions": "15"})
        self.assertEqual(self.bob("PUT", "/Docs/new.txt", b"from bob").status, 201)
        self.assertEqual(self.dav("GET", "/Docs/new.txt").body, b"from bob", "written into alice's files")
        self.assertEqual(self.bob("MKCOL", "/Docs/newdir").status, 201)
        self.assertEqual(self.bob("MOVE", "/Docs/new.txt", headers={"Destination": BOB_FILES + "/Docs/newdir/n.txt"})
                         .status, 201)
        self.assertEqual(self.dav("GET", "/Docs/newdir/n.txt").status, 200)
        self.assertEqual(self.bob("DELETE", "/Docs/a.txt").status, 204)
        self.assertEqual(self.dav("GET", "/Docs/a.txt").status, 404)
        # out of the share into bob's own files: refused, the file stays where it was
        self.assertEqual(self.bob("MOVE", "/Docs/newdir/n.txt", headers={"Destination": BOB_FILES + "/n.txt"})
                         .status, 403)
        self.assertEqual(self.dav("GET", "/Docs/newdir/n.txt").status, 200)

    def test_root_etag_follows_changes_inside_the_share(self):
        before = self.bob_listing(depth="0").value(DAV + "getetag")
        self.share_docs_with_bob()
        shared = self.bob_listing(depth="0").value(DAV + "getetag")
        self.assertNotEqual(shared, before)
        self.put("/Docs/sub/c.txt", b"new")
        changed = self.bob_listing(depth="0").value(DAV + "getetag")
        self.assertNotEqual(changed, shared)
        self.assertEqual(self.bob_listing(depth="0").value(DAV + "getetag"), changed, "stable while nothing changes")
        self.put("/Other.txt", b"not shared")
        self.assertEqual(self.bob_listing(depth="0").value(DAV + "getetag"), changed)

    def test_unshare_rename_and_owner_changes(self):
        self.make_tree("/Docs2/")
        self.assertEqual(self.request("MKCOL", BOB_FILES + "/Docs", user="bob").status, 201)
        share = self.share_docs_with_bob()
        self.assertEqual(share["file_target"], "/Docs (2)", "bob's own Docs keeps its name")
        self.assertEqual(self.bob_listing().hrefs, [BOB_FILES + "/", BOB_FILES + "/Docs/", BOB_FILES + "/Docs%20%282%29/"])
        # bob renames the mount point: only his view changes
        moved = self.bob("MOVE", "/Docs%20%282%29", headers={"Destination": BOB_FILES + "/FromAlice"})
        self.assertEqual(moved.status, 201)
        self.assertEqual(self.bob("GET", "/FromAlice/a.txt").body, b"/Docs/a.txt")
        self.assertEqual(self.propfind("/Docs", [KQ + "fileid"]).hrefs, [FILES + "/Docs/"])
        # the owner moves the folder: the share follows
        self.assertEqual(self.dav("MOVE", "/Docs", headers={"Destination": "http://x" + FILES + "/Docs2/Moved"}).status,
                         201)
        self.assertEqual(self.ocs("GET", SHARES, path="/Docs2/Moved")["data"][0]["id"], share["id"])
        self.assertEqual(self.bob("GET", "/FromAlice/a.txt").status, 200)
        # bob leaves the share: alice's files stay
        self.assertEqual(self.bob("DELETE", "/FromAlice").status, 204)
        self.assertEqual(self.bob_listing().hrefs, [BOB_FILES + "/", BOB_FILES + "/Docs/"])
        self.assertEqual(self.ocs("GET", SHARES)["data"], [])
        self.assertEqual(self.dav("GET", "/Docs2/Moved/a.txt").status, 200)
        # the owner deletes a shared item: its share goes too
        self.create(path="/Other.txt", shareType=0, shareWith="bob")
        self.assertEqual(self.bob("GET", "/Other.txt").status, 200)
        self.assertEqual(self.dav("DELETE", "/Other.txt").status, 204)
        self.assertEqual(self.bob("GET", "/Other.txt").status, 404)
        self.assertEqual(self.ocs("GET", SHARES)["data"], [])

    def test_group_share_reaches_every_member_once(self):
        self.create(path="/Docs", shareType=1, shareWith="crew", permissions=1)
        self.create(path="/Docs", shareType=0, shareWith="bob", permissions=1)
        self.assertEqual(self.bob_listing().hrefs, [BOB_FILES + "/", BOB_FILES + "/Docs/"])
        carol = self.request("GET", "/remote.php/dav/files/carol/Docs/a.txt", user="carol", password="pw")
        self.assertEqual(carol.status, 200)
        # the mount point of a group share is not the member's to leave
        self.assertEqual(self.request("DELETE", "/remote.php/dav/files/carol/Docs", user="carol", password="pw")
                         .status, 403)
        # the alias tree shows the same mount
        self.assertEqual(self.request("GET", "/remote.php/webdav/Docs/a.txt", user="bob").body, b"/Docs/a.txt")

    def test_uploads_in_pieces_follow_the_share_permissions(self):
        share = self.share_docs_with_bob(permissions=1)
        uploads = "/remote.php/dav/uploads/bob/41"
        self.assertEqual(self.bob_request("MKCOL", uploads).status, 201)
        self.assertEqual(self.bob_request("PUT", uploads + "/00001", b"piece").status, 201)
        moved = self.bob_request("MOVE", uploads + "/.file", headers={"Destination": BOB_FILES + "/Docs/big.bin"})
        self.assertEqual(moved.status, 403)
        self.assertEqual(self.dav("GET", "/Docs/big.bin").status, 404)

        self.ocs("PUT", SHARES + "/" + share["id"], {"permissions": "5"})
        moved = self.bob_request("MOVE", uploads + "/.file", headers={"Destination": BOB_FILES + "/Docs/big.bin"})
        self.assertEqual(moved.status, 201, moved.body[:300])
        self.assertEqual(self.dav("GET", "/Docs/big.bin").body, b"piece")

    def bob_request(self, method, path, body=None, headers=None):
        return self.request(method, path, body=body, headers=headers, user="bob")
