"""The update check of the desktop client.

`GET /updates/client/` (no auth) answers the "corvelclient" XML document for the
channel the query names ("channel", default "stable"), from the configuration:

    "updates": {"stable": {"version": "35.0.0.2", "versionstring": "Vorlan 35.0.0",
                           "web": "https://...", "downloadurl": ""},
                "beta": {...}}

The four keys of a channel entry become child elements of the root, in that
order; a channel without an entry gets an empty root. Each query is written to
the server's log and, like every request, to the request log ("query").
"""

import logging
from xml.sax.saxutils import escape

from .httpcore import Response

log = logging.getLogger("brelmont.updates")

UPDATE_PATH = "/updates/client/"
FIELDS = ("version", "versionstring", "web", "downloadurl")


def document(entry):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<corvelclient>']
    for field in FIELDS:
        if entry and field in entry:
            parts.append("<%s>%s</%s>" % (field, escape(str(entry[field])), field))
    parts.append("</corvelclient>\n")
    return "".join(parts)


def register(app):
    def update_check(req, match):
        log.info("update check: %s", req.query_string)
        channel = req.query_value("channel") or "stable"
        entry = (app.config.get("updates") or {}).get(channel)
        return Response(200, document(entry), "application/xml; charset=utf-8")

    app.add_route(r"^/updates/client/?$", update_check, methods=("GET",), auth="none", errors="plain",
                  maintenance=False)
