"""App passwords: extra passwords of a user that a client can have revoked.

Configuration: "app_passwords": {"alice": ["app-token-1", ...]}. Each one
authenticates like the user's password until it is revoked with

  DELETE /ocs/v2.php/core/apppassword     (authenticated with that app password)

which answers 200; requests with a revoked app password get 401 afterwards.
Revoking while authenticated with the normal password answers 403. Revocations
are kept in memory and dropped on reset.

Other modules (the browser login) hand out new app passwords with
`app.mint_app_password(user)`; minted ones work like configured ones and are
forgotten on reset.
"""

import base64
import binascii
import secrets
import threading

from .httpcore import HTTPError
from .ocs import ocs_route, reply


def _basic_password(req):
    header = req.header("Authorization") or ""
    if header[:6].lower() != "basic ":
        return None
    try:
        decoded = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
    except (binascii.Error, ValueError, UnicodeDecodeError):
        return None
    _, sep, password = decoded.partition(":")
    return password if sep else None


def register(app):
    config = app.config
    lock = threading.Lock()
    revoked = set()
    minted = set()

    def valid_app_password(user, password):
        tokens = (config.get("app_passwords") or {}).get(user) or []
        with lock:
            known = password in tokens or (user, password) in minted
            return known and (user, password) not in revoked

    def mint(user):
        password = secrets.token_urlsafe(48)
        with lock:
            minted.add((user, password))
        return password

    app.mint_app_password = mint
    # for the remote wipe: whose token it is, and its revocation once the device reported the wipe
    app.valid_app_password = valid_app_password

    def revoke_app_password(user, password):
        with lock:
            revoked.add((user, password))

    app.revoke_app_password = revoke_app_password

    # App passwords authenticate everywhere the normal password does.
    check_password = config.check_password

    def check_with_app_passwords(user, password):
        return check_password(user, password) or valid_app_password(user, password)

    config.check_password = check_with_app_passwords

    def clear():
        with lock:
            revoked.clear()
            minted.clear()

    app.reset_hooks.append(clear)

    def revoke(req, match):
        password = _basic_password(req)
        if password is None or not valid_app_password(req.user, password):
            raise HTTPError(403, "Only an app password can be revoked")
        with lock:
            revoked.add((req.user, password))
        return reply(req, [])

    ocs_route(app, "core/apppassword", revoke, methods=("DELETE",))
