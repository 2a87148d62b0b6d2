import base64
import socket

from .support import FILES, ServerTestCase, basic


class AuthTests(ServerTestCase):
    def test_authentication(self):
        cases = [
            ("missing", None, 401),
            ("wrong password", basic("alice", "nope"), 401),
            ("unknown user", basic("mallory", "secret"), 401),
            ("other user's password", basic("alice", "pw"), 401),
            ("no colon", "Basic " + base64.b64encode(b"alice").decode(), 401),
            ("not base64", "Basic !!!", 401),
            ("other scheme", "Bearer secret", 401),
            ("valid", basic("alice", "secret"), 207),
        ]
        for name, header, status in cases:
            with self.subTest(case=name):
                headers = {"Depth": "0"}
                if header:
                    headers["Authorization"] = header
                reply = self.request("PROPFIND", FILES + "/", headers=headers, user=None)
                self.assertEqual(reply.status, status)
                if status == 401:
                    self.assertEqual(reply.header("WWW-Authenticate"), 'Basic realm="Brelmont"')
                    error = reply.xml()
                    self.assertEqual(error.tag, "{DAV:}error")
                    self.assertTrue(error.find("{http://sabredav.org/ns}exception").text)
                    self.assertTrue(error.find("{http://sabredav.org/ns}message").text)

    def test_unauthenticated_probes(self):
        self.assertEqual(self.request("GET", "/index.php/204", user=None).status, 204)
        root = self.request("GET", "/", user=None)
        self.assertEqual((root.status, root.header("WWW-Authenticate")), (401, 'Basic realm="Brelmont"'))
        self.assertEqual(self.request("GET", "/").status, 200)


class StatusAndOcsTests(ServerTestCase):
    def test_status_php(self):
        reply = self.request("GET", "/status.php", user=None)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.json(), {
            "installed": True, "maintenance": False, "needsDbUpgrade": False, "version": "34.0.4.1",
            "versionstring": "34.0.4", "edition": "", "productname": "Brelmont", "extendedSupport": False})

    def test_maintenance_mode(self):
        self.control("POST", "config", {"maintenance": True})
        self.assertTrue(self.request("GET", "/status.php", user=None).json()["maintenance"])
        reply = self.dav("PROPFIND", "/", headers={"Depth": "0"})
        self.assertEqual(reply.status, 503)
        self.assertIn(b"ServiceUnavailable", reply.body)

    def test_ocs_envelopes(self):
        cases = [
            ("/ocs/v1.php/cloud/capabilities?format=json", 100),
            ("/ocs/v2.php/cloud/capabilities?format=json", 200),
            ("/ocs/v1.php/cloud/user?format=json", 100),
            ("/ocs/v2.php/cloud/user?format=json", 200),
        ]
        for path, code in cases:
            with self.subTest(path=path):
                reply = self.request("GET", path, headers={"OCS-APIREQUEST": "true"})
                self.assertEqual(reply.status, 200)
                self.assertIn('"statuscode":%d' % code, reply.text)
                self.assertEqual(reply.json()["ocs"]["meta"]["status"], "ok")
        user = self.request("GET", "/ocs/v1.php/cloud/user?format=json").json()["ocs"]["data"]
        self.assertEqual((user["id"], user["display-name"], user["quota"]["quota"]), ("alice", "Alice", -3))
        self.assertIn("email", user)
        self.assertEqual(self.request("GET", "/ocs/v1.php/cloud/capabilities?format=json", user=None).status, 401)
        caps = self.request("GET", "/ocs/v1.php/cloud/capabilities?format=json").json()
        data = caps["ocs"]["data"]
        self.assertEqual(data["version"]["major"], 34)
        expected = {("core", "webdav-root"): "remote.php/webdav", ("dav", "chunking"): "1.0",
                    ("files", "locking"): "1.0", ("files", "api-feature-lock-type"): "1.0",
                    ("checksums", "supportedTypes"): ["SHA1"], ("checksums", "preferredUploadType"): "SHA1"}
        for (area, key), value in expected.items():
            self.assertEqual(data["capabilities"][area][key], value)

    def test_ocs_xml_errors_and_auth(self):
        xml = self.request("GET", "/ocs/v1.php/cloud/user")
        self.assertTrue(xml.text.startswith('<?xml version="1.0"?>'))
        self.assertIn("<statuscode>100</statuscode>", xml.text)
        unknown = self.request("GET", "/ocs/v2.php/apps/nothing/here?format=json")
        self.assertEqual(unknown.status, 404)
        self.assertEqual(unknown.json()["ocs"]["meta"]["status"], "failure")
        denied = self.request("GET", "/ocs/v1.php/cloud/user?format=json", user="alice", password="bad")
        self.assertEqual((denied.status, denied.header("WWW-Authenticate")), (401, 'Basic realm="Brelmont"'))
        self.assertIn('"statuscode":997', denied.text)
        self.assertEqual(self.request("GET", "/nothing", user=None).status, 404)


class ConnectionTests(ServerTestCase):
    def test_keep_alive_across_errors(self):
        conn = self.connection()
        self.addCleanup(conn.close)
        auth = {"Authorization": basic("alice", "secret")}
        steps = [
            ("PUT", FILES + "/f", b"abc", {}, 401),
            ("PUT", FILES + "/f", b"abc", auth, 201),
            ("GET", FILES + "/missing", None, auth, 404),
            ("PROPFIND", FILES + "/f", b"<broken", dict(auth, Depth="0"), 400),
            ("GET", FILES + "/f", None, auth, 200),
            ("HEAD", FILES + "/f", None, auth, 200),
            ("GET", "/status.php", None, {}, 200),
        ]
        first_socket = None
        for method, path, body, headers, status in steps:
            with self.subTest(method=method, path=path):
                conn.request(method, path, body=body, headers=headers)
                resp = conn.getresponse()
                resp.read()
                self.assertEqual(resp.status, status)
                first_socket = first_socket or conn.sock
                self.assertIs(conn.sock, first_socket)

    def test_expect_100_continue(self):
        sock = socket.create_connection((self.host, self.port), timeout=10)
        self.addCleanup(sock.close)
        sock.sendall(("PUT %s/expect.txt HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: 5\r\n"
                      "Expect: 100-continue\r\n\r\n" % (FILES, basic("alice", "secret"))).encode())
        interim = b""
        while not interim.endswith(b"\r\n\r\n"):
            interim += sock.recv(1)
        self.assertTrue(interim.startswith(b"HTTP/1.1 100"))
        sock.sendall(b"hello")
        final = b""
        while b"\r\n\r\n" not in final:
            final += sock.recv(1024)
        self.assertTrue(final.startswith(b"HTTP/1.1 201"))
        self.assertEqual(self.dav("GET", "/expect.txt").body, b"hello")

    def test_propfind_body_as_sent_by_the_listing_job(self):
        body = ('<?xml version="1.0" ?>\n<d:propfind xmlns:d="DAV:" xmlns:kq="http://kq.brelmont.org/ns">\n'
                '  <d:prop>\n    <d:getetag />\n    <kq:fileid />\n    <size xmlns="http://kq.brelmont.org/ns" />\n'
                '  </d:prop>\n</d:propfind>\n')
        self.put("/f", b"12")
        reply = self.dav("PROPFIND", "/", body, {"Depth": "1", "Content-Type": "text/xml; charset=utf-8"})
        self.assertEqual(reply.status, 207)
        self.assertNotIn(b"404 Not Found", reply.body)
        self.assertEqual(len(reply.xml().findall("{DAV:}response")), 2)
