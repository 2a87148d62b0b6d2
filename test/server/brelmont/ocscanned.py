"""Canned OCS answers for client tests: /ocs/v{1,2}.php/apps/testing/canned/<name>.

The running configuration's "ocs_canned" maps a name to an answer:
    {"status": 200, "body": "<text>" or a JSON value, "pretty": false,
     "etag": "\"abc\"", "content_type": "..."}
A JSON value is serialised compactly (or indented with "pretty"). With an
"etag", a request whose If-None-Match names it gets 304 with an empty body.
A name without an entry echoes the request in an OCS envelope.
"""

import json

from .httpcore import Response
from .ocs import OCS_PATTERN, dumps, reply

VERBS = ("GET", "POST", "PUT", "DELETE")


def canned_response(req, entry):
    etag = entry.get("etag")
    headers = [("ETag", etag)] if etag else []
    if etag and req.header("If-None-Match") == etag:
        return Response(304, b"", headers=headers)
    body = entry.get("body", "")
    content_type = entry.get("content_type")
    if not isinstance(body, str):
        body = json.dumps(body, indent=1) if entry.get("pretty") else dumps(body)
        content_type = content_type or "application/json; charset=utf-8"
    return Response(int(entry.get("status", 200)), body, content_type or "text/plain; charset=utf-8",
                    headers)


def register(app):
    def canned(req, match):
        entry = (app.config.get("ocs_canned") or {}).get(match.group("name"))
        if entry is not None:
            return canned_response(req, entry)
        body = req.body_preview.decode("utf-8", errors="replace") if req.body_size else ""
        data = {"method": req.method, "query": req.query_string, "body": body,
                "content_type": req.header("Content-Type") or ""}
        return reply(req, data)

    app.add_route(OCS_PATTERN + r"apps/testing/canned/(?P<name>[^/]+)/?$", canned, methods=VERBS,
                  errors="ocs")
