import base64
import os
import socket
import struct

from brelmont import pushws

from .support import ServerTestCase, wait_until


class WsClient:
    """A minimal websocket client: masked frames out, plain frames in."""

    def __init__(self, port, path="/push/ws", key=None, extra=""):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.key = key or base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n" % (path, port, self.key, extra))
        self.sock.sendall(request.encode())
        self.rfile = self.sock.makefile("rb")
        self.status_line = self.rfile.readline().decode().strip()
        self.headers = {}
        while True:
            line = self.rfile.readline().decode().strip()
            if not line:
                break
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()

    @property
    def status(self):
        return int(self.status_line.split()[1])

    def send(self, opcode, payload=b""):
        self.sock.sendall(pushws.encode_frame(opcode, payload, mask_key=os.urandom(4)))

    def send_text(self, text):
        self.send(pushws.OP_TEXT, text)

    def receive(self):
        frame = pushws.read_frame(self.rfile, require_mask=False)
        return frame if frame is None else (frame[1], frame[2])

    def receive_text(self):
        opcode, payload = self.receive()
        assert opcode == pushws.OP_TEXT, opcode
        return payload.decode()

    def close(self):
        self.rfile.close()
        self.sock.close()


class WebsocketHandshakeTests(ServerTestCase):
    def test_accept_key_of_the_rfc_example(self):
        self.assertEqual(pushws.accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")

    def test_upgrade_answers_101_with_the_accept_key(self):
        ws = WsClient(self.port, key="dGhlIHNhbXBsZSBub25jZQ==")
        try:
            self.assertEqual(ws.status, 101)
            self.assertEqual(ws.headers["sec-websocket-accept"], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")
            self.assertEqual(ws.headers["upgrade"].lower(), "websocket")
        finally:
            ws.close()

    def test_plain_get_is_refused(self):
        self.assertEqual(self.request("GET", "/push/ws", user=None).status, 400)

    def test_frame_round_trip_with_long_payloads(self):
        for size in (0, 125, 126, 65535, 65536):
            with self.subTest(size=size):
                payload = bytes(range(256)) * (size // 256) + bytes(size % 256)
                frame = pushws.encode_frame(pushws.OP_BINARY, payload, mask_key=b"\x01\x02\x03\x04")
                import io
                fin, opcode, got = pushws.read_frame(io.BytesIO(frame), require_mask=True)
                self.assertEqual((fin, opcode, got), (True, pushws.OP_BINARY, payload))

    def test_unmasked_client_frame_is_a_protocol_error(self):
        import io
        with self.assertRaises(pushws.ProtocolError):
            pushws.read_frame(io.BytesIO(pushws.encode_frame(pushws.OP_TEXT, "x")), require_mask=True)


class PushProtocolTests(ServerTestCase):
    def connect(self, user="alice", password="secret"):
        ws = WsClient(self.port)
        self.addCleanup(ws.close)
        self.assertEqual(ws.status, 101)
        ws.send_text(user)
        ws.send_text(password)
        return ws

    def push(self, payload):
        return self.control("POST", "push", payload).json()

    def test_credentials_accepted_then_messages_pushed(self):
        ws = self.connect()
        self.assertEqual(ws.receive_text(), "authenticated")
        ws.send_text("listen notify_file_id")
        wait_until(lambda: any(e["event"] == "text" for e in self.control("GET", "push").json()["events"]))
        for message in ("notify_file", "notify_activity", "notify_notification", "notify_file_id [1,2]"):
            self.assertEqual(self.push({"send": message})["sent"], 1)
            self.assertEqual(ws.receive_text(), message)
        state = self.control("GET", "push").json()
        self.assertEqual(state["connections"][0]["user"], "alice")
        self.assertTrue(state["connections"][0]["listening_file_ids"])

    def test_wrong_password_is_rejected_and_a_new_pair_may_follow(self):
        ws = self.connect(password="wrong")
        self.assertEqual(ws.receive_text(), "err: Invalid credentials")
        self.assertEqual(self.push({"send": "notify_file"})["sent"], 0)
        ws.send_text("alice")
        ws.send_text("secret")
        self.assertEqual(ws.receive_text(), "authenticated")

    def test_ping_pong_and_silence(self):
        ws = self.connect()
        ws.receive_text()
        ws.send(pushws.OP_PING, b"hi")
        self.assertEqual(ws.receive(), (pushws.OP_PONG, b"hi"))
        self.push({"silent_pings": True})
        ws.send(pushws.OP_PING)
        ws.send_text("marker")
        wait_until(lambda: any(e.get("value") == "marker" for e in self.control("GET", "push").json()["events"]))
        self.push({"send": "notify_file"})
        # the next frame is the push, not a pong
        self.assertEqual(ws.receive(), (pushws.OP_TEXT, b"notify_file"))

    def test_close_is_answered_with_the_same_code(self):
        ws = self.connect()
        ws.receive_text()
        ws.send(pushws.OP_CLOSE, struct.pack(">H", 1000))
        self.assertEqual(ws.receive(), (pushws.OP_CLOSE, struct.pack(">H", 1000)))
        events = wait_until(lambda: [e for e in self.control("GET", "push").json()["events"]
                                     if e["event"] == "close"])
        self.assertEqual(events[0]["value"], 1000)

    def test_reset_closes_connections(self):
        ws = self.connect()
        ws.receive_text()
        self.control("POST", "reset")
        opcode, _ = ws.receive()
        self.assertEqual(opcode, pushws.OP_CLOSE)
        wait_until(lambda: not self.control("GET", "push").json()["connections"])


class PushCapabilityTests(ServerTestCase):
    def capabilities(self):
        return self.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]

    def test_not_announced_by_default(self):
        self.assertNotIn("notify_push", self.capabilities())

    def test_announced_with_the_servers_own_websocket_url(self):
        self.control("POST", "config", {"push": {"enabled": True}})
        push = self.capabilities()["notify_push"]
        self.assertEqual(push["type"], ["files", "activities", "notifications"])
        self.assertEqual(push["endpoints"]["websocket"], "ws://127.0.0.1:%d/push/ws" % self.port)

    def test_websocket_url_can_be_overridden(self):
        self.control("POST", "config", {"push": {"enabled": True, "websocket": "wss://elsewhere.test/ws",
                                                 "types": ["files"]}})
        push = self.capabilities()["notify_push"]
        self.assertEqual(push["endpoints"]["websocket"], "wss://elsewhere.test/ws")
        self.assertEqual(push["type"], ["files"])
