"""Browser login, version 2: a client asks for a flow, the user grants it in a
browser, and the client's polls then fetch a fresh app password once.

  POST /index.php/login/v2            (no auth) -> {"poll": {"token", "endpoint"}, "login"}
  GET  /index.php/login/v2/flow/<id>  (no auth) the page the browser opens (200, HTML)
  POST /index.php/login/v2/poll       (no auth) form body "token=<poll token>": 404 while the
                                      flow waits (and for an unknown token); once granted, exactly
                                      once {"server", "loginName", "appPassword"}; the flow is gone
                                      after that
  GET  /__control/loginflow           the flows, oldest first: [{"id", "login", "user", "state"}]
                                      ("user": the login name the client asked to pre-fill)
  POST /__control/loginflow/grant     {"user": "alice", "flow": id or login URL} plays the browser's
                                      grant (default flow: the newest waiting one) -> {"flow": id}

The poll token never appears in the login URL, so the browser side cannot poll.
The app password is minted by the app-password module: it authenticates like
the user's password until it is revoked. "server" is the base URL the client
reached the server under. Flows are dropped on reset.
"""

import html
import secrets
import threading
import urllib.parse

from .control import json_reply, read_json
from .httpcore import HTTPError, Response

START = "/index.php/login/v2"
POLL = START + "/poll"
FLOW_PAGE = START + "/flow/"


def register(app):
    lock = threading.Lock()
    flows = []  # dicts: id, token, login, user, state ("waiting" | "granted"), grant

    def clear():
        with lock:
            flows.clear()

    app.reset_hooks.append(clear)

    def start(req, match):
        flow_id = secrets.token_hex(8)
        flow = {"id": flow_id, "token": secrets.token_urlsafe(32), "user": "", "state": "waiting",
                "login": req.base_url + FLOW_PAGE[1:] + flow_id, "grant": None}
        with lock:
            flows.append(flow)
        return json_reply({"poll": {"token": flow["token"], "endpoint": req.base_url + POLL[1:]},
                           "login": flow["login"]})

    def page(req, match):
        with lock:
            flow = next((f for f in flows if f["id"] == match.group("id")), None)
            if flow is None:
                raise HTTPError(404, "No such login flow")
            prefill = req.query_value("user", "")
            flow["user"] = prefill
        body = ("<!DOCTYPE html><title>Connect to your account</title>"
                "<p>Grant access to the client</p><input name=\"user\" value=\"%s\">\n" % html.escape(prefill))
        return Response(200, body, "text/html; charset=utf-8")

    def poll(req, match):
        try:
            form = urllib.parse.parse_qs(req.body_bytes().decode("utf-8"), strict_parsing=False)
        except UnicodeDecodeError:
            form = {}
        token = (form.get("token") or [""])[0]
        with lock:
            flow = next((f for f in flows if token and secrets.compare_digest(f["token"], token)), None)
            if flow is None or flow["state"] != "granted":
                raise HTTPError(404, "The login flow is not granted (yet)")
            flows.remove(flow)
        user = flow["grant"]
        return json_reply({"server": req.base_url.rstrip("/"), "loginName": user,
                           "appPassword": app.mint_app_password(user)})

    def control_list(req, match):
        with lock:
            return json_reply([{k: f[k] for k in ("id", "login", "user", "state")} for f in flows])

    def control_grant(req, match):
        fields = read_json(req, default={})
        if not isinstance(fields, dict):
            raise HTTPError(400, "A JSON object is required")
        user = str(fields.get("user") or (app.config.users() or [""])[0])
        if not app.config.user_exists(user):
            raise HTTPError(400, "No such user %r" % user)
        wanted = str(fields.get("flow") or "")
        with lock:
            waiting = [f for f in flows if f["state"] == "waiting"]
            if wanted:
                flow = next((f for f in waiting if wanted in (f["id"], f["login"])), None)
            else:
                flow = waiting[-1] if waiting else None
            if flow is None:
                raise HTTPError(404, "No waiting login flow")
            flow["state"] = "granted"
            flow["grant"] = user
            return json_reply({"flow": flow["id"]})

    app.add_route(r"^" + START + r"$", start, methods=("POST",), auth="none", errors="plain")
    app.add_route(r"^" + POLL + r"$", poll, methods=("POST",), auth="none", errors="plain")
    app.add_route(r"^" + FLOW_PAGE + r"(?P<id>[0-9a-f]+)$", page, methods=("GET",), auth="none", errors="plain")
    app.add_route(r"^/__control/loginflow/?$", control_list, methods=("GET",), auth="loopback",
                  errors="plain", maintenance=False)
    app.add_route(r"^/__control/loginflow/grant/?$", control_grant, methods=("POST",), auth="loopback",
                  errors="plain", maintenance=False)
