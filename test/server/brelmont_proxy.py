#!/usr/bin/env python3
"""A small loopback HTTP proxy for the client's tests.

It answers 407 with a Basic challenge until a request carries the configured credentials in
Proxy-Authorization, then forwards the request (absolute-form URL, or CONNECT for a tunnel) and relays the answer.
Every request it sees is logged; a request for the proxy's own "/__proxy/log" (origin form, no proxying) answers
the log as JSON, and DELETE on it clears the log.

    python3 brelmont_proxy.py --port 0 [--host 127.0.0.1] [--credentials user:password] [--realm NAME]
                              [--log FILE]

(--auth is another name for --credentials.) With --log, every logged request is also appended to FILE as one
JSON line {"method", "target", "authorized"}, for callers in another process. Once listening it prints one line
"LISTENING http://<host>:<port>/". SIGTERM/SIGINT stop it.
"""

import argparse
import base64
import http.client
import http.server
import json
import select
import signal
import socket
import socketserver
import sys
import threading
import urllib.parse

HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailers",
              "transfer-encoding", "upgrade", "proxy-connection"}


class ProxyState:
    def __init__(self, credentials, realm, log_path=None):
        self.credentials = credentials
        self.realm = realm
        self.log_path = log_path
        self.lock = threading.Lock()
        self.log = []

    def record(self, entry):
        with self.lock:
            entry["id"] = len(self.log) + 1
            self.log.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"method": entry["method"], "target": entry["target"],
                                          "authorized": entry["authorized"]}) + "\n")

    def entries(self):
        with self.lock:
            return list(self.log)

    def clear(self):
        with self.lock:
            self.log.clear()

    def authorized(self, header):
        if self.credentials is None:
            return True
        if not header or not header.lower().startswith("basic "):
            return False
        try:
            decoded = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
        except ValueError:
            return False
        return decoded == self.credentials


def proxy_user(header):
    if not header or not header.lower().startswith("basic "):
        return None
    try:
        return base64.b64decode(header[6:].strip(), validate=True).decode("utf-8").partition(":")[0]
    except ValueError:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrelmontProxy/1.0"

    def log_message(self, format, *args):
        pass

    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
        except OSError:
            self.close_connection = True
            return
        if not self.raw_requestline:
            self.close_connection = True
            return
        if not self.parse_request():
            return
        try:
            self.serve()
        except (OSError, http.client.HTTPException):
            self.close_connection = True

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def serve(self):
        state = self.server.state
        body = self.read_body() if self.command != "CONNECT" else b""
        if self.path.startswith("/__proxy/log"):
            if self.command == "DELETE":
                state.clear()
            self.answer(200, json.dumps(state.entries()).encode(), [("Content-Type", "application/json")])
            return
        auth = self.headers.get("Proxy-Authorization")
        ok = state.authorized(auth)
        state.record({"method": self.command, "target": self.path, "proxy_user": proxy_user(auth),
                      "authorized": ok})
        if not ok:
            self.answer(407, b"Proxy authentication required",
                        [("Proxy-Authenticate", 'Basic realm="%s"' % state.realm),
                         ("Content-Type", "text/plain")])
            return
        if self.command == "CONNECT":
            self.tunnel()
            return
        self.forward(body)

    def forward(self, body):
        target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or not target.hostname:
            self.answer(400, b"absolute http URL expected")
            return
        conn = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        try:
            conn.request(self.command, path, body=body or None, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
        except OSError as exc:
            self.answer(502, str(exc).encode())
            return
        finally:
            conn.close()
        self.send_response(resp.status, resp.reason)
        for name, value in resp.getheaders():
            if name.lower() not in HOP_BY_HOP and name.lower() != "content-length":
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if data and self.command != "HEAD":
            self.wfile.write(data)

    def tunnel(self):
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=60)
        except (OSError, ValueError) as exc:
            self.answer(502, str(exc).encode())
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 60)
                if not readable:
                    break
                for sock in readable:
                    data = sock.recv(65536)
                    if not data:
                        return
                    (upstream if sock is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def start_proxy(host="127.0.0.1", port=0, credentials=None, realm="Brelmont proxy", log_path=None):
    server = Server((host, port), Handler)
    server.state = ProxyState(credentials, realm, log_path)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--credentials", "--auth", default=None, help="user:password the proxy demands")
    parser.add_argument("--realm", default="Brelmont proxy")
    parser.add_argument("--log", default=None, help="file that gets one JSON line per request")
    args = parser.parse_args(argv)
    server = start_proxy(args.host, args.port, args.credentials, args.realm, args.log)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("LISTENING http://%s:%d/" % server.server_address[:2], flush=True)
    stop.wait()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
