"""HTTP/1.1 transport: connections, request bodies and response writing.

The handler reads one request at a time (keep-alive), spools the body (plain or
chunked, after answering "Expect: 100-continue") and hands a Request to the App.
The App answers with a Response, which is written with a correct Content-Length
(or cut short when a fault asks for it).
"""

import email.utils
import http.server
import io
import logging
import os
import secrets
import select
import shutil
import socket
import socketserver
import ssl
import tempfile
import threading
import time
import urllib.parse

log = logging.getLogger("brelmont.http")

BODY_PREVIEW_LIMIT = 64 * 1024
SPOOL_MEMORY_LIMIT = 1024 * 1024
COPY_BLOCK = 1024 * 1024
# response bodies up to this size are sent in the same write as the headers
SMALL_BODY = 0

REASONS = {
    207: "Multi-Status",
    422: "Unprocessable Entity",
    423: "Locked",
    424: "Failed Dependency",
    507: "Insufficient Storage",
}


def reason_phrase(status):
    if status in REASONS:
        return REASONS[status]
    try:
        return http.server.BaseHTTPRequestHandler.responses[status][0]
    except KeyError:
        return "Status %d" % status


class HTTPError(Exception):
    """Raised by route handlers to answer with an error status.

    `exception` is the server exception name put into XML error bodies,
    `headers` extra response headers, `body` an explicit body (bytes) that
    replaces the generated error document.
    """

    def __init__(self, status, message="", exception=None, headers=None, body=None,
                 content_type=None, ocs_status=None):
        super().__init__(message or reason_phrase(status))
        self.status = status
        self.message = message or reason_phrase(status)
        self.exception = exception
        self.headers = list(headers or [])
        self.body = body
        self.content_type = content_type
        self.ocs_status = ocs_status


class ClientGone(Exception):
    """The client went away while we were reading its request."""


class FileBody:
    """A response body taken from an open file: `length` bytes from `offset`."""

    def __init__(self, fileobj, offset, length):
        self.fileobj = fileobj
        self.offset = offset
        self.length = length

    def close(self):
        try:
            self.fileobj.close()
        except OSError:
            pass


class BodySpool(io.RawIOBase):
    """A request body: in memory while small, then in a file of its own in the
    spool folder. A handler can take that file over (`take_file`) and rename it
    into place instead of copying the body; a file nobody took is removed on close.
    With a `lead`, the body starts that many bytes into its file, behind a hole that
    takes no room on the disk: room for bytes that belong in front of it later (a
    chunk that other chunks join up with). Reads and positions are those of the body
    alone."""

    def __init__(self, spool_dir=None, memory_limit=None, lead=0):
        super().__init__()
        self._dir = spool_dir
        self._limit = SPOOL_MEMORY_LIMIT if memory_limit is None else memory_limit
        self.lead = lead
        self._memory = io.BytesIO()
        self._file = None
        self.path = None

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def _active(self):
        return self._file if self._file is not None else self._memory

    def write(self, data):
        if self._file is None and self._memory.tell() + len(data) > self._limit:
            self._roll_over()
        return self._active().write(data)

    def _roll_over(self):
        directory = self._dir or tempfile.gettempdir()
        while True:
            path = os.path.join(directory, "body-" + secrets.token_hex(12))
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o666)
                break
            except FileExistsError:
                continue
        self._file = os.fdopen(fd, "w+b")
        self.path = path
        position = self._memory.tell()
        self._file.seek(self.lead)
        self._file.write(self._memory.getbuffer())
        self._file.seek(self.lead + position)
        self._memory = None

    def read(self, size=-1):
        return self._active().read(size)

    def readinto(self, buffer):
        return self._active().readinto(buffer)

    def _shift(self):
        return self.lead if self._file is not None else 0

    def seek(self, offset, whence=io.SEEK_SET):
        shift = self._shift()
        if whence == io.SEEK_SET:
            offset += shift
        return self._active().seek(offset, whence) - shift

    def tell(self):
        return self._active().tell() - self._shift()

    def flush(self):
        if self._file is not None:
            self._file.flush()

    def take_file(self, temp_path):
        """The body as a file at a path the caller now owns: the spool file itself
        when the body went to disk, else a new file made by `temp_path()`. Either way
        the body starts `lead` bytes into it."""
        if self.path is not None and self._file is not None:
            self._file.flush()
            path, self.path = self.path, None
            return path
        path = temp_path()
        with open(path, "wb") as out:
            out.seek(self.lead)
            if self._file is not None:
                self._file.seek(self.lead)
                shutil.copyfileobj(self._file, out, COPY_BLOCK)
            elif self._memory is not None:
                out.write(self._memory.getbuffer())
            out.truncate()
        return path

    def close(self):
        if self.closed:
            return
        try:
            if self._file is not None:
                self._file.close()
                self._file = None
            if self.path is not None:
                try:
                    os.unlink(self.path)
                except OSError:
                    pass
                self.path = None
        finally:
            super().close()


class Response:
    def __init__(self, status=200, body=b"", content_type=None, headers=None):
        self.status = status
        self.headers = []
        if content_type:
            self.headers.append(("Content-Type", content_type))
        for name, value in (headers or []):
            self.headers.append((name, value))
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.body = body

    def add_header(self, name, value):
        self.headers.append((name, str(value)))

    def set_header(self, name, value):
        self.headers = [(n, v) for n, v in self.headers if n.lower() != name.lower()]
        self.headers.append((name, str(value)))

    def get_header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    @property
    def body_length(self):
        if isinstance(self.body, FileBody):
            return self.body.length
        return len(self.body or b"")

    def close(self):
        if isinstance(self.body, FileBody):
            self.body.close()


class Request:
    """One parsed request; the body is spooled and can be read repeatedly."""

    def __init__(self, handler, scheme):
        self.handler = handler
        self.method = handler.command.upper()
        self.target = handler.path
        raw_path, _, query = self.target.partition("?")
        if raw_path.startswith("http://") or raw_path.startswith("https://"):
            raw_path = urllib.parse.urlsplit(raw_path).path or "/"
        self.path = raw_path
        self.query_string = query
        self.query = urllib.parse.parse_qs(query, keep_blank_values=True)
        self.headers = handler.headers
        self.client_address = handler.client_address
        self.scheme = scheme
        self.user = None
        self.body_file = None
        self.body_size = 0
        self.body_preview = b""
        # hashes the body while it arrives (a storage.Hasher), when the App asked for that
        self.body_hasher = None
        self.log_entry = None

    @property
    def decoded_path(self):
        return urllib.parse.unquote(self.path, errors="replace")

    def header(self, name, default=None):
        value = self.headers.get(name)
        return default if value is None else value

    def query_value(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default

    @property
    def host(self):
        host = self.header("Host")
        if not host:
            addr = self.handler.server.server_address
            host = "%s:%d" % (addr[0], addr[1])
        return host

    @property
    def base_url(self):
        return "%s://%s/" % (self.scheme, self.host)

    def body_bytes(self):
        if self.body_file is None:
            return b""
        self.body_file.seek(0)
        return self.body_file.read()

    def body_stream(self):
        """The spooled body, rewound."""
        if self.body_file is None:
            return None
        self.body_file.seek(0)
        return self.body_file

    def take_body_file(self, temp_path):
        """The body as a file the caller owns (see BodySpool.take_file); an empty
        file made by `temp_path()` when there is no body."""
        if self.body_file is None:
            path = temp_path()
            open(path, "wb").close()
            return path
        return self.body_file.take_file(temp_path)

    @property
    def body_lead(self):
        """Where the body starts in the file that take_body_file gives (BodySpool)."""
        return self.body_file.lead if self.body_file is not None else 0

    def close(self):
        if self.body_hasher is not None:
            self.body_hasher.close()
        if self.body_file is not None:
            self.body_file.close()
            self.body_file = None

    def is_loopback(self):
        host = self.client_address[0] if self.client_address else ""
        return host.startswith("127.") or host in ("::1", "::ffff:127.0.0.1") or host.startswith("::ffff:127.")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrelmontTest/1.0"
    sys_version = ""
    # idle keep-alive connections are closed after this many seconds
    timeout = 300
    # headers and body go out in separate writes; without this, Nagle's algorithm
    # and delayed ACKs add ~40 ms to many replies
    disable_nagle_algorithm = True

    def version_string(self):
        return self.server_version

    def setup(self):
        super().setup()
        self.server.track_connection(self.connection)

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass
        finally:
            self.server.untrack_connection(self.connection)

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout, TimeoutError, OSError) as e:
            log.debug("connection from %s ended: %s", self.client_address, e)
            self.close_connection = True

    def handle_one_request(self):
        self.raw_requestline = self.rfile.readline(65537)
        if len(self.raw_requestline) > 65536:
            self.requestline = ""
            self.request_version = ""
            self.command = ""
            self.send_error(414)
            return
        if not self.raw_requestline:
            self.close_connection = True
            return
        if not self.parse_request():
            return
        self.server.app.handle(self)
        try:
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def log_message(self, format, *args):
        log.info("%s %s", self.address_string(), format % args)

    def log_request(self, code="-", size="-"):
        log.info('%s "%s" %s', self.client_address[0], self.requestline, code)

    # --- request bodies ------------------------------------------------------

    def _read_exact(self, n, sink, state):
        rate = state["rate"]
        while n > 0:
            # a slow link: small pieces, each no sooner than the rate allows
            block = min(n, COPY_BLOCK, max(1024, rate // 20)) if rate else min(n, COPY_BLOCK)
            chunk = self.rfile.read(block)
            if not chunk:
                raise ClientGone("request body cut short")
            n -= len(chunk)
            self._sink(chunk, sink, state)
            if rate:
                ahead = state["size"] / rate - (time.monotonic() - state["started"])
                if ahead > 0 and state["release"].wait(ahead):
                    rate = state["rate"] = 0

    def _sink(self, chunk, sink, state):
        sink.write(chunk)
        if state["hasher"] is not None:
            state["hasher"].update(chunk)
        state["size"] += len(chunk)
        if len(state["preview"]) < BODY_PREVIEW_LIMIT + 1:
            state["preview"] += chunk[:BODY_PREVIEW_LIMIT + 1 - len(state["preview"])]

    def read_body(self, spool_dir=None, hasher=None, lead=0, rate=0, release=None):
        """Spool the request body, feeding it to `hasher` as well when given, `lead`
        bytes into its spool file (BodySpool); return (BodySpool or None, size,
        preview bytes). With `rate`, no faster than that many bytes a second, until
        `release` (an Event) is set."""
        state = {"size": 0, "preview": b"", "hasher": hasher, "rate": rate if release is not None else 0,
                 "started": time.monotonic(), "release": release}
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        length_header = self.headers.get("Content-Length")
        if "chunked" in te:
            sink = BodySpool(spool_dir, lead=lead)
            try:
                while True:
                    line = self.rfile.readline(1024)
                    if not line:
                        raise ClientGone("chunked body cut short")
                    size_text = line.split(b";", 1)[0].strip()
                    try:
                        size = int(size_text, 16)
                    except ValueError:
                        self.close_connection = True
                        raise HTTPError(400, "Bad chunk size in request body")
                    if size == 0:
                        # trailers end with an empty line
                        while True:
                            trailer = self.rfile.readline(65537)
                            if not trailer:
                                raise ClientGone("chunked body cut short")
                            if trailer in (b"\r\n", b"\n"):
                                break
                        break
                    self._read_exact(size, sink, state)
                    crlf = self.rfile.readline(3)
                    if crlf not in (b"\r\n", b"\n"):
                        self.close_connection = True
                        raise HTTPError(400, "Malformed chunked request body")
            except BaseException:
                sink.close()
                raise
            return sink, state["size"], state["preview"]
        if length_header is None:
            return None, 0, b""
        try:
            length = int(length_header)
            if length < 0:
                raise ValueError
        except ValueError:
            self.close_connection = True
            raise HTTPError(400, "Invalid Content-Length")
        if length == 0:
            return None, 0, b""
        sink = BodySpool(spool_dir, lead=lead)
        try:
            self._read_exact(length, sink, state)
        except BaseException:
            sink.close()
            raise
        return sink, state["size"], state["preview"]

    # --- responses -----------------------------------------------------------

    def write_response(self, resp, head=False, truncate_after=None, unsized=False, trickle=None):
        """Send `resp`. With `truncate_after`, send only that many body bytes and close. With `unsized`, send no
        Content-Length: the body ends when the connection closes. With `trickle` (bytes, pause in ms, release
        event), the body goes out in writes of that many bytes with that pause between them, the rest at once when
        the event is set."""
        status = resp.status
        self.send_response(status, reason_phrase(status))
        names = set()
        for name, value in resp.headers:
            if unsized and name.lower() == "content-length":
                continue
            names.add(name.lower())
            self.send_header(name, value)
        no_body = status in (204, 304) or 100 <= status < 200
        if unsized:
            self.close_connection = True
        elif not no_body and "content-length" not in names:
            self.send_header("Content-Length", str(resp.body_length))
        if self.close_connection and "connection" not in names:
            self.send_header("Connection", "close")
        if truncate_after is not None:
            # the headers promise the whole body; the connection ends early
            self.close_connection = True
        limit = 0 if head or no_body else \
            resp.body_length if truncate_after is None else min(truncate_after, resp.body_length)
        body = resp.body
        # a small body goes out in one write with the headers: one send, one wake-up of the client
        self._headers_buffer.append(b"\r\n")
        if 0 < limit <= SMALL_BODY and trickle is None:
            self._headers_buffer.append(self._body_bytes(body, limit))
            limit = 0
        self.flush_headers()
        if limit <= 0:
            return
        if trickle is not None:
            self._trickle(body, limit, *trickle)
        elif isinstance(body, FileBody):
            self._send_file(body.fileobj, body.offset, limit)
        else:
            self.wfile.write(body[:limit])

    def _send_file(self, fileobj, offset, count):
        """Send count bytes of fileobj from offset; a short file ends the connection."""
        if not isinstance(self.connection, ssl.SSLSocket):
            # the kernel copies from the page cache to the socket; a socket error ends the connection
            if self.connection.sendfile(fileobj, offset, count) < count:
                self.close_connection = True
            return
        fileobj.seek(offset)
        remaining = count
        while remaining > 0:
            chunk = fileobj.read(min(COPY_BLOCK, remaining))
            if not chunk:
                # the file shrank under us; the client sees a short body
                self.close_connection = True
                break
            self.wfile.write(chunk)
            remaining -= len(chunk)

    def _body_bytes(self, body, count):
        """The first count bytes of body, read whole."""
        if not isinstance(body, FileBody):
            return bytes(body[:count])
        body.fileobj.seek(body.offset)
        data = body.fileobj.read(count)
        if len(data) < count:
            # the file shrank under us; the client sees a short body
            self.close_connection = True
        return data

    def _trickle(self, body, count, step, pause_ms, release):
        """Send the first count bytes of body in writes of step bytes, pause_ms apart, until release is set."""
        data = self._body_bytes(body, count)
        sent = 0
        while sent < len(data):
            if self.server.stopping.is_set():
                self.close_connection = True
                return
            if release.is_set():
                step = len(data) - sent
            self.wfile.write(data[sent:sent + step])
            self.wfile.flush()
            sent += step
            if sent < len(data) and pause_ms and not release.is_set():
                release.wait(pause_ms / 1000.0)

    def hold_silently(self, release_event):
        """Keep the connection open without answering until the client closes it,
        the fault is released (reset) or the server stops."""
        self.close_connection = True
        sock = self.connection
        while not release_event.is_set() and not self.server.stopping.is_set():
            try:
                readable, _, _ = select.select([sock], [], [], 0.05)
            except (OSError, ValueError):
                return
            if readable:
                try:
                    data = sock.recv(4096)
                except (OSError, ssl.SSLError):
                    return
                if not data:
                    return

    def drop(self):
        """Close the connection without an answer."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, app, ssl_context=None):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        self.app = app
        self.stopping = threading.Event()
        self._connections = set()
        self._connections_lock = threading.Lock()
        super().__init__(address, Handler)
        if ssl_context is not None:
            self.socket = ssl_context.wrap_socket(self.socket, server_side=True,
                                                  do_handshake_on_connect=False)
        self.scheme = "https" if ssl_context is not None else "http"

    def server_bind(self):
        # skip the reverse name lookup done by HTTPServer.server_bind
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port

    def track_connection(self, sock):
        with self._connections_lock:
            self._connections.add(sock)

    def untrack_connection(self, sock):
        with self._connections_lock:
            self._connections.discard(sock)

    def close_connections(self):
        with self._connections_lock:
            socks = list(self._connections)
        for sock in socks:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        log.debug("error on connection from %s", client_address, exc_info=True)

    @property
    def base_url(self):
        host, port = self.server_address[:2]
        if ":" in host:
            host = "[%s]" % host
        return "%s://%s:%d/" % (self.scheme, host, port)

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.close_connections()
        self.server_close()


def http_date(timestamp):
    return email.utils.formatdate(timestamp, usegmt=True)
