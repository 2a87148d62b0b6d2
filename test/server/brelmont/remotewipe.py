"""Remote wipe: the administrator orders a device's app password to be wiped.

  POST /__control/wipe            {"user": "alice", "token": "<app password>"} marks that app
                                  password "to be wiped" (400 for an unknown user, 404 for a token
                                  that is not one of the user's app passwords)
  GET  /__control/wipe            the marked tokens: [{"user", "token", "state"}], state "pending"
                                  until the client reports success, then "wiped"
  POST /index.php/core/wipe/check   (no auth) form body "token=<app password>":
                                  {"wipe": true} for a marked token, {"wipe": false} for any other
                                  app password, 404 {} for an unknown token
  POST /index.php/core/wipe/success (no auth) same body: for a pending token records the wipe,
                                  revokes the token and answers {}; 404 {} otherwise

Requests authenticated with a marked token get 401 from the moment it is marked, which is what
makes the client ask whether it is to wipe. Marks are dropped on reset.
"""

import threading
import urllib.parse

from .control import json_reply, read_json
from .httpcore import HTTPError

CHECK = "/index.php/core/wipe/check"
SUCCESS = "/index.php/core/wipe/success"


def _form_token(req):
    try:
        form = urllib.parse.parse_qs(req.body_bytes().decode("utf-8"), strict_parsing=False)
    except UnicodeDecodeError:
        form = {}
    return (form.get("token") or [""])[0]


def register(app):
    config = app.config
    lock = threading.Lock()
    marks = []  # dicts: user, token, state ("pending" | "wiped")

    def mark_of(token):
        return next((m for m in marks if token and m["token"] == token), None)

    # A marked token no longer authenticates anything.
    check_password = config.check_password

    def check_unless_marked(user, password):
        with lock:
            if any(m["user"] == user and m["token"] == password for m in marks):
                return False
        return check_password(user, password)

    config.check_password = check_unless_marked

    def clear():
        with lock:
            marks.clear()

    app.reset_hooks.append(clear)

    def owner_of(token):
        """The user whose (unmarked, unrevoked) app password this is, or None."""
        for user in config.users():
            if app.valid_app_password(user, token):
                return user
        return None

    def check(req, match):
        token = _form_token(req)
        with lock:
            mark = mark_of(token)
        if mark is not None and mark["state"] == "pending":
            return json_reply({"wipe": True})
        if mark is None and token and owner_of(token) is not None:
            return json_reply({"wipe": False})
        return json_reply({}, status=404)

    def success(req, match):
        token = _form_token(req)
        with lock:
            mark = mark_of(token)
            if mark is None or mark["state"] != "pending":
                return json_reply({}, status=404)
            mark["state"] = "wiped"
        app.revoke_app_password(mark["user"], token)
        return json_reply({})

    def control_mark(req, match):
        fields = read_json(req, default={})
        if not isinstance(fields, dict):
            raise HTTPError(400, "A JSON object is required")
        user = str(fields.get("user") or "")
        token = str(fields.get("token") or "")
        if not config.user_exists(user):
            raise HTTPError(400, "No such user %r" % user)
        if not token or not app.valid_app_password(user, token):
            raise HTTPError(404, "Not an app password of %s" % user)
        with lock:
            if mark_of(token) is None:
                marks.append({"user": user, "token": token, "state": "pending"})
        return json_reply({"user": user, "state": "pending"})

    def control_list(req, match):
        with lock:
            return json_reply([dict(m) for m in marks])

    app.add_route(r"^" + CHECK + r"$", check, methods=("POST",), auth="none", errors="plain")
    app.add_route(r"^" + SUCCESS + r"$", success, methods=("POST",), auth="none", errors="plain")
    app.add_route(r"^/__control/wipe/?$", control_mark, methods=("POST",), auth="loopback", errors="plain",
                  maintenance=False)
    app.add_route(r"^/__control/wipe/?$", control_list, methods=("GET",), auth="loopback", errors="plain",
                  maintenance=False)
