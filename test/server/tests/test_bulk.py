"""The bulk endpoint: many files in one multipart/related POST (bulk.py)."""

import hashlib

from .support import DAV, KQ, ServerTestCase

BULK = "/remote.php/dav/bulk"


def multipart(parts, boundary=b"boundary_.oOo._x"):
    body = b""
    for headers, payload in parts:
        body += b"--" + boundary + b"\r\n"
        for name, value in headers:
            body += name.encode() + b": " + value.encode("utf-8") + b"\r\n"
        body += b"\r\n" + payload + b"\r\n"
    body += b"--" + boundary + b"--\r\n"
    return body, "multipart/related; boundary=" + boundary.decode()


def part(path, payload, **extra):
    headers = [("Content-Length", str(len(payload))), ("Content-Type", "application/octet-stream")]
    headers += [(k.replace("_", "-"), v) for k, v in extra.items()]
    headers.append(("X-File-Path", path))
    return headers, payload


class BulkTests(ServerTestCase):
    def post(self, parts, **kw):
        body, ctype = multipart(parts, **kw)
        return self.request("POST", BULK, body, {"Content-Type": ctype, "MIME-Version": "1.0"})

    def test_every_file_gets_its_own_result_keyed_by_its_path(self):
        self.make_tree("/Sync/")
        sha1 = hashlib.sha1(b"one\r\n--x").hexdigest()
        reply = self.post([
            part("/Sync/a.txt", b"one\r\n--x", X_File_Mtime="1700000000", KQ_Checksum="SHA1:" + sha1),
            part("/Sync/\u00e4 b.txt", b""),
            part("/Missing/c.txt", b"three"),
        ])
        self.assertEqual(reply.status, 200, reply.body)
        result = reply.json()
        self.assertEqual(set(result), {"/Sync/a.txt", "/Sync/\u00e4 b.txt", "/Missing/c.txt"})
        stored = result["/Sync/a.txt"]
        props = self.propfind("/Sync/a.txt")
        self.assertIs(stored["error"], False)
        self.assertEqual(stored["etag"], props.value(DAV + "getetag"))
        self.assertEqual(stored["fileid"], props.value(KQ + "id"))
        self.assertEqual(stored["permissions"], props.value(KQ + "permissions"))
        self.assertEqual(stored["X-KQ-MTime"], "accepted")
        self.assertIn("2023", props.value(DAV + "getlastmodified"))
        self.assertEqual(self.dav("GET", "/Sync/a.txt").body, b"one\r\n--x")
        self.assertEqual(self.dav("GET", "/Sync/%C3%A4%20b.txt").body, b"")
        self.assertNotIn("X-KQ-MTime", result["/Sync/\u00e4 b.txt"])
        self.assertIs(result["/Missing/c.txt"]["error"], True)
        self.assertTrue(result["/Missing/c.txt"]["message"])

    def test_a_file_fails_alone_on_bad_length_checksums_conditions_and_paths(self):
        self.make_tree("/e.txt")
        reply = self.post([
            ([("Content-Length", "5"), ("X-File-Path", "/len.txt")], b"abc"),
            part("/md5.txt", b"abc", X_File_MD5="0" * 32),
            part("/sum.txt", b"abc", KQ_Checksum="SHA1:" + "0" * 40),
            part("/e.txt", b"abc", If_Match='"stale"'),
            part("/../escape.txt", b"abc"),
            part("/ok.txt", b"abc", X_File_MD5=hashlib.md5(b"abc").hexdigest()),
        ])
        result = reply.json()
        for path in ("/len.txt", "/md5.txt", "/sum.txt", "/e.txt", "/../escape.txt"):
            with self.subTest(path=path):
                self.assertIs(result[path]["error"], True)
        self.assertIs(result["/ok.txt"]["error"], False)
        self.assertEqual(self.dav("GET", "/e.txt").body, b"/e.txt")
        for path in ("/len.txt", "/md5.txt", "/sum.txt"):
            self.assertEqual(self.dav("GET", path).status, 404)

    def test_quota_and_locks_fail_the_file(self):
        self.make_tree("/l.txt")
        self.control("POST", "locks", {"tree": "alice", "path": "/l.txt", "owner": "bob"})
        self.control("POST", "config", {"quota": {"alice": 10}})
        result = self.post([part("/l.txt", b"x"), part("/big.txt", b"y" * 20)]).json()
        self.assertIs(result["/l.txt"]["error"], True)
        self.assertIs(result["/big.txt"]["error"], True)

    def test_broken_bodies_are_refused_whole(self):
        body, _ = multipart([part("/a.txt", b"a")])
        for ctype, data in (("application/octet-stream", body), ("multipart/related", body),
                            ("multipart/related; boundary=other", body),
                            ("multipart/related; boundary=boundary_.oOo._x", body[:-20])):
            with self.subTest(ctype=ctype, size=len(data)):
                reply = self.request("POST", BULK, data, {"Content-Type": ctype})
                self.assertEqual(reply.status, 400)
        self.assertEqual(self.dav("GET", "/a.txt").status, 404)
        self.assertEqual(self.request("PUT", BULK, b"").status, 405)

    def test_configured_answers_leave_files_out_or_misreport_them(self):
        self.control("POST", "config", {"bulk_omit": ["/gone.txt"],
                                        "bulk_results": {"/odd.txt": {"message": "no error key"}}})
        result = self.post([part("/gone.txt", b"a"), part("/odd.txt", b"b"), part("/ok.txt", b"c")]).json()
        self.assertEqual(set(result), {"/odd.txt", "/ok.txt"})
        self.assertEqual(result["/odd.txt"], {"message": "no error key"})
        self.assertEqual(self.dav("GET", "/gone.txt").status, 404)
        self.assertEqual(self.dav("GET", "/odd.txt").status, 404)
