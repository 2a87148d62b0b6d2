import os
import shutil
import tempfile

from .support import FILES, ServerTestCase, propfind_body


class PathSafetyTests(ServerTestCase):
    def data_tree(self):
        """Every path in the data folder outside the metadata folder."""
        found = set()
        for top, dirs, files in os.walk(self.server.data_dir):
            dirs[:] = [d for d in dirs if d != ".brelmont"]
            for name in dirs + files:
                found.add(os.path.relpath(os.path.join(top, name), self.server.data_dir))
        return found

    def test_traversal_attempts_never_leave_the_user_tree(self):
        before = self.data_tree()
        cases = [
            ("GET", "/remote.php/dav/files/alice/../../etc/passwd", 400),
            ("GET", "/remote.php/dav/files/alice/%2e%2e/%2e%2e/etc/passwd", 400),
            ("PUT", "/remote.php/dav/files/alice/%2e%2e%2f%2e%2e%2fescape", 400),
            ("PUT", "/remote.php/dav/files/alice/..%2Fbob%2Fx", 400),
            ("PUT", "/remote.php/dav/files/alice/sub%2Fname", 400),
            ("MKCOL", "/remote.php/dav/files/alice/a%00b", 400),
            ("PROPFIND", "/remote.php/dav/files/alice/%ff", 400),
            ("GET", "/remote.php/webdav/../dav/files/bob/x", 400),
            ("PUT", "/remote.php/dav/files/alice/./x", 400),
            ("PUT", "/remote.php/dav/files/bob/x", 403),
            ("PROPFIND", "/remote.php/dav/files/bob/", 403),
            ("PUT", "/remote.php/dav/files/nobody/x", 404),
            ("PUT", "/remote.php/dav/files/%2e%2e/alice/files/x", 404),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                reply = self.request(method, path, body=b"payload" if method == "PUT" else None,
                                     headers={"Depth": "0"})
                self.assertEqual(reply.status, status)
        self.assertEqual(self.data_tree(), before)

    def test_destinations_outside_the_users_tree_are_refused(self):
        self.put("/src", b"s")
        before = self.data_tree()
        cases = [
            ("/remote.php/dav/files/bob/x", 403),
            ("/remote.php/dav/files/alice/../bob/x", 400),
            ("http://127.0.0.1:1/remote.php/dav/files/alice/%2e%2e/x", 400),
            ("/remote.php/dav/files/alice/a%2F..%2F..%2Fx", 400),
            ("/etc/passwd", 502),
            ("file:///etc/passwd", 400),
        ]
        for method in ("MOVE", "COPY"):
            for destination, status in cases:
                with self.subTest(method=method, destination=destination):
                    self.assertEqual(self.dav(method, "/src", headers={"Destination": destination}).status, status)
        self.assertEqual(self.data_tree(), before)
        self.assertEqual(self.dav("GET", "/src").body, b"s")

    def test_symlinks_leading_out_are_neither_listed_nor_followed(self):
        outside = tempfile.mkdtemp(prefix="brelmont-outside-")
        self.addCleanup(shutil.rmtree, outside)
        with open(os.path.join(outside, "secret"), "wb") as f:
            f.write(b"secret")
        os.symlink(outside, os.path.join(self.server.data_dir, "alice", "files", "link"))
        self.put("/visible", b"v")

        listing = self.propfind("/", depth="1")
        self.assertEqual(sorted(listing.hrefs), [FILES + "/", FILES + "/visible"])
        cases = [
            ("GET", "/link/secret"),
            ("PUT", "/link/new"),
            ("DELETE", "/link/secret"),
            ("DELETE", "/link"),
            ("MKCOL", "/link/dir"),
            ("PROPFIND", "/link"),
        ]
        for method, path in cases:
            with self.subTest(method=method, path=path):
                reply = self.dav(method, path, b"x" if method == "PUT" else None, {"Depth": "0"})
                self.assertIn(reply.status, (403, 404))
                self.assertNotIn(b"secret", reply.body)
        moved = self.dav("MOVE", "/visible", headers={"Destination": FILES + "/link/stolen"})
        self.assertIn(moved.status, (403, 409))
        self.assertEqual(sorted(os.listdir(outside)), ["secret"])


class MalformedRequestTests(ServerTestCase):
    def test_malformed_xml_is_a_bad_request(self):
        self.put("/f", b"x")
        bomb = (b'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>'
                b'<d:propfind xmlns:d="DAV:"><d:prop><d:getetag>&b;</d:getetag></d:prop></d:propfind>')
        cases = [
            ("PROPFIND", b"<d:propfind xmlns:d='DAV:'><d:prop>"),
            ("PROPFIND", b"<notpropfind/>"),
            ("PROPFIND", b'<D:propfind xmlns:D="DAV:"><D:prop><bar:foo xmlns:bar=""/></D:prop></D:propfind>'),
            ("PROPFIND", b"\xff\xfe garbage"),
            ("PROPFIND", bomb),
            ("PROPPATCH", b"<d:propertyupdate xmlns:d='DAV:'><d:set>"),
            ("PROPPATCH", b"<d:propertyupdate xmlns:d='DAV:'/>"),
            ("LOCK", b"<d:lockinfo xmlns:d='DAV:'><d:lockscope>"),
            ("LOCK", b"<d:lockinfo xmlns:d='DAV:'><d:lockscope><d:exclusive/></d:lockscope></d:lockinfo>"),
        ]
        for method, body in cases:
            with self.subTest(method=method, body=body[:40]):
                reply = self.dav(method, "/f", body, {"Depth": "0"})
                self.assertEqual(reply.status, 400)
                error = reply.xml()
                self.assertEqual(error.tag, "{DAV:}error")
        # the server is still fine afterwards
        self.assertEqual(self.propfind("/f", depth="0").hrefs, [FILES + "/f"])

    def test_internal_errors_answer_500_and_the_server_keeps_serving(self):
        webdav = self.server.app.webdav
        original = webdav.methods["GET"]

        def broken(req, target):
            raise RuntimeError("simulated bug")

        webdav.methods["GET"] = broken
        self.addCleanup(webdav.methods.__setitem__, "GET", original)
        with self.assertLogs("brelmont.app", level="ERROR"):
            reply = self.dav("GET", "/anything")
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.xml().tag, "{DAV:}error")
        webdav.methods["GET"] = original
        self.assertEqual(self.dav("PROPFIND", "/", propfind_body([]), {"Depth": "0"}).status, 207)
