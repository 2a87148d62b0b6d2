#!/usr/bin/env python3
"""A small HTTP proxy for the client's tests: CONNECT tunnels (https) and absolute-URI requests (http).

    python3 test/server/brelmont_proxy.py --port 0 [--host 127.0.0.1] [--auth user:password] [--log FILE]

Once listening it prints one line "LISTENING <port>" on stdout. With --auth every request must carry
"Proxy-Authorization: Basic ..." of that user and password, or it gets 407 with a Basic challenge. With --log each
request the proxy serves is appended to FILE as a JSON line: {"method", "target", "authorized"} (CONNECT: the
target is host:port; http: the absolute URI). Tunnels only pass bytes; plain requests are forwarded with one
connection to the server per client connection and request. SIGTERM/SIGINT stop it.
"""

import argparse
import base64
import json
import select
import signal
import socket
import socketserver
import sys
import threading
import urllib.parse

BLOCK = 256 * 1024


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, auth, log_path):
        self.auth = auth
        self.log_path = log_path
        self.log_lock = threading.Lock()
        super().__init__(address, Handler)

    def log(self, method, target, authorized):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": method, "target": target, "authorized": authorized}) + "\n")


def read_head(sock, buffered=b""):
    """The request or answer head (bytes up to the empty line) and what came after it; None at EOF."""
    data = buffered
    while b"\r\n\r\n" not in data:
        if len(data) > 256 * 1024:
            return None, b""
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def pipe(a, b):
    """Pass bytes both ways until one side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 300)
        if not readable:
            return
        for sock in readable:
            other = b if sock is a else a
            try:
                data = sock.recv(BLOCK)
            except OSError:
                return
            if not data:
                try:
                    other.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            other.sendall(data)


class Handler(socketserver.BaseRequestHandler):
    def answer(self, status, reason, extra=b""):
        self.request.sendall(b"HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\n\r\n" % (status, reason, extra))


    def authorized(self, headers):
        if self.server.auth is None:
            return True
        value = headers.get("proxy-authorization", "")
        expected = "Basic " + base64.b64encode(self.server.auth.encode()).decode()
        return value.strip() == expected

    def handle(self):
        client = self.request
        rest = b""
        while True:
            head, rest = read_head(client, rest)
            if head is None:
                return
            lines = head.decode("latin-1").split("\r\n")
            parts = lines[0].split(" ")
            if len(parts) != 3:
                self.answer(400, b"Bad Request")
                return
            method, target, _version = parts
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            ok = self.authorized(headers)
            self.server.log(method, target, ok)
            if not ok:
                self.answer(407, b"Proxy Authentication Required", b'Proxy-Authenticate: Basic realm="proxy"\r\n')
                left = int(headers.get("content-length", "0") or 0) - len(rest)
                if left >= 0 and int(headers.get("content-length", "0") or 0) > 0:
                    # the body that follows is taken and dropped; this connection ends with it
                    while left > 0:
                        chunk = client.recv(min(BLOCK, left))
                        if not chunk:
                            break
                        left -= len(chunk)
                    return
                continue
            if method == "CONNECT":
                host, _, port = target.rpartition(":")
                try:
                    upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
                except (OSError, ValueError):
                    self.answer(502, b"Bad Gateway")
                    return
                upstream.settimeout(None)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                try:
                    pipe(client, upstream)
                finally:
                    upstream.close()
                return
            self.forward(method, target, lines, headers, rest)
            return

    def forward(self, method, target, lines, headers, rest):
        """One plain request to the server named in its absolute URI; the answer passes back whole, then the
        connection ends."""
        url = urllib.parse.urlsplit(target)
        if url.scheme != "http" or not url.hostname:
            self.answer(400, b"Bad Request")
            return
        path = url.path or "/"
        if url.query:
            path += "?" + url.query
        kept = [l for l in lines[1:] if l.split(":", 1)[0].strip().lower()
                not in ("proxy-authorization", "proxy-connection", "connection", "keep-alive")]
        head = "\r\n".join(["%s %s HTTP/1.1" % (method, path)] + kept + ["Connection: close", "", ""])
        try:
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=30)
        except OSError:
            self.answer(502, b"Bad Gateway")
            return
        try:
            upstream.settimeout(None)
            upstream.sendall(head.encode("latin-1"))
            length = int(headers.get("content-length", "0") or 0)
            body = rest[:length]
            upstream.sendall(body)
            left = length - len(body)
            while left > 0:
                chunk = self.request.recv(min(BLOCK, left))
                if not chunk:
                    return
                upstream.sendall(chunk)
                left -= len(chunk)
            # the answer ends with the server's connection
            while True:
                chunk = upstream.recv(BLOCK)
                if not chunk:
                    break
                self.request.sendall(chunk)
        finally:
            upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth")
    parser.add_argument("--log")
    args = parser.parse_args()
    server = Proxy((args.host, args.port), args.auth, args.log)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("LISTENING %d" % server.server_address[1], flush=True)
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
