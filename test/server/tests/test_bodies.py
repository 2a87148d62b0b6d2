"""Request bodies: spooled to a file of their own when large, hashed while they
arrive, and taken over by the PUT that stores them (httpcore.py, webdav.py)."""

import socket

from brelmont import httpcore

from .support import ServerTestCase, SmallLimits, basic, checksums_of, wait_until


class PutBodyTests(SmallLimits, ServerTestCase):
    def test_a_put_stores_the_body_with_its_checksums_and_leaves_no_spool_file(self):
        cases = [
            ("empty", b"", {}),
            ("kept in memory", b"abc", {}),
            ("spooled and hashed on threads", bytes(range(256)) * 3, {}),
            ("chunked transfer coding", b"0123456789" * 20, {"Transfer-Encoding": "chunked"}),
        ]
        for name, body, headers in cases:
            with self.subTest(name):
                for attempt in ("new", "replaced"):
                    content = body if attempt == "new" else body[::-1] + b"!"
                    if headers.get("Transfer-Encoding") == "chunked":
                        sent = b"".join(b"%x\r\n%s\r\n" % (len(content[i:i + 7]), content[i:i + 7])
                                        for i in range(0, len(content), 7)) + b"0\r\n\r\n"
                    else:
                        sent = content
                    reply = self.put("/f.bin", sent, headers)
                    self.assertEqual(reply.status, 201 if attempt == "new" else 204, reply.body)
                    self.assertEqual(self.dav("GET", "/f.bin").body, content)
                    self.assertEqual(self.stored_checksums("f.bin"), checksums_of(content))
                    self.assertEqual(self.spool_files(), [])
                self.assertEqual(self.dav("DELETE", "/f.bin").status, 204)

    def test_a_body_cut_short_leaves_no_file_and_no_spool_file(self):
        # read in small pieces, so that the start of the body reaches the spool file before the cut
        block, httpcore.COPY_BLOCK = httpcore.COPY_BLOCK, 16
        self.addCleanup(setattr, httpcore, "COPY_BLOCK", block)
        with socket.create_connection((self.host, self.port), timeout=10) as sock:
            sock.sendall(b"PUT /remote.php/dav/files/alice/cut.bin HTTP/1.1\r\nHost: x\r\n"
                         b"Authorization: " + basic("alice", "secret").encode() +
                         b"\r\nContent-Length: 1000\r\n\r\n" + b"x" * 300)
            wait_until(lambda: self.spool_files(), what="the body to reach a spool file")
        wait_until(lambda: [e for e in self.logged() if e["status"] == "aborted"], what="the aborted request")
        self.assertEqual(self.spool_files(), [])
        self.assertEqual(self.dav("GET", "/cut.bin").status, 404)
