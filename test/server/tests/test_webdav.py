import email.utils
import hashlib
import os
import socket
import urllib.parse
import zlib

from .support import BM, DAV, FILES, KQ, Multistatus, ServerTestCase, basic, wait_until


def checksums_of(content):
    return "SHA1:%s MD5:%s ADLER32:%x" % (hashlib.sha1(content).hexdigest(),
                                          hashlib.md5(content).hexdigest(), zlib.adler32(content))


class PropfindTests(ServerTestCase):
    def test_file_properties_after_put(self):
        content = b"hello world\n"
        self.mkcol("/Docs")
        put = self.put("/Docs/a%20b.txt", content, {"X-KQ-MTime": "1700000000"})
        self.assertEqual(put.status, 201)
        self.assertEqual(put.header("X-KQ-MTime"), "accepted")

        ms = self.propfind("/Docs/a%20b.txt")
        self.assertEqual(ms.hrefs, [FILES + "/Docs/a%20b.txt"])
        fileid = ms.value(KQ + "fileid")
        self.assertRegex(fileid, r"^\d+$")
        expected = {
            DAV + "getlastmodified": "Tue, 14 Nov 2023 22:13:20 GMT",
            DAV + "getcontentlength": "12",
            DAV + "getetag": put.header("ETag"),
            DAV + "getcontenttype": "text/plain",
            KQ + "size": "12",
            KQ + "id": "%08d" % int(fileid) + "ocinstance",
            KQ + "permissions": "RGDNVW",
            KQ + "downloadURL": "",
            KQ + "dDC": "",
            KQ + "share-types": "",
            BM + "is-encrypted": "0",
            BM + "is-mount-root": "false",
            BM + "share-attributes": "[]",
            BM + "lock": "0",
        }
        for name, value in expected.items():
            with self.subTest(prop=name):
                self.assertEqual(ms.value(name), value)
        self.assertEqual(put.header("KQ-FileID"), ms.value(KQ + "id"))
        self.assertEqual(put.header("KQ-ETag"), put.header("ETag"))
        self.assertRegex(put.header("ETag"), r'^"[^"]+"$')
        self.assertEqual(len(ms.props()[DAV + "resourcetype"][1]), 0)
        checksum_el = ms.props()[KQ + "checksums"][1].find(KQ + "checksum")
        self.assertEqual(checksum_el.text, checksums_of(content))
        self.assertTrue(ms.value(KQ + "privatelink").endswith("/index.php/f/" + fileid))
        # properties a file does not have, or that only exist when set, are reported as 404
        for name in (DAV + "quota-used-bytes", DAV + "quota-available-bytes", KQ + "data-fingerprint",
                     BM + "metadata-files-live-photo", BM + "lock-owner", BM + "lock-owner-displayname",
                     BM + "lock-owner-type", BM + "lock-time", BM + "lock-timeout", BM + "lock-token"):
            with self.subTest(prop=name):
                self.assertEqual(ms.status_of(name), 404)

    def test_folder_properties_and_sizes(self):
        self.make_tree("/Docs/", "/Docs/sub/")
        self.put("/Docs/a", b"abc")
        self.put("/Docs/sub/b", b"12345")
        ms = self.propfind("/Docs")
        self.assertEqual(ms.hrefs, [FILES + "/Docs/"])
        self.assertIsNotNone(ms.props()[DAV + "resourcetype"][1].find(DAV + "collection"))
        self.assertEqual(ms.value(KQ + "size"), "8")
        self.assertEqual(ms.value(DAV + "quota-used-bytes"), "8")
        self.assertEqual(ms.value(DAV + "quota-available-bytes"), "-3")
        self.assertEqual(ms.value(KQ + "permissions"), "RGDNVCK")
        self.assertEqual(ms.status_of(DAV + "getcontentlength"), 404)
        self.assertEqual(ms.status_of(KQ + "checksums"), 404)
        self.assertEqual(ms.status_of(KQ + "data-fingerprint"), 404)

        root = self.propfind("/")
        self.assertEqual(root.hrefs, [FILES + "/"])
        self.assertEqual(root.value(KQ + "data-fingerprint"), "")
        self.assertEqual(root.value(KQ + "size"), "8")
        self.control("POST", "config", {"data_fingerprint": "fp-1", "permissions": {"alice": {"/Docs": "RGD"}}})
        self.assertEqual(self.propfind("/").value(KQ + "data-fingerprint"), "fp-1")
        self.assertEqual(self.propfind("/Docs").value(KQ + "permissions"), "RGD")

    def test_depth_one_listing_encodes_names(self):
        names = ["sp ace", "\u00fcmlaut", "per%cent", "a+b", "hash#tag", "semi;colon"]
        self.mkcol("/L")
        for name in names:
            self.put("/L/" + urllib.parse.quote(name), name.encode())
        self.mkcol("/L/dir")
        body = ('<?xml version="1.0" ?>\n<d:propfind xmlns:d="DAV:"><d:prop><d:getetag/>'
                '<x:nope xmlns:x="urn:x"/></d:prop></d:propfind>')
        reply = self.dav("PROPFIND", "/L/", body, {"Depth": "1"})
        self.assertEqual(reply.status, 207)
        self.assertEqual(reply.header("Content-Type"), "application/xml; charset=utf-8")
        ms = Multistatus(reply)
        self.assertEqual(ms.hrefs[0], FILES + "/L/")
        listed = {urllib.parse.unquote(h[len(FILES + "/L/"):]) for h in ms.hrefs[1:]}
        self.assertEqual(listed, set(names) | {"dir/"})
        for href, props in ms.responses:
            self.assertTrue(urllib.parse.unquote(href).startswith(FILES + "/L/"))
            self.assertNotIn("#", href)
            self.assertEqual(props["{urn:x}nope"][0], 404)
            self.assertEqual(props[DAV + "getetag"][0], 200)

    def test_empty_body_is_allprop_and_alias_serves_the_same_tree(self):
        self.put("/f.txt", b"x")
        reply = self.request("PROPFIND", "/remote.php/webdav/f.txt", headers={"Depth": "0"})
        self.assertEqual(reply.status, 207)
        ms = Multistatus(reply)
        self.assertEqual(ms.hrefs, ["/remote.php/webdav/f.txt"])
        self.assertEqual(ms.value(DAV + "getetag"), self.etag("/f.txt"))
        self.assertEqual(ms.value(DAV + "getcontentlength"), "1")


class EtagPropagationTests(ServerTestCase):
    WATCHED = ["/", "/A", "/A/B", "/A/B/f", "/C", "/D"]

    def snapshot(self):
        etags = {path: self.etag(path) for path in self.WATCHED}
        return {path: etag for path, etag in etags.items() if etag is not None}

    def test_changes_renew_the_etags_of_all_folders_above(self):
        proppatch = ('<?xml version="1.0" ?><d:propertyupdate xmlns:d="DAV:"><d:set><d:prop>'
                     '<x:color xmlns:x="urn:x">red</x:color></d:prop></d:set></d:propertyupdate>')
        cases = [
            ("PUT new", lambda: self.put("/A/B/new", b"x"), {"/", "/A", "/A/B"}),
            ("PUT overwrite", lambda: self.put("/A/B/f", b"other"), {"/", "/A", "/A/B", "/A/B/f"}),
            ("MKCOL", lambda: self.mkcol("/A/B/sub"), {"/", "/A", "/A/B"}),
            ("DELETE", lambda: self.dav("DELETE", "/A/B/f"), {"/", "/A", "/A/B"}),
            ("MOVE", lambda: self.dav("MOVE", "/A/B/f", headers={"Destination": FILES + "/C/f"}),
             {"/", "/A", "/A/B", "/C"}),
            ("COPY", lambda: self.dav("COPY", "/A/B/f", headers={"Destination": FILES + "/C/f"}), {"/", "/C"}),
            ("PROPPATCH", lambda: self.dav("PROPPATCH", "/A/B/f", proppatch), set()),
        ]
        for name, operation, expected in cases:
            with self.subTest(operation=name):
                self.control("POST", "reset")
                self.make_tree("/A/", "/A/B/", "/A/B/f", "/C/", "/D/")
                before = self.snapshot()
                self.assertLess(operation().status, 300)
                after = self.snapshot()
                changed = {p for p in before if p in after and before[p] != after[p]}
                self.assertEqual(changed, expected)

    def test_move_keeps_ids_and_etags_copy_makes_new_ids(self):
        self.make_tree("/A/", "/A/sub/", "/A/sub/f")
        ids = {p: self.propfind(p, [KQ + "fileid"]).value(KQ + "fileid") for p in ("/A", "/A/sub", "/A/sub/f")}
        file_etag = self.etag("/A/sub/f")
        reply = self.dav("MOVE", "/A", headers={"Destination": FILES + "/Moved"})
        self.assertEqual(reply.status, 201)
        self.assertEqual(reply.header("KQ-FileID"), "%08docinstance" % int(ids["/A"]))
        for old, new in (("/A", "/Moved"), ("/A/sub", "/Moved/sub"), ("/A/sub/f", "/Moved/sub/f")):
            self.assertEqual(self.propfind(new, [KQ + "fileid"]).value(KQ + "fileid"), ids[old])
        self.assertEqual(self.etag("/Moved/sub/f"), file_etag)
        self.propfind("/A", [DAV + "getetag"], expect=404)

        reply = self.dav("COPY", "/Moved", headers={"Destination": FILES + "/Copy"})
        self.assertEqual(reply.status, 201)
        copied = self.propfind("/Copy/sub/f", [KQ + "fileid"]).value(KQ + "fileid")
        self.assertNotIn(copied, ids.values())
        self.assertEqual(self.dav("GET", "/Copy/sub/f").body, b"/A/sub/f")
        self.assertEqual(self.dav("GET", "/Moved/sub/f").body, b"/A/sub/f")

    def test_changes_made_directly_in_the_data_folder_are_picked_up(self):
        self.make_tree("/A/", "/A/f")
        root_etag, file_etag = self.etag("/"), self.etag("/A/f")
        files = os.path.join(self.server.data_dir, "alice", "files", "A")
        with open(os.path.join(files, "f"), "wb") as f:
            f.write(b"changed on the server side")
        with open(os.path.join(files, "g"), "wb") as f:
            f.write(b"new")
        self.assertNotEqual(self.etag("/A/f"), file_etag)
        self.assertNotEqual(self.etag("/"), root_etag)
        self.assertEqual(self.dav("GET", "/A/g").body, b"new")
        listing = self.propfind("/A", [KQ + "fileid"], depth="1")
        self.assertEqual(len(listing.hrefs), 3)


class TransferTests(ServerTestCase):
    def test_get_and_head_headers(self):
        content = bytes(range(256)) * 4
        put = self.put("/data.bin", content)
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                reply = self.dav(method, "/data.bin")
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.body, content if method == "GET" else b"")
                self.assertEqual(reply.header("Content-Length"), str(len(content)))
                self.assertEqual(reply.header("ETag"), put.header("ETag"))
                self.assertEqual(reply.header("KQ-ETag"), put.header("ETag"))
                self.assertEqual(reply.header("KQ-FileID"), put.header("KQ-FileID"))
                self.assertEqual(reply.header("KQ-Checksum"), "SHA1:" + hashlib.sha1(content).hexdigest())
                self.assertIsNotNone(email.utils.parsedate_to_datetime(reply.header("Last-Modified")))

    def test_uploaded_checksum_is_kept_and_preferred(self):
        self.put("/c.txt", b"abc", {"KQ-Checksum": "SHA256:feed"})
        self.assertEqual(self.dav("GET", "/c.txt").header("KQ-Checksum"), "SHA256:feed")
        checksums = self.propfind("/c.txt", [KQ + "checksums"]).props()[KQ + "checksums"][1]
        self.assertEqual(checksums.find(KQ + "checksum").text, "SHA256:feed " + checksums_of(b"abc"))
        recalculated = self.dav("PATCH", "/c.txt", headers={"X-Recalculate-Hash": "SHA256"})
        self.assertEqual(recalculated.status, 200)
        self.assertEqual(recalculated.header("KQ-Checksum"), "SHA256:" + hashlib.sha256(b"abc").hexdigest())
        # new content without a checksum drops the stored one
        self.put("/c.txt", b"abcd")
        self.assertEqual(self.dav("GET", "/c.txt").header("KQ-Checksum"),
                         "SHA1:" + hashlib.sha1(b"abcd").hexdigest())

    def test_range_requests(self):
        self.put("/r.txt", b"0123456789")
        cases = [
            ("bytes=2-5", 206, b"2345", "bytes 2-5/10"),
            ("bytes=7-", 206, b"789", "bytes 7-9/10"),
            ("bytes=-3", 206, b"789", "bytes 7-9/10"),
            ("bytes=8-100", 206, b"89", "bytes 8-9/10"),
            ("bytes=10-", 416, None, "bytes */10"),
            ("items=1-2", 200, b"0123456789", None),
        ]
        for header, status, body, content_range in cases:
            with self.subTest(range=header):
                reply = self.dav("GET", "/r.txt", headers={"Range": header})
                self.assertEqual(reply.status, status)
                self.assertEqual(reply.header("Content-Range"), content_range)
                if body is not None:
                    self.assertEqual(reply.body, body)
                    self.assertEqual(reply.header("Content-Length"), str(len(body)))

    def test_put_conditions(self):
        cases = [
            ("/p.txt", {"If-Match": "CURRENT"}, 204),
            ("/p.txt", {"If-Match": '"stale"'}, 412),
            ("/p.txt", {"If-Match": '"stale", CURRENT'}, 204),
            ("/p.txt", {"If-Match": "*"}, 204),
            ("/new.txt", {"If-Match": "*"}, 412),
            ("/p.txt", {"If-None-Match": "*"}, 412),
            ("/p.txt", {"If-None-Match": "CURRENT"}, 412),
            ("/new.txt", {"If-None-Match": "*"}, 201),
        ]
        for path, headers, status in cases:
            with self.subTest(path=path, headers=headers):
                self.control("POST", "reset")
                current = self.put("/p.txt", b"v1").header("ETag")
                headers = {k: v.replace("CURRENT", current) for k, v in headers.items()}
                self.assertEqual(self.put(path, b"v2", headers).status, status)
                self.assertEqual(self.dav("GET", "/p.txt").body, b"v1" if status == 412 or path != "/p.txt"
                                 else b"v2")
                self.assertEqual(self.dav("GET", "/new.txt").status, 200 if status == 201 else 404)

    def test_put_stores_atomically_when_the_upload_is_cut_off(self):
        self.put("/keep.txt", b"original")
        sock = socket.create_connection((self.host, self.port))
        sock.sendall(("PUT %s/keep.txt HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n"
                      "Content-Length: 100000\r\n\r\n" % (FILES, basic("alice", "secret"))).encode()
                     + b"partial" * 100)
        sock.close()
        wait_until(lambda: any(e["status"] == "aborted" for e in self.logged()), what="aborted upload")
        self.assertEqual(self.dav("GET", "/keep.txt").body, b"original")
        self.assertEqual(os.listdir(os.path.join(self.server.data_dir, "alice", "files")), ["keep.txt"])
        self.assertEqual(os.listdir(os.path.join(self.server.data_dir, ".brelmont", "tmp")), [])

    def test_chunked_upload_body(self):
        conn = self.connection()
        conn.putrequest("PUT", FILES + "/chunked.txt")
        conn.putheader("Authorization", basic("alice", "secret"))
        conn.putheader("Transfer-Encoding", "chunked")
        conn.endheaders()
        for part in (b"hello ", b"chunked ", b"world"):
            conn.send(b"%x\r\n%s\r\n" % (len(part), part))
        conn.send(b"0\r\n\r\n")
        self.assertEqual(conn.getresponse().status, 201)
        conn.close()
        self.assertEqual(self.dav("GET", "/chunked.txt").body, b"hello chunked world")


class StatusCodeTests(ServerTestCase):
    def test_error_statuses(self):
        self.make_tree("/Folder/", "/file")
        cases = [
            ("PUT", "/missing/f", None, {}, 409),
            ("PUT", "/Folder", b"x", {}, 405),
            ("PUT", "/", b"x", {}, 405),
            ("PUT", "/file/below", b"x", {}, 409),
            ("MKCOL", "/Folder", None, {}, 405),
            ("MKCOL", "/file", None, {}, 405),
            ("MKCOL", "/missing/x", None, {}, 409),
            ("MKCOL", "/withbody", b"<x/>", {}, 415),
            ("DELETE", "/missing", None, {}, 404),
            ("DELETE", "/", None, {}, 403),
            ("GET", "/missing", None, {}, 404),
            ("PROPFIND", "/missing", None, {"Depth": "0"}, 404),
            ("PROPFIND", "/", None, {"Depth": "2"}, 400),
            ("MOVE", "/missing", None, {"Destination": FILES + "/x"}, 404),
            ("MOVE", "/file", None, {"Destination": FILES + "/missing/x"}, 409),
            ("MOVE", "/file", None, {"Destination": FILES + "/file"}, 403),
            ("MOVE", "/Folder", None, {"Destination": FILES + "/Folder/inner"}, 409),
            ("MOVE", "/file", None, {}, 400),
            ("COPY", "/file", None, {"Destination": FILES + "/x", "Overwrite": "maybe"}, 400),
            ("BREW", "/file", None, {}, 501),
        ]
        for method, path, body, headers, status in cases:
            with self.subTest(method=method, path=path):
                reply = self.dav(method, path, body, headers)
                self.assertEqual(reply.status, status, reply.body[:300])
                if status >= 400:
                    error = reply.xml()
                    self.assertEqual(error.tag, "{DAV:}error")
                    self.assertTrue(error.find("{http://sabredav.org/ns}message").text)
        self.assertEqual(self.dav("GET", "/file").body, b"/file")

    def test_mkcol_and_recursive_delete(self):
        reply = self.mkcol("/New")
        self.assertEqual(reply.status, 201)
        self.assertRegex(reply.header("KQ-FileId"), r"^\d{8}ocinstance$")
        self.make_tree("/New/sub/", "/New/sub/f")
        self.assertEqual(self.dav("DELETE", "/New").status, 204)
        for path in ("/New", "/New/sub", "/New/sub/f"):
            self.assertEqual(self.dav("GET", path).status, 404)
        self.assertFalse(os.path.exists(os.path.join(self.server.data_dir, "alice", "files", "New")))

    def test_delete_conditions_on_a_folder(self):
        # A folder's ETag changes with anything below it: a DELETE conditioned on an older one removes nothing.
        cases = [
            ("put inside", '"stale"', 412),
            ("put deeper", '"stale"', 412),
            ("nothing changed", "CURRENT", 204),
            ("put inside", "CURRENT", 204),
            ("nothing changed", "*", 204),
        ]
        for change, if_match, status in cases:
            with self.subTest(change=change, if_match=if_match):
                self.control("POST", "reset")
                self.make_tree("/Gone/", "/Gone/sub/")
                self.put("/Gone/sub/old.txt", b"old")
                before = self.propfind("/Gone").value(DAV + "getetag")
                if change == "put inside":
                    self.put("/Gone/new.txt", b"new")
                elif change == "put deeper":
                    self.put("/Gone/sub/old.txt", b"changed")
                current = self.propfind("/Gone").value(DAV + "getetag")
                self.assertEqual(current == before, change == "nothing changed")
                header = if_match.replace("CURRENT", current).replace('"stale"', before)
                self.assertEqual(self.dav("DELETE", "/Gone", headers={"If-Match": header}).status, status)
                self.assertEqual(self.dav("GET", "/Gone/sub/old.txt").status, 404 if status == 204 else 200)

    def test_move_and_copy_overwrite(self):
        cases = [
            # method, Overwrite header, destination exists, status, source remains
            ("MOVE", None, False, 201, False),
            ("MOVE", "F", True, 412, True),
            ("MOVE", "T", True, 204, False),
            ("MOVE", None, True, 204, False),
            ("COPY", "F", True, 412, True),
            ("COPY", "T", True, 204, True),
            ("COPY", None, False, 201, True),
        ]
        for method, overwrite, exists, status, source_remains in cases:
            with self.subTest(method=method, overwrite=overwrite, exists=exists):
                self.control("POST", "reset")
                self.put("/src", b"source")
                if exists:
                    self.put("/dst", b"target")
                headers = {"Destination": FILES + "/dst"}
                if overwrite:
                    headers["Overwrite"] = overwrite
                self.assertEqual(self.dav(method, "/src", headers=headers).status, status)
                self.assertEqual(self.dav("GET", "/src").status == 200, source_remains)
                self.assertEqual(self.dav("GET", "/dst").body, b"target" if status == 412 else b"source")

    def test_destination_forms(self):
        forms = [
            "http://%s:%d%s/Target%%20A" % ("127.0.0.1", self.port, FILES),
            FILES + "/Target%20A",
            "/remote.php/webdav/Target%20A",
        ]
        for destination in forms:
            with self.subTest(destination=destination):
                self.control("POST", "reset")
                self.put("/src", b"s")
                self.assertEqual(self.dav("MOVE", "/src", headers={"Destination": destination}).status, 201)
                self.assertEqual(self.dav("GET", "/Target%20A").body, b"s")

    def test_quota(self):
        self.control("POST", "config", {"quota": {"alice": 10}})
        self.assertEqual(self.put("/a", b"12345678").status, 201)
        self.assertEqual(self.propfind("/", [DAV + "quota-available-bytes"]).value(DAV + "quota-available-bytes"),
                         "2")
        self.assertEqual(self.put("/b", b"12345").status, 507)
        self.assertEqual(self.dav("GET", "/b").status, 404)
        self.assertEqual(self.put("/a", b"123456789").status, 204)
        self.assertEqual(self.dav("COPY", "/a", headers={"Destination": FILES + "/c"}).status, 507)
        user = self.request("GET", "/ocs/v1.php/cloud/user?format=json").json()["ocs"]["data"]
        self.assertEqual(user["quota"]["quota"], 10)
        self.assertEqual(user["quota"]["used"], 9)


class ProppatchTests(ServerTestCase):
    def proppatch(self, path, inner):
        body = ('<?xml version="1.0" ?>\n<d:propertyupdate xmlns:d="DAV:" xmlns:x="urn:x">%s'
                '</d:propertyupdate>' % inner)
        return self.dav("PROPPATCH", path, body)

    def test_dead_properties_are_stored_and_follow_moves(self):
        self.put("/f", b"x")
        reply = self.proppatch("/f", '<d:set><d:prop><x:color>red</x:color>'
                                     '<x:shape><x:circle r="2">round</x:circle></x:shape>'
                                     '<plain xmlns="">v</plain></d:prop></d:set>')
        self.assertEqual(reply.status, 207)
        self.assertIn("HTTP/1.1 200 OK", reply.text)
        self.dav("MOVE", "/f", headers={"Destination": FILES + "/g"})
        ms = self.propfind("/g", ["{urn:x}color", "{urn:x}shape", "plain", "{urn:x}unset"])
        self.assertEqual(ms.value("{urn:x}color"), "red")
        circle = ms.props()["{urn:x}shape"][1].find("{urn:x}circle")
        self.assertEqual((circle.text, circle.get("r")), ("round", "2"))
        self.assertEqual(ms.value("plain"), "v")
        self.assertEqual(ms.status_of("{urn:x}unset"), 404)
        live_photo = BM + "metadata-files-live-photo"
        self.assertEqual(self.propfind("/g", [live_photo]).status_of(live_photo), 404)
        self.assertEqual(self.dav("PROPPATCH", "/g", '<d:propertyupdate xmlns:d="DAV:"><d:set><d:prop>'
                                  '<metadata-files-live-photo xmlns="http://bm.brelmont.org/ns">42'
                                  '</metadata-files-live-photo></d:prop></d:set></d:propertyupdate>').status, 207)
        self.assertEqual(self.propfind("/g", [live_photo]).value(live_photo), "42")

        self.assertEqual(self.proppatch("/g", "<d:remove><d:prop><x:color/></d:prop></d:remove>").status, 207)
        self.assertEqual(self.propfind("/g", ["{urn:x}color"]).status_of("{urn:x}color"), 404)

    def test_protected_property_fails_the_whole_update(self):
        self.put("/f", b"x")
        reply = self.proppatch("/f", "<d:set><d:prop><x:color>red</x:color><d:getetag>x</d:getetag>"
                                     "</d:prop></d:set>")
        self.assertEqual(reply.status, 207)
        ms = Multistatus(reply)
        self.assertEqual(ms.status_of("{urn:x}color"), 424)
        self.assertEqual(ms.status_of(DAV + "getetag"), 403)
        self.assertEqual(self.propfind("/f", ["{urn:x}color"]).status_of("{urn:x}color"), 404)
