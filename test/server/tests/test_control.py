import http.client
import os
import select
import socket
import time

from .support import FILES, ServerTestCase, basic, checksums_of, start_server, wait_until


def raw_get(host, port, path):
    sock = socket.create_connection((host, port), timeout=10)
    sock.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n\r\n"
                  % (path, basic("alice", "secret"))).encode())
    return sock


class FaultTests(ServerTestCase):
    def add_fault(self, **fields):
        reply = self.control("POST", "faults", fields)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()["id"]

    def test_status_fault_answers_instead_of_the_operation(self):
        self.add_fault(method="PUT", path=r"/f$", count=2, action="status", status=503,
                       body="<d:error xmlns:d='DAV:'/>", headers={"KQ-ErrorString": "busy"})
        for _ in range(2):
            reply = self.put("/f", b"x")
            self.assertEqual((reply.status, reply.header("KQ-ErrorString")), (503, "busy"))
            self.assertEqual(reply.body, b"<d:error xmlns:d='DAV:'/>")
            self.assertEqual(self.dav("GET", "/f").status, 404)
        self.assertEqual(self.put("/f", b"x").status, 201)
        self.assertEqual(self.control("GET", "faults").json(), [])

    def test_rule_matching(self):
        self.put("/my%20report.txt", b"r")
        self.put("/other.txt", b"o")
        self.add_fault(method="*", path="my report", count=-1, skip=1, action="status", status=500)
        self.add_fault(method="GET", path="other", action="status", status=502)
        cases = [
            ("HEAD", "/my%20report.txt", 200),   # skipped once
            ("GET", "/my%20report.txt", 500),
            ("PROPFIND", "/my%20report.txt", 500),
            ("GET", "/my%20report.txt", 500),    # count -1 keeps firing
            ("PROPFIND", "/other.txt", 207),     # method does not match
            ("GET", "/other.txt", 502),
            ("GET", "/other.txt", 200),          # count 1 used up
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.dav(method, path, headers={"Depth": "0"}).status, status)
        self.assertEqual(self.control("POST", "faults", {"action": "explode"}).status, 400)
        self.assertEqual(self.control("POST", "faults", {"path": "("}).status, 400)

    def test_drop_closes_without_answer(self):
        self.add_fault(method="PUT", path="/f", action="drop")
        conn = self.connection()
        conn.request("PUT", FILES + "/f", body=b"x", headers={"Authorization": basic("alice", "secret")})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            conn.getresponse()
        conn.close()
        self.assertEqual(self.dav("GET", "/f").status, 404)
        self.assertEqual([e["status"] for e in self.logged()][0], "dropped")

    def test_delay(self):
        self.put("/f", b"x")
        self.add_fault(method="GET", path="/f", action="delay", delay_ms=150)
        started = time.monotonic()
        reply = self.dav("GET", "/f")
        self.assertGreaterEqual(time.monotonic() - started, 0.15)
        self.assertEqual((reply.status, reply.body), (200, b"x"))

    def test_body_rate_reads_an_upload_slowly_and_keeps_it_whole_or_not_at_all(self):
        body = bytes(range(256)) * 600
        head = ("PUT %s/slow HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n"
                % (FILES, basic("alice", "secret"), len(body))).encode()
        # a whole upload, read at 100 kB/s: still in flight a while after the client sent it all
        self.add_fault(method="PUT", path="/slow$", action="delay", body_rate=100000)
        self.assertEqual(self.control("GET", "faults").json()[0]["body_rate"], 100000)
        started = time.monotonic()
        sock = socket.create_connection((self.host, self.port), timeout=10)
        self.addCleanup(sock.close)
        sock.sendall(head + body)
        wait_until(lambda: self.logged(), what="logged upload")
        self.assertEqual(self.logged()[0]["status"], None)
        self.assertEqual(self.dav("GET", "/slow").status, 404)
        self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 201"))
        self.assertGreaterEqual(time.monotonic() - started, len(body) / 100000 - 0.1)
        self.assertEqual(self.dav("GET", "/slow").body, body)
        # an upload whose client goes away while it is read slowly: nothing is stored
        self.control("DELETE", "requests")
        self.add_fault(method="PUT", path="/slow$", action="delay", body_rate=50000)
        cut = socket.create_connection((self.host, self.port), timeout=10)
        cut.sendall(head + body[:len(body) // 2])
        wait_until(lambda: self.logged(), what="logged upload")
        cut.close()
        wait_until(lambda: self.logged()[0]["status"] == "aborted", what="aborted upload")
        self.assertEqual(self.dav("GET", "/slow").body, body)
        # clearing the faults lets a slow upload go at full speed
        self.add_fault(method="PUT", path="/slow$", action="delay", body_rate=1000)
        started = time.monotonic()
        held = socket.create_connection((self.host, self.port), timeout=10)
        self.addCleanup(held.close)
        held.sendall(head + body)
        wait_until(lambda: [e for e in self.logged() if e["method"] == "PUT" and e["status"] is None],
                   what="logged upload")
        self.assertEqual(self.control("DELETE", "faults").status, 200)
        self.assertTrue(held.recv(100).startswith(b"HTTP/1.1 204"))
        self.assertLess(time.monotonic() - started, 10)

    def test_truncate_sends_headers_and_part_of_the_body(self):
        self.put("/big", b"0123456789" * 100)
        self.add_fault(method="GET", path="/big", action="truncate", truncate_after=100)
        conn = self.connection()
        conn.request("GET", FILES + "/big", headers={"Authorization": basic("alice", "secret")})
        resp = conn.getresponse()
        self.assertEqual((resp.status, resp.getheader("Content-Length")), (200, "1000"))
        self.assertIsNotNone(resp.getheader("KQ-ETag"))
        self.assertIsNone(resp.getheader("Connection"))
        with self.assertRaises(http.client.IncompleteRead) as caught:
            resp.read()
        self.assertEqual(caught.exception.partial, (b"0123456789" * 10))
        conn.close()

    def test_unsized_answer_ends_with_the_connection(self):
        self.put("/big", b"0123456789" * 100)
        self.add_fault(method="GET", path="/big", action="delay", unsized=True)
        self.add_fault(method="GET", path="/other", action="status", status=200, body="plain body",
                       headers={"ETag": '"e1"', "Content-Length": "3"}, unsized=True)
        self.assertEqual([rule["unsized"] for rule in self.control("GET", "faults").json()], [True, True])
        for path, body in (("/big", b"0123456789" * 100), ("/other", b"plain body")):
            with self.subTest(path=path):
                conn = self.connection()
                conn.request("GET", FILES + path, headers={"Authorization": basic("alice", "secret")})
                resp = conn.getresponse()
                self.assertEqual(resp.status, 200)
                self.assertIsNone(resp.getheader("Content-Length"))
                self.assertEqual(resp.getheader("Connection"), "close")
                self.assertEqual(resp.read(), body)
                conn.close()

    def test_trickle_sends_the_normal_answer_a_few_bytes_at_a_time(self):
        self.put("/f", b"0123456789" * 3)
        self.add_fault(method="GET", path="/f$", action="trickle", trickle=4, trickle_ms=5000)
        self.assertEqual([(r["trickle"], r["trickle_ms"]) for r in self.control("GET", "faults").json()], [(4, 5000)])
        sock = raw_get(self.host, self.port, FILES + "/f")
        self.addCleanup(sock.close)
        got = b""
        while not got.endswith(b"\r\n\r\n0123"):
            chunk = sock.recv(4096)
            self.assertTrue(chunk, got)
            got += chunk
        head = got.split(b"\r\n\r\n")[0]
        self.assertIn(b"Content-Length: 30", head)
        # the next bytes wait for the pause
        readable, _, _ = select.select([sock], [], [], 0.3)
        self.assertEqual(readable, [])
        # cleared, the rest of the same answer goes out at once
        self.assertEqual(self.control("DELETE", "faults").status, 200)
        body = got.split(b"\r\n\r\n", 1)[1]
        while len(body) < 30:
            chunk = sock.recv(4096)
            self.assertTrue(chunk, body)
            body += chunk
        self.assertEqual(body, b"0123456789" * 3)

    def test_trickle_applies_to_a_status_answer_and_is_checked(self):
        self.add_fault(method="GET", path="/x$", action="status", status=200, body="abcdefgh", trickle=3,
                       trickle_ms=1)
        self.assertEqual(self.dav("GET", "/x").body, b"abcdefgh")
        reply = self.control("POST", "faults", {"action": "trickle", "trickle": -1})
        self.assertEqual(reply.status, 400, reply.body)

    def test_silent_holds_until_released(self):
        self.put("/f", b"x")
        self.add_fault(method="GET", path="/f", action="silent")
        sock = raw_get(self.host, self.port, FILES + "/f")
        self.addCleanup(sock.close)
        wait_until(lambda: any(e["status"] == "silent" for e in self.logged()), what="held request")
        readable, _, _ = select.select([sock], [], [], 0.1)
        self.assertEqual(readable, [])
        # other requests are served meanwhile
        self.assertEqual(self.dav("GET", "/f").body, b"x")
        self.assertEqual(self.control("DELETE", "faults").status, 200)
        self.assertEqual(sock.recv(100), b"")

    def test_silent_request_does_not_block_shutdown(self):
        server = start_server(users="alice:secret")
        stopped = False
        try:
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            conn.request("POST", "/__control/faults", body='{"action": "silent", "path": "status"}')
            self.assertEqual(conn.getresponse().status, 200)
            conn.close()
            sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            self.addCleanup(sock.close)
            sock.sendall(b"GET /status.php HTTP/1.1\r\nHost: x\r\n\r\n")
            wait_until(lambda: server.app.requests.entries() and
                       server.app.requests.entries()[0]["status"] == "silent", what="held request")
            started = time.monotonic()
            server.stop()
            stopped = True
            self.assertLess(time.monotonic() - started, 3)
            self.assertEqual(sock.recv(100), b"")
        finally:
            if not stopped:
                server.stop()


class RequestLogTests(ServerTestCase):
    def test_log_records_requests_but_not_control_calls(self):
        self.put("/a%20b?x=1", b"body text", {"X-Custom": "v"})
        self.put("/big", b"x" * 70000)
        self.control("GET", "faults")
        entries = self.logged()
        self.assertEqual([e["method"] for e in entries], ["PUT", "PUT"])
        first, second = entries
        self.assertEqual((first["path"], first["decoded_path"], first["query"]),
                         (FILES + "/a%20b", FILES + "/a b", "x=1"))
        self.assertEqual(first["headers"]["X-Custom"], "v")
        self.assertEqual((first["body_size"], first["body"], first["status"], first["user"]),
                         (9, "body text", 201, "alice"))
        self.assertEqual(second["body_size"], 70000)
        self.assertNotIn("body", second)
        self.assertEqual(self.control("DELETE", "requests").status, 200)
        self.assertEqual(self.logged(), [])


class ConfigAndResetTests(ServerTestCase):
    def capabilities(self):
        return self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]

    def test_config_merges_and_reset_restores(self):
        reply = self.control("POST", "config", {
            "capabilities": {"files": {"locking": None}, "dav": {"chunking": "2.0"}},
            "users": {"carol": "pw3"},
            "version": "30.0.1.2",
        })
        self.assertEqual(reply.status, 200)
        caps = self.capabilities()["capabilities"]
        self.assertNotIn("locking", caps["files"])
        self.assertTrue(caps["files"]["bigfilechunking"])
        self.assertEqual(caps["dav"]["chunking"], "2.0")
        self.assertEqual(self.request("PROPFIND", "/remote.php/dav/files/carol/", user="carol", password="pw3",
                                      headers={"Depth": "0"}).status, 207)
        self.assertEqual(self.request("GET", "/status.php", user=None).json()["version"], "30.0.1.2")

        self.control("POST", "reset")
        self.assertEqual(self.capabilities()["capabilities"]["dav"]["chunking"], "1.0")
        self.assertEqual(self.request("GET", "/status.php", user=None).json()["version"], "34.0.4.1")
        self.assertEqual(self.request("PROPFIND", "/remote.php/webdav/", user="carol", password="pw3").status, 401)
        self.assertEqual(self.control("POST", "config", b"not json".decode()).status, 400)

    def test_checksums_are_worked_out_ahead(self):
        # files put straight into the data folder have none until they are listed or read
        folder = os.path.join(self.server.data_dir, "alice", "files", "ahead")
        os.makedirs(folder)
        for name in ("f", "g"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())
        self.control("POST", "rescan")
        self.assertIsNone(self.stored("ahead/f"))
        self.assertGreaterEqual(self.control("POST", "checksums").json()["files"], 2)
        self.assertEqual((self.stored("ahead/f"), self.stored("ahead/g")), (checksums_of(b"f"), checksums_of(b"g")))

    def stored(self, rel):
        return self.server.app.storage.node("alice", rel).computed

    def test_reset_wipes_files_faults_locks_and_log(self):
        self.make_tree("/A/", "/A/f")
        old_id = int(self.propfind("/A/f", ["{http://kq.brelmont.org/ns}fileid"])
                     .value("{http://kq.brelmont.org/ns}fileid"))
        self.control("POST", "locks", {"tree": "alice", "path": "/A/f", "owner": "bob"})
        self.control("POST", "faults", {"path": "nothing-matches-this", "count": -1})
        self.assertEqual(self.control("POST", "reset").status, 200)
        self.assertEqual(self.logged(), [])
        self.assertEqual(self.control("GET", "faults").json(), [])
        self.assertEqual(self.control("GET", "locks").json(), [])
        self.assertEqual(self.dav("GET", "/A/f").status, 404)
        self.put("/g", b"x")
        new_id = int(self.propfind("/g", ["{http://kq.brelmont.org/ns}fileid"])
                     .value("{http://kq.brelmont.org/ns}fileid"))
        self.assertGreater(new_id, old_id)
