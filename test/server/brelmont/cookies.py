"""Cookies for the client's cookie jar.

  GET /index.php/testing/cookies

answers every entry of the configuration list "set_cookies" (full Set-Cookie
header values) as its own Set-Cookie header, and echoes the Cookie header the
request carried: {"cookie": "<value or null>"}.
"""

import json

from .httpcore import Response


def register(app):
    def cookies(req, match):
        resp = Response(200, json.dumps({"cookie": req.header("Cookie")}), "application/json; charset=utf-8")
        for value in app.config.get("set_cookies") or []:
            resp.add_header("Set-Cookie", value)
        return resp

    app.add_route(r"^/index\.php/testing/cookies$", cookies, methods=("GET",), errors="plain")
