"""The fault action "raw": bytes of the test's choosing in place of an answer."""

import socket

from .support import FILES, ServerTestCase, basic, wait_until


class RawAnswerTests(ServerTestCase):
    def raw_exchange(self, request, limit=1 << 20):
        """Send request bytes on a connection of its own; all bytes until the server closes."""
        sock = socket.create_connection((self.host, self.port), timeout=10)
        try:
            sock.sendall(request)
            received = b""
            while len(received) < limit:
                data = sock.recv(65536)
                if not data:
                    break
                received += data
            return received
        finally:
            sock.close()

    def add_raw(self, method, path, raw, **fields):
        rule = {"method": method, "path": path, "action": "raw", "raw": raw}
        rule.update(fields)
        reply = self.control("POST", "faults", rule)
        self.assertEqual(reply.status, 200, reply.body)

    def get_request(self, rel):
        return ("GET %s%s HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n\r\n"
                % (FILES, rel, basic("alice", "secret"))).encode()

    def test_pieces_with_the_stored_file(self):
        self.put("/big.bin", b"0123456789")
        etag = self.etag("/big.bin").strip('"')
        self.add_raw("GET", r"big\.bin$", [
            {"text": "HTTP/1.1 200 OK\r\nETag: \"{etag}\"\r\nContent-Length: {size}\r\n"},
            {"text": "X-Pad: ", "fill": 5, "fill_char": "p", "end": "\r\n", "repeat": 2},
            {"text": "X-Nul: a\u0000b\r\n\r\n", "trickle": 1},
            {"stored": True},
        ])
        received = self.raw_exchange(self.get_request("/big.bin"))
        self.assertEqual(received, ("HTTP/1.1 200 OK\r\nETag: \"%s\"\r\nContent-Length: 10\r\n" % etag).encode()
                         + b"X-Pad: ppppp\r\nX-Pad: ppppp\r\nX-Nul: a\x00b\r\n\r\n0123456789")
        entry = wait_until(lambda: [e for e in self.logged() if e.get("raw_sent")], what="the raw answer")[0]
        self.assertEqual(entry["status"], "raw")
        self.assertEqual(entry["raw_sent"], len(received))
        self.assertEqual(self.dav("GET", "/big.bin").body, b"0123456789")

    def test_answer_before_the_body_of_a_put(self):
        self.add_raw("PUT", r"up\.bin$", [{"text": "HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 0\r\n\r\n"}])
        head = ("PUT %s/up.bin HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: 10000000\r\n\r\n"
                % (FILES, basic("alice", "secret"))).encode()
        sock = socket.create_connection((self.host, self.port), timeout=10)
        try:
            sock.sendall(head + b"x" * 65536)
            answer = b""
            while b"\r\n\r\n" not in answer:
                data = sock.recv(4096)
                self.assertTrue(data)
                answer += data
            self.assertTrue(answer.startswith(b"HTTP/1.1 507 "))
            # the rest of the body is taken and dropped until the client closes
            sock.sendall(b"y" * 65536)
        finally:
            sock.close()
        self.assertEqual(self.dav("GET", "/up.bin").status, 404)

    def test_client_port_is_logged(self):
        self.put("/a.txt", b"a")
        conn = self.connection()
        try:
            for _ in range(2):
                conn.request("GET", FILES + "/a.txt", headers={"Authorization": basic("alice", "secret")})
                conn.getresponse().read()
            port = conn.sock.getsockname()[1]
        finally:
            conn.close()
        gets = [e for e in self.logged() if e["method"] == "GET"]
        self.assertEqual([e["client_port"] for e in gets], [port, port])
