import struct
import zlib

from .support import ServerTestCase


def png_size(body):
    """(width, height) of a PNG, after checking its signature and chunk checksums."""
    assert body[:8] == b"\x89PNG\r\n\x1a\n", body[:8]
    pos, size = 8, None
    while pos < len(body):
        length = struct.unpack(">I", body[pos:pos + 4])[0]
        kind = body[pos + 4:pos + 8]
        data = body[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", body[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + data) & 0xFFFFFFFF == crc, kind
        if kind == b"IHDR":
            size = struct.unpack(">II", data[:8])
        pos += 12 + length
    return size


class StatusPlacementTests(ServerTestCase):
    def test_default_answers_only_at_the_root(self):
        self.assertEqual(self.request("GET", "/status.php", user=None).json()["installed"], True)
        self.assertEqual(self.request("GET", "/brelmont/status.php", user=None).status, 404)

    def test_sub_folder_only(self):
        self.control("POST", "config", {"status_paths": ["/brelmont/status.php"]})
        self.assertEqual(self.request("GET", "/status.php", user=None).status, 404)
        reply = self.request("GET", "/brelmont/status.php", user=None)
        self.assertEqual(reply.status, 200)
        self.assertIn("versionstring", reply.json())

    def test_redirects(self):
        for code in (301, 302, 308):
            with self.subTest(code=code):
                self.control("POST", "config", {"status_redirects": {
                    "/status.php": {"status": code, "location": "/moved/status.php"}}})
                reply = self.request("GET", "/status.php", user=None)
                self.assertEqual(reply.status, code)
                self.assertEqual(reply.header("Location"), "/moved/status.php")

    def test_reset_restores_the_placement(self):
        self.control("POST", "config", {"status_paths": []})
        self.assertEqual(self.request("GET", "/status.php", user=None).status, 404)
        self.control("POST", "reset")
        self.assertEqual(self.request("GET", "/status.php", user=None).status, 200)


class AvatarTests(ServerTestCase):
    def test_both_url_forms_give_a_png_of_the_size(self):
        for path, size in (("/index.php/avatar/alice/64", 64), ("/remote.php/dav/avatars/bob/32.png", 32)):
            with self.subTest(path=path):
                reply = self.request("GET", path)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.header("Content-Type"), "image/png")
                self.assertEqual(png_size(reply.body), (size, size))

    def test_unknown_user_and_encoded_segment(self):
        self.assertEqual(self.request("GET", "/index.php/avatar/carol/64").status, 404)
        # a slash inside a user id arrives encoded and stays part of that one segment
        self.control("POST", "config", {"users": {"a/b": "pw"}})
        self.assertEqual(self.request("GET", "/index.php/avatar/a%2Fb/16").status, 200)
        self.assertEqual(self.request("GET", "/index.php/avatar/a/b/16").status, 404)

    def test_a_user_without_a_picture(self):
        self.control("POST", "config", {"users": {"alice": {"password": "secret", "avatar": False}}})
        for path in ("/index.php/avatar/alice/64", "/remote.php/dav/avatars/alice/64.png"):
            with self.subTest(path=path):
                self.assertEqual(self.request("GET", path).status, 404)
        self.assertEqual(self.request("GET", "/index.php/avatar/bob/64").status, 200)

    def test_needs_credentials(self):
        self.assertEqual(self.request("GET", "/index.php/avatar/alice/64", user=None).status, 401)

    def test_the_picture_holds_the_capital_of_the_name(self):


        def white_columns(body, size):
            # the IDAT rows of the opaque RGB picture, each after its filter byte
            data, pos = b"", 8
            while pos < len(body):
                length = int.from_bytes(body[pos:pos + 4], "big")
                if body[pos + 4:pos + 8] == b"IDAT":
                    data += body[pos + 8:pos + 8 + length]
                pos += 12 + length
            raw = zlib.decompress(data)
            stride = 1 + 3 * size
            rows = [raw[y * stride + 1:(y + 1) * stride] for y in range(size)]
            return {(x, y) for y, row in enumerate(rows) for x in range(size) if row[3 * x:3 * x + 3] == b"\xff\xff\xff"}

        self.control("POST", "config", {"users": {"alice": {"password": "secret", "displayname": "  (zoe) Smith"},
                                                  "bob": "pw", "carl": {"password": "pw", "displayname": "\u00e9mile"}}})
        zoe = white_columns(self.request("GET", "/index.php/avatar/alice/70").body, 70)
        bob = white_columns(self.request("GET", "/index.php/avatar/bob/70").body, 70)
        self.assertTrue(zoe and bob)
        self.assertNotEqual(zoe, bob)
        # drawn in the middle, in the picture's own colour around it
        self.assertTrue(all(15 <= x < 55 and 15 <= y < 55 for x, y in zoe | bob))
        # the user id's capital where the name's first letter has no glyph here: the same picture as another "C"
        self.control("POST", "config", {"users": {"cara": "pw"}})
        self.assertEqual(white_columns(self.request("GET", "/index.php/avatar/carl/70").body, 70),
                         white_columns(self.request("GET", "/index.php/avatar/cara/70").body, 70))


class CannedOcsTests(ServerTestCase):
    PATH = "/ocs/v2.php/apps/testing/canned/"

    def test_canned_body_status_and_etag(self):
        self.control("POST", "config", {"ocs_canned": {"x": {
            "status": 200, "etag": '"e1"', "body": {"ocs": {"meta": {"statuscode": 200}, "data": []}}}}})
        reply = self.request("GET", self.PATH + "x")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("ETag"), '"e1"')
        self.assertIn(b'"statuscode":200', reply.body)
        again = self.request("GET", self.PATH + "x", headers={"If-None-Match": '"e1"'})
        self.assertEqual((again.status, again.body, again.header("ETag")), (304, b"", '"e1"'))
        other = self.request("GET", self.PATH + "x", headers={"If-None-Match": '"old"'})
        self.assertEqual(other.status, 200)

    def test_pretty_and_raw_bodies(self):
        self.control("POST", "config", {"ocs_canned": {
            "p": {"body": {"ocs": {"meta": {"statuscode": 100}}}, "pretty": True},
            "r": {"status": 500, "body": "<html>boom</html>", "content_type": "text/html"}}})
        pretty = self.request("GET", self.PATH + "p")
        self.assertIn(b'"statuscode": 100', pretty.body)
        raw = self.request("GET", self.PATH + "r")
        self.assertEqual((raw.status, raw.body, raw.header("Content-Type")), (500, b"<html>boom</html>", "text/html"))

    def test_echo_without_entry(self):
        reply = self.request("POST", self.PATH + "echo?format=json&a=1", body="k=v",
                             headers={"Content-Type": "application/x-www-form-urlencoded"})
        data = reply.json()["ocs"]["data"]
        self.assertEqual((data["method"], data["query"], data["body"]), ("POST", "format=json&a=1", "k=v"))
        self.assertEqual(data["content_type"], "application/x-www-form-urlencoded")
