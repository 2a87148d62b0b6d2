"""The log of received requests that tests read through /__control/requests."""

import base64
import threading
import time

from .httpcore import BODY_PREVIEW_LIMIT


class _Entry(dict):
    """A log entry that notes when its outcome was decided: setting "status"
    also sets "end", so that tests can see which requests overlapped."""

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        if key == "status":
            super().__setitem__("end", time.time())


class RequestLog:
    def __init__(self, limit=100000):
        self._lock = threading.Lock()
        self._entries = []
        self._next_id = 1
        self._limit = limit

    def record(self, req):
        headers = {}
        for name, value in req.headers.items():
            headers[name] = headers[name] + ", " + value if name in headers else value
        entry = _Entry({
            "id": None,
            "time": time.time(),
            "method": req.method,
            "path": req.path,
            "decoded_path": req.decoded_path,
            "query": req.query_string,
            "headers": headers,
            "body_size": 0,
            "status": None,
            "user": None,
            # the client's port: requests with the same port came on the same connection
            "client_port": req.client_address[1] if req.client_address else None,
        })
        with self._lock:
            entry["id"] = self._next_id
            self._next_id += 1
            self._entries.append(entry)
            if len(self._entries) > self._limit:
                del self._entries[0]
        return entry

    @staticmethod
    def add_body(entry, req):
        """Complete an entry once the request body has been read: its size, and
        the body itself when small (as text, or base64 when not UTF-8)."""
        entry["body_size"] = req.body_size
        if req.body_size <= BODY_PREVIEW_LIMIT:
            try:
                entry["body"] = req.body_preview.decode("utf-8")
            except UnicodeDecodeError:
                entry["body_base64"] = base64.b64encode(req.body_preview).decode("ascii")

    def entries(self):
        with self._lock:
            return [dict(e) for e in self._entries]

    def clear(self):
        with self._lock:
            self._entries = []
