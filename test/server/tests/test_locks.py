import time
import xml.etree.ElementTree as ET

from .support import BM, DAV, FILES, ServerTestCase

LOCK_FIELDS = ("lock", "lock-owner-type", "lock-owner", "lock-owner-displayname", "lock-owner-editor",
               "lock-time", "lock-timeout", "lock-token")


def lock_reply(reply):
    """The lock fields and etag of a user-lock reply body, by local name."""
    values = {}
    for el in ET.fromstring(reply.body).iter():
        local = el.tag.rpartition("}")[2]
        if local in LOCK_FIELDS or local == "getetag":
            values[local] = el.text or ""
    return values


def user_lock_headers(lock_type=None, etag=None):
    headers = {"X-User-Lock": "1"}
    if lock_type is not None:
        headers["X-User-Lock-Type"] = str(lock_type)
    if etag is not None:
        headers["If-Match"] = etag
    return headers


class UserLockTests(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.make_tree("/Docs/", "/Docs/report.odt")
        self.etag_before = self.etag("/Docs/report.odt")

    def lock_as_bob(self, lock_type=0):
        reply = self.control("POST", "locks", {"tree": "alice", "path": "/Docs/report.odt", "owner": "bob",
                                               "type": lock_type})
        self.assertEqual(reply.status, 200)
        return reply.json()

    def test_lock_reply_is_complete_and_visible_in_listings(self):
        folder_etag = self.etag("/Docs")
        started = int(time.time())
        reply = self.dav("LOCK", "/Docs/report.odt", headers=user_lock_headers(0, self.etag_before))
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "application/xml; charset=utf-8")
        lock = lock_reply(reply)
        self.assertEqual((lock["lock"], lock["lock-owner-type"], lock["lock-owner"],
                          lock["lock-owner-displayname"]), ("1", "0", "alice", "Alice"))
        self.assertGreaterEqual(int(lock["lock-time"]), started)
        self.assertEqual(lock["lock-timeout"], "1800")
        self.assertTrue(lock["lock-token"])
        self.assertEqual(lock["getetag"], self.etag_before)

        ms = self.propfind("/Docs/report.odt")
        for field in LOCK_FIELDS:
            with self.subTest(field=field):
                self.assertEqual(ms.value(BM + field), lock[field])
        # the file keeps its etag; the folder's changes so other clients list it again
        self.assertEqual(self.etag("/Docs/report.odt"), self.etag_before)
        self.assertNotEqual(self.etag("/Docs"), folder_etag)
        # locking again by the same owner is harmless; the owner may still write
        self.assertEqual(self.dav("LOCK", "/Docs/report.odt", headers=user_lock_headers(0)).status, 200)
        self.assertEqual(self.put("/Docs/report.odt", b"new").status, 204)

        unlock = self.dav("UNLOCK", "/Docs/report.odt", headers=user_lock_headers(0))
        self.assertEqual(unlock.status, 200)
        self.assertEqual(lock_reply(unlock)["lock"], "0")
        self.assertEqual(self.propfind("/Docs/report.odt").value(BM + "lock"), "0")

    def test_lock_held_by_someone_else(self):
        bob = self.lock_as_bob()
        reply = self.dav("LOCK", "/Docs/report.odt", headers=user_lock_headers(0))
        self.assertEqual(reply.status, 423)
        lock = lock_reply(reply)
        self.assertEqual((lock["lock"], lock["lock-owner"], lock["lock-owner-displayname"], lock["lock-token"]),
                         ("1", "bob", "Bob", bob["token"]))
        self.assertEqual(lock_reply(self.dav("UNLOCK", "/Docs/report.odt", headers=user_lock_headers(0)))
                         ["lock-owner"], "bob")
        self.assertEqual(self.dav("UNLOCK", "/Docs/report.odt", headers=user_lock_headers(0)).status, 423)
        writes = [
            ("PUT", "/Docs/report.odt", {}),
            ("DELETE", "/Docs/report.odt", {}),
            ("DELETE", "/Docs", {}),
            ("MOVE", "/Docs/report.odt", {"Destination": FILES + "/moved.odt"}),
            ("MOVE", "/Docs", {"Destination": FILES + "/Moved"}),
        ]
        for method, path, headers in writes:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.dav(method, path, b"x" if method == "PUT" else None, headers).status, 423)
        self.assertEqual(self.dav("GET", "/Docs/report.odt").body, b"/Docs/report.odt")
        # reading and copying stay possible
        self.assertEqual(self.dav("COPY", "/Docs/report.odt",
                                  headers={"Destination": FILES + "/copy.odt"}).status, 201)

    def test_unlock_of_unlocked_file_and_stale_etag(self):
        reply = self.dav("UNLOCK", "/Docs/report.odt", headers=user_lock_headers(0))
        self.assertEqual(reply.status, 412)
        self.assertEqual(lock_reply(reply)["lock"], "0")
        reply = self.dav("LOCK", "/Docs/report.odt", headers=user_lock_headers(0, '"not-the-etag"'))
        self.assertEqual(reply.status, 412)
        self.assertEqual(self.propfind("/Docs/report.odt").value(BM + "lock"), "0")
        self.assertEqual(self.dav("LOCK", "/missing", headers=user_lock_headers(0)).status, 404)
        self.assertEqual(self.dav("LOCK", "/Docs/report.odt", headers=user_lock_headers(7)).status, 400)

    def test_token_lock_needs_the_token_for_writes(self):
        reply = self.dav("LOCK", "/Docs/report.odt", headers=user_lock_headers(2))
        lock = lock_reply(reply)
        self.assertEqual(lock["lock-owner-type"], "2")
        self.assertEqual(self.put("/Docs/report.odt", b"v2").status, 423)
        if_header = "<%s/Docs/report.odt> (<opaquelocktoken:%s>)" % (FILES, lock["lock-token"])
        self.assertEqual(self.put("/Docs/report.odt", b"v2", {"If": if_header}).status, 204)
        stale = "(<opaquelocktoken:00000000-0000-0000-0000-000000000000>)"
        self.assertEqual(self.put("/Docs/report.odt", b"v3", {"If": stale}).status, 412)
        self.assertEqual(self.dav("GET", "/Docs/report.odt").body, b"v2")

    def test_app_lock_and_expired_lock(self):
        self.lock_as_bob(lock_type=1)
        self.assertEqual(self.propfind("/Docs/report.odt").value(BM + "lock-owner-editor"), "Bob")
        self.assertEqual(self.put("/Docs/report.odt", b"x").status, 423)
        self.control("DELETE", "locks")
        expired = self.control("POST", "locks", {"tree": "alice", "path": "/Docs/report.odt", "owner": "bob",
                                                 "timeout": 0})
        self.assertEqual(expired.status, 200)
        self.assertEqual(self.propfind("/Docs/report.odt").value(BM + "lock"), "0")
        self.assertEqual(self.put("/Docs/report.odt", b"x").status, 204)

    def test_lock_follows_its_file_on_move(self):
        self.dav("LOCK", "/Docs/report.odt", headers=user_lock_headers(0))
        self.assertEqual(self.dav("MOVE", "/Docs", headers={"Destination": FILES + "/Moved"}).status, 201)
        self.assertEqual(self.propfind("/Moved/report.odt").value(BM + "lock-owner"), "alice")


class ClassicLockTests(ServerTestCase):
    LOCKINFO = ('<?xml version="1.0"?><d:lockinfo xmlns:d="DAV:"><d:lockscope><d:exclusive/></d:lockscope>'
                '<d:locktype><d:write/></d:locktype><d:owner>tester</d:owner></d:lockinfo>')

    def test_lock_token_is_required_for_writes(self):
        self.put("/f", b"v1")
        reply = self.dav("LOCK", "/f", self.LOCKINFO, {"Timeout": "Second-600"})
        self.assertEqual(reply.status, 200)
        token = reply.header("Lock-Token")
        self.assertRegex(token, r"^<opaquelocktoken:[0-9a-f-]+>$")
        discovery = reply.xml().find(DAV + "lockdiscovery/" + DAV + "activelock")
        self.assertEqual(discovery.find(DAV + "locktoken/" + DAV + "href").text, token[1:-1])
        self.assertEqual(self.dav("LOCK", "/f", self.LOCKINFO).status, 423)
        self.assertEqual(self.put("/f", b"v2").status, 423)
        self.assertEqual(self.put("/f", b"v2", {"If": "(%s)" % token}).status, 204)
        self.assertEqual(self.dav("UNLOCK", "/f", headers={"Lock-Token": "<opaquelocktoken:nope>"}).status, 409)
        self.assertEqual(self.dav("UNLOCK", "/f", headers={"Lock-Token": token}).status, 204)
        self.assertEqual(self.put("/f", b"v3").status, 204)

    def test_lock_on_unmapped_url_creates_an_empty_file(self):
        reply = self.dav("LOCK", "/new", self.LOCKINFO)
        self.assertEqual(reply.status, 201)
        self.assertEqual(self.dav("GET", "/new").body, b"")
        self.assertEqual(self.dav("LOCK", "/missing/new", self.LOCKINFO).status, 409)
