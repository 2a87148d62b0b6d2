"""Raw answers: the fault action "raw" writes bytes of the test's choosing in place of an answer.

A rule of this action answers a matching request with the pieces of "raw", written one after the other:

    {"action": "raw", "method": "GET", "path": "big\\.bin$",
     "raw": [{"text": "HTTP/1.1 200 OK\\r\\nETag: \\"{etag}\\"\\r\\nContent-Length: {size}\\r\\n\\r\\n"},
             {"stored": true}],
     "read_body": false,    // default: answer as soon as the request's head is in (a PUT's body is not read)
     "then": "close"}       // "hold": keep the connection open, sending nothing, reading and dropping what comes,
                            // until the client closes it; "stall": the same without reading anything

A piece is an object:
  "text"        text whose characters U+0000..U+00FF are the bytes written (so CR, NUL and any other byte can
                be given); "{etag}", "{size}" and "{sizehex}" stand for the requested file's ETag (without quotes)
                and its size in decimal and hexadecimal
  "fill", "fill_char"   that many copies of the character (default "x") after the text
  "end"         text after the fill
  "repeat"      the piece that many times (default 1)
  "stored"      true: the requested file's stored bytes (a WebDAV file of the authenticated user)
  "trickle", "trickle_ms"   written in writes of that many bytes, with that pause between them

The request log entry gets "status": "raw" and "raw_sent": the bytes the client took before it closed the
connection (a client that stops reading an endless head shows here how much it took).
"""

import base64
import binascii
import logging
import socket
import ssl
import time

from .httpcore import HTTPError

log = logging.getLogger("brelmont.rawanswer")

# what is written at once when a piece does not trickle
BLOCK = 256 * 1024


def _requested_node(app, req):
    """The stored file the request names, with Basic authentication; None when there is none."""
    header = req.header("Authorization") or ""
    user = None
    if header[:6].lower() == "basic ":
        try:
            decoded = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
        except (binascii.Error, ValueError, UnicodeDecodeError):
            decoded = ""
        name, sep, password = decoded.partition(":")
        if sep and app.config.check_password(name, password):
            user = name
    if user is None:
        return None
    try:
        target = app.webdav.resolve_path(req.path, user)
    except HTTPError:
        return None
    node = app.webdav.node(target)
    return None if node is None or node.is_dir else node


def _pieces(app, req, rule):
    node = None
    for piece in rule.raw:
        if not isinstance(piece, dict):
            piece = {"text": str(piece)}
        if piece.get("stored"):
            node = node or _requested_node(app, req)
            chunk = None
            if node is not None:
                with open(node.fs_path, "rb") as f:
                    chunk = f.read()
        else:
            text = str(piece.get("text", ""))
            if "{" in text:
                node = node or _requested_node(app, req)
                text = text.replace("{etag}", node.etag if node else "").replace(
                    "{size}", str(node.size) if node else "0").replace(
                    "{sizehex}", "%x" % node.size if node else "0")
            text += str(piece.get("fill_char", "x"))[:1] * int(piece.get("fill", 0))
            text += str(piece.get("end", ""))
            chunk = text.encode("latin-1")
        if not chunk:
            continue
        for _ in range(int(piece.get("repeat", 1))):
            yield chunk, int(piece.get("trickle", 0)), int(piece.get("trickle_ms", 0))


def write(app, h, req, rule, release):
    """Write the raw answer of `rule` on handler `h`; returns the number of bytes the client took."""
    sent = 0
    sock = h.connection
    try:
        for chunk, trickle, pause_ms in _pieces(app, req, rule):
            step = trickle if trickle > 0 else BLOCK
            for start in range(0, len(chunk), step):
                if release.is_set() or h.server.stopping.is_set():
                    return sent
                part = chunk[start:start + step]
                sock.sendall(part)
                sent += len(part)
                if pause_ms:
                    time.sleep(pause_ms / 1000.0)
        if rule.then == "hold":
            h.hold_silently(release)
        elif rule.then == "stall":
            # nothing more is read: a client that goes on sending fills the connection and stalls
            while not release.wait(0.05) and not h.server.stopping.is_set():
                pass
        else:
            # The answer ends with the connection. What the client still sends (a body not read) is taken and
            # dropped until it closes: closing with unread input would reset the connection under the answer.
            sock.shutdown(socket.SHUT_WR)
            h.hold_silently(release)
    except (OSError, ssl.SSLError, socket.timeout) as e:
        log.info("raw answer to %s %s ended after %d bytes: %s", req.method, req.path, sent, e)
    finally:
        h.close_connection = True
    return sent

