"""User avatars: GET /index.php/avatar/<user>/<size> (old servers) and
GET /remote.php/dav/avatars/<user>/<size>.png.

The user segment is percent-decoded as one path segment, so "a%2Fb" is the
user "a/b". Known users get a square PNG of the asked size (at most 512): as
a server makes for a user who uploaded no picture, a colour of the user's own
with the capital of the display name's first letter or digit (else of the
user id) in white. Unknown users, and users whose entry says "avatar": false,
get a 404.
"""

import struct
import urllib.parse
import zlib

from .httpcore import HTTPError, Response

MAX_SIZE = 512


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


# 5 x 7 glyphs of the capitals and digits, one string of five bits a row.
_GLYPHS = {
    "A": "01110 10001 10001 11111 10001 10001 10001", "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01110 10001 10000 10000 10000 10001 01110", "D": "11110 10001 10001 10001 10001 10001 11110",
    "E": "11111 10000 10000 11110 10000 10000 11111", "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01110 10001 10000 10111 10001 10001 01111", "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110", "J": "00111 00010 00010 00010 00010 10010 01100",
    "K": "10001 10010 10100 11000 10100 10010 10001", "L": "10000 10000 10000 10000 10000 10000 11111",
    "M": "10001 11011 10101 10101 10001 10001 10001", "N": "10001 10001 11001 10101 10011 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110", "P": "11110 10001 10001 11110 10000 10000 10000",
    "Q": "01110 10001 10001 10001 10101 10010 01101", "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110", "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110", "V": "10001 10001 10001 10001 10001 01010 00100",
    "W": "10001 10001 10001 10101 10101 10101 01010", "X": "10001 10001 01010 00100 01010 10001 10001",
    "Y": "10001 10001 01010 00100 00100 00100 00100", "Z": "11111 00001 00010 00100 01000 10000 11111",
    "0": "01110 10001 10011 10101 11001 10001 01110", "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111", "3": "11111 00010 00100 00010 00001 10001 01110",
    "4": "00010 00110 01010 10010 11111 00010 00010", "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110", "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110", "9": "01110 10001 10001 01111 00001 00010 01100",
}


def initial_of(*names):
    """The capital of the first letter or digit of the first name that has one drawn, or None."""
    for name in names:
        for ch in name or "":
            if ch.isalnum():
                capital = ch.upper()
                if capital in _GLYPHS:
                    return capital
                break
    return None


def png(size, rgb, letter=None):
    """A size x size opaque PNG filled with one colour, the letter (one of the glyphs) in white at its middle."""
    rows = [bytearray(bytes(rgb) * size) for _ in range(size)]
    glyph = _GLYPHS.get(letter) if letter else None
    if glyph and size >= 7:
        lines = glyph.split()
        scale = max(1, size // 14)
        left = (size - 5 * scale) // 2
        top = (size - 7 * scale) // 2
        for gy, line in enumerate(lines):
            for gx, bit in enumerate(line):
                if bit != "1":
                    continue
                for y in range(top + gy * scale, top + (gy + 1) * scale):
                    start = (left + gx * scale) * 3
                    rows[y][start:start + 3 * scale] = b"\xff\xff\xff" * scale
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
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
        letter = initial_of(app.config.display_name(user), user)
        return Response(200, png(size, colour_of(user), letter), "image/png")

    app.add_route(r"^/index\.php/avatar/(?P<user>[^/]+)/(?P<size>\d+)/?$", avatar, methods=("GET", "HEAD"),
                  errors="plain")
    app.add_route(r"^/remote\.php/dav/avatars/(?P<user>[^/]+)/(?P<size>\d+)\.png$", avatar,
                  methods=("GET", "HEAD"), errors="plain")
