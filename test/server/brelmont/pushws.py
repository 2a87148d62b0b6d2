"""The push service: a websocket at /push/ws (RFC 6455, version 13, text frames).

A client sends its user name and its password as two text frames; the server
answers "authenticated" or "err: Invalid credentials" (and then waits for the
next pair). An authenticated client may send "listen notify_file_id". Pings are
answered with pongs unless the control hook silences them.

The capabilities announce the endpoint under "notify_push" while the running
configuration has "push": {"enabled": true}; "push": {"websocket": URL} names
another endpoint, "push": {"types": [...]} other push types.

Control (loopback):
  GET    /__control/push   {"connections": [...], "events": [...], "silent_pings": bool}
  POST   /__control/push   {"send": "<text>"} -> {"sent": n} (to authenticated clients),
                           {"silent_pings": bool}, {"close": true} (closes every connection)
  DELETE /__control/push   clears the event log
"""

import base64
import hashlib
import io
import json
import logging
import struct
import threading
import time

from .control import json_reply, read_json
from .httpcore import HTTPError, Response
from .ocs import OCS_PATTERN, dumps

log = logging.getLogger("brelmont.push")

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
WS_PATH = "/push/ws"
DEFAULT_TYPES = ["files", "activities", "notifications"]
MAX_FRAME = 1024 * 1024

OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA

AUTH_OK = "authenticated"
AUTH_FAILED = "err: Invalid credentials"


def accept_key(key):
    digest = hashlib.sha1((key.strip() + WS_GUID).encode("ascii")).digest()
    return base64.b64encode(digest).decode("ascii")


def encode_frame(opcode, payload=b"", mask_key=None):
    """One final frame; servers send unmasked frames, clients (and tests) masked ones."""
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    head = bytes([0x80 | opcode])
    mask_bit = 0x80 if mask_key is not None else 0
    length = len(payload)
    if length < 126:
        head += bytes([mask_bit | length])
    elif length < 65536:
        head += bytes([mask_bit | 126]) + struct.pack(">H", length)
    else:
        head += bytes([mask_bit | 127]) + struct.pack(">Q", length)
    if mask_key is not None:
        head += mask_key
        payload = bytes(b ^ mask_key[i % 4] for i, b in enumerate(payload))
    return head + payload


class ProtocolError(Exception):
    pass


def read_frame(rfile, require_mask):
    """(fin, opcode, payload) of the next frame; None when the stream ended."""
    head = rfile.read(2)
    if len(head) < 2:
        return None
    fin = bool(head[0] & 0x80)
    if head[0] & 0x70:
        raise ProtocolError("reserved bits set")
    opcode = head[0] & 0x0F
    masked = bool(head[1] & 0x80)
    length = head[1] & 0x7F
    if require_mask and not masked:
        raise ProtocolError("client frame without mask")
    if length == 126:
        ext = rfile.read(2)
        if len(ext) < 2:
            return None
        length = struct.unpack(">H", ext)[0]
    elif length == 127:
        ext = rfile.read(8)
        if len(ext) < 8:
            return None
        length = struct.unpack(">Q", ext)[0]
    if length > MAX_FRAME:
        raise ProtocolError("frame too large")
    if opcode >= 0x8 and (length > 125 or not fin):
        raise ProtocolError("bad control frame")
    mask_key = b""
    if masked:
        mask_key = rfile.read(4)
        if len(mask_key) < 4:
            return None
    payload = rfile.read(length) if length else b""
    if len(payload) < length:
        return None
    if masked:
        payload = bytes(b ^ mask_key[i % 4] for i, b in enumerate(payload))
    return fin, opcode, payload


class Connection:
    def __init__(self, hub, handler, number):
        self.hub = hub
        self.handler = handler
        self.number = number
        self.user = None
        self.authenticated = False
        self.listening_file_ids = False
        self._write_lock = threading.Lock()
        self.open = True

    def send(self, opcode, payload=b""):
        with self._write_lock:
            if not self.open:
                return False
            try:
                self.handler.wfile.write(encode_frame(opcode, payload))
                self.handler.wfile.flush()
                return True
            except OSError:
                self.open = False
                return False

    def send_text(self, text):
        return self.send(OP_TEXT, text)

    def close(self, code=1000):
        self.send(OP_CLOSE, struct.pack(">H", code))
        with self._write_lock:
            self.open = False
        try:
            self.handler.connection.shutdown(2)
        except OSError:
            pass

    def describe(self):
        return {"id": self.number, "user": self.user, "authenticated": self.authenticated,
                "listening_file_ids": self.listening_file_ids, "open": self.open}

    def run(self, check_password):
        pending_user = None
        message = bytearray()
        message_opcode = None
        while True:
            try:
                frame = read_frame(self.handler.rfile, require_mask=True)
            except ProtocolError as e:
                self.hub.event(self, "protocol_error", str(e))
                self.close(1002)
                return
            except OSError:
                return
            if frame is None:
                self.hub.event(self, "gone")
                return
            fin, opcode, payload = frame
            if opcode == OP_PING:
                self.hub.event(self, "ping")
                if not self.hub.silent_pings:
                    self.send(OP_PONG, payload)
                continue
            if opcode == OP_PONG:
                self.hub.event(self, "pong")
                continue
            if opcode == OP_CLOSE:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
                self.hub.event(self, "close", code)
                self.send(OP_CLOSE, payload[:2])
                with self._write_lock:
                    self.open = False
                return
            if opcode in (OP_TEXT, OP_BINARY):
                message_opcode = opcode
                message = bytearray(payload)
            elif opcode == OP_CONTINUATION and message_opcode is not None:
                message += payload
            else:
                self.close(1002)
                return
            if not fin:
                continue
            if message_opcode != OP_TEXT:
                self.hub.event(self, "binary", len(message))
                message_opcode = None
                continue
            message_opcode = None
            try:
                text = bytes(message).decode("utf-8")
            except UnicodeDecodeError:
                self.close(1007)
                return
            if not self.authenticated:
                if pending_user is None:
                    pending_user = text
                    self.hub.event(self, "user", text)
                    continue
                user, pending_user = pending_user, None
                if check_password(user, text):
                    self.user = user
                    self.authenticated = True
                    self.hub.event(self, "authenticated", user)
                    self.send_text(AUTH_OK)
                else:
                    self.hub.event(self, "rejected", user)
                    self.send_text(AUTH_FAILED)
                continue
            self.hub.event(self, "text", text)
            if text == "listen notify_file_id":
                self.listening_file_ids = True


class PushHub:
    def __init__(self):
        self._lock = threading.Lock()
        self._connections = []
        self._events = []
        self._next = 1
        self.silent_pings = False

    def add(self, handler):
        with self._lock:
            conn = Connection(self, handler, self._next)
            self._next += 1
            self._connections.append(conn)
        self.event(conn, "connect")
        return conn

    def remove(self, conn):
        with self._lock:
            if conn in self._connections:
                self._connections.remove(conn)

    def event(self, conn, kind, value=None):
        entry = {"connection": conn.number, "event": kind, "time": time.time()}
        if value is not None:
            entry["value"] = value
        with self._lock:
            self._events.append(entry)

    def connections(self):
        with self._lock:
            return list(self._connections)

    def events(self):
        with self._lock:
            return [dict(e) for e in self._events]

    def clear_events(self):
        with self._lock:
            self._events = []

    def broadcast(self, text):
        return sum(1 for conn in self.connections() if conn.authenticated and conn.send_text(text))

    def close_all(self):
        for conn in self.connections():
            conn.close()

    def reset(self):
        self.close_all()
        self.silent_pings = False
        self.clear_events()


def websocket_url(req, config):
    settings = config.get("push") or {}
    if settings.get("websocket"):
        return settings["websocket"]
    scheme = "wss" if req.scheme == "https" else "ws"
    return "%s://%s%s" % (scheme, req.host, WS_PATH)


def announce(req, config, capabilities):
    """Adds "notify_push" to a capabilities dict while the push service is enabled."""
    settings = config.get("push") or {}
    if not settings.get("enabled") or "notify_push" in capabilities:
        return capabilities
    capabilities = dict(capabilities)
    capabilities["notify_push"] = {
        "type": list(settings.get("types", DEFAULT_TYPES)),
        "endpoints": {
            "websocket": websocket_url(req, config),
            "pre_auth": "%s://%s/apps/notify_push/pre_auth" % (req.scheme, req.host),
        },
    }
    return capabilities


def register(app):
    hub = PushHub()
    app.push = hub
    app.reset_hooks.append(hub.reset)

    def websocket(req, match):
        h = req.handler
        key = req.header("Sec-WebSocket-Key")
        if ("websocket" not in (req.header("Upgrade") or "").lower()
                or "upgrade" not in (req.header("Connection") or "").lower() or not key):
            raise HTTPError(400, "Websocket upgrade expected")
        if req.header("Sec-WebSocket-Version") != "13":
            raise HTTPError(426, "Unsupported websocket version", headers=[("Sec-WebSocket-Version", "13")])
        h.send_response(101, "Switching Protocols")
        h.send_header("Upgrade", "websocket")
        h.send_header("Connection", "Upgrade")
        h.send_header("Sec-WebSocket-Accept", accept_key(key))
        h.end_headers()
        h.wfile.flush()
        conn = hub.add(h)
        try:
            conn.run(app.config.check_password)
        finally:
            hub.remove(conn)
            conn.open = False
            if req.log_entry is not None:
                req.log_entry["websocket"] = conn.number
        # The connection was taken over: whatever the caller writes next must not reach the socket.
        h.close_connection = True
        h.wfile = io.BytesIO()
        return Response(101)

    def capabilities_with_push(original):
        def handler(req, match):
            resp = original(req, match)
            content_type = resp.get_header("Content-Type") or ""
            if resp.status != 200 or "json" not in content_type:
                return resp
            document = json.loads(resp.body.decode("utf-8"))
            data = document.get("ocs", {}).get("data", {})
            data["capabilities"] = announce(req, app.config, data.get("capabilities", {}))
            resp.body = dumps(document).encode("utf-8")
            return resp
        return handler

    for route in app.routes:
        if route.regex.pattern.startswith(OCS_PATTERN + "cloud/capabilities"):
            route.handler = capabilities_with_push(route.handler)

    def control(req, match):
        if req.method == "DELETE":
            hub.clear_events()
            return json_reply({"ok": True})
        if req.method == "POST":
            fields = read_json(req)
            result = {"ok": True}
            if "silent_pings" in fields:
                hub.silent_pings = bool(fields["silent_pings"])
            if "send" in fields:
                result["sent"] = hub.broadcast(str(fields["send"]))
            if fields.get("close"):
                hub.close_all()
            return json_reply(result)
        return json_reply({"connections": [c.describe() for c in hub.connections()],
                           "events": hub.events(), "silent_pings": hub.silent_pings})

    app.add_route(r"^/push/ws/?$", websocket, methods=("GET",), auth="none", errors="plain")
    app.add_route(r"^/__control/push/?$", control, methods=("GET", "POST", "DELETE"), auth="loopback",
                  errors="plain", maintenance=False)
