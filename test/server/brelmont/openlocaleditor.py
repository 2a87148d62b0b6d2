"""Opening a file in the desktop client from the web: tokens that allow it, and their check.

The web interface hands the client a link with a token it minted for one user and one file; the client asks
the server whether that token stands for that file before it opens anything.

  POST /ocs/v{1,2}.php/apps/files/api/v1/openlocaleditor/<token>?path=/<file>
                                   200 when the token was issued for the requesting user and exactly that path
                                   ("path" from the query or a form body); 404 for an unknown token, another
                                   user's token or another path; 400 without a path. Every check is counted.
  POST /__control/openlocaleditor  {"user": "alice", "path": "/Documents/a.odt"} issues a token (128 letters and
                                   digits) -> {"token": ...}
  GET  /__control/openlocaleditor  the issued tokens: [{"token", "user", "path", "accepted", "refused"}]

A token stays valid until a reset, which drops them all. The path is compared as the client sends it after
one percent-decoding, with a leading "/" added when missing; "/a.odt" and "/A.odt" are two files.
"""

import secrets
import string
import threading
import urllib.parse

from .control import json_reply, read_json
from .httpcore import HTTPError
from .ocs import ocs_route, reply

TOKEN_ALPHABET = string.ascii_letters + string.digits
TOKEN_LENGTH = 128


def new_token():
    return "".join(secrets.choice(TOKEN_ALPHABET) for _ in range(TOKEN_LENGTH))


def rooted(path):
    return path if path.startswith("/") else "/" + path


class LocalEditorTokens:
    def __init__(self):
        self.lock = threading.Lock()
        self.tokens = {}  # token -> {"user", "path", "accepted", "refused"}

    def issue(self, user, path):
        token = new_token()
        with self.lock:
            self.tokens[token] = {"user": user, "path": rooted(path), "accepted": 0, "refused": 0}
        return token

    def check(self, token, user, path):
        """Whether token was issued for user and path; counted on the token when it is known."""
        with self.lock:
            entry = self.tokens.get(token)
            if entry is None:
                return False
            ok = entry["user"] == user and entry["path"] == rooted(path)
            entry["accepted" if ok else "refused"] += 1
            return ok

    def listing(self):
        with self.lock:
            return [dict(entry, token=token) for token, entry in self.tokens.items()]

    def reset(self):
        with self.lock:
            self.tokens.clear()


def form_value(req, name):
    content_type = (req.header("Content-Type") or "").lower()
    if not content_type.startswith("application/x-www-form-urlencoded"):
        return None
    values = urllib.parse.parse_qs(req.body_bytes().decode("utf-8", errors="replace")).get(name)
    return values[0] if values else None


def register(app):
    tokens = LocalEditorTokens()
    app.open_local_editor = tokens
    app.reset_hooks.append(tokens.reset)

    def validate(req, match):
        path = req.query_value("path")
        if path is None:
            path = form_value(req, "path")
        if not path:
            raise HTTPError(400, "No path given")
        if not tokens.check(match.group("token"), req.user, path):
            raise HTTPError(404, "Token not found")
        return reply(req, [])

    def control(req, match):
        if req.method == "GET":
            return json_reply(tokens.listing())
        fields = read_json(req)
        user, path = fields.get("user"), fields.get("path")
        if not isinstance(user, str) or not user or not isinstance(path, str) or not path:
            raise HTTPError(400, "\"user\" and \"path\" are required")
        return json_reply({"token": tokens.issue(user, path)})

    ocs_route(app, r"apps/files/api/v1/openlocaleditor/(?P<token>[^/]+)", validate, methods=("POST",))
    app.add_route(r"^/__control/openlocaleditor/?$", control, methods=("GET", "POST"), auth="loopback",
                  errors="plain", maintenance=False)
