"""User avatars: GET /index.php/avatar/<user>/<size> (old servers) and
GET /remote.php/dav/avatars/<user>/<size>.png.

The user segment is percent-decoded as one path segment, so "a%2Fb" is the
user "a/b". Known users get a square PNG of the asked size (at most 512);
unknown users, and users whose entry says "avatar": false, get a 404.
"""

import struct
import urllib.parse
import zlib

from .httpcore import HTTPError, Response

MAX_SIZE = 512


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size, rgb):
    """A size x size opaque PNG filled with one colour."""
    row = b"\x00" + bytes(rgb) * size
    raw = row * size
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw))
            + _chunk(b"IEND", b""))


def colour_of(user):
    digest = zlib.crc32(user.encode("utf-8"))
    return (digest & 0xFF, (digest >> 8) & 0xFF, (digest >> 16) & 0xFF)


def register(app):
    def avatar(req, match):
        user = urllib.parse.unquote(match.group("user"), errors="strict")
        size = int(match.group("size"))
        if not app.config.has_avatar(user):
            raise HTTPError(404, "No avatar for %s" % user)
        size = max(1, min(size, MAX_SIZE))
        return Response(200, png(size, colour_of(user)), "image/png")

    app.add_route(r"^/index\.php/avatar/(?P<user>[^/]+)/(?P<size>\d+)/?$", avatar, methods=("GET", "HEAD"),
                  errors="plain")
    app.add_route(r"^/remote\.php/dav/avatars/(?P<user>[^/]+)/(?P<size>\d+)\.png$", avatar,
                  methods=("GET", "HEAD"), errors="plain")
