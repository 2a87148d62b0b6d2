"""Navigation apps: GET /ocs/v{1,2}.php/core/navigation/apps.

The configuration's "navigation_apps" (default: one "files" app) is the "data" of the reply, as it is, so tests
can also serve what is not a list. The reply carries an ETag made from the data; a request whose If-None-Match
names it gets 304 with an empty body.
"""

import hashlib

from .httpcore import Response
from .ocs import dumps, ocs_route, reply

DEFAULT_APPS = [{"id": "files", "order": 0, "href": "/apps/files/", "icon": "/core/img/files.svg",
                 "type": "link", "name": "Files", "active": False, "classes": "", "unread": 0}]


def register(app):
    def apps(req, match):
        data = app.config.get("navigation_apps")
        if data is None:
            data = DEFAULT_APPS
        if req.query_value("absolute") == "true" and isinstance(data, list):
            base = req.base_url.rstrip("/")
            absolute = []
            for entry in data:
                if isinstance(entry, dict):
                    entry = dict(entry)
                    for field in ("href", "icon"):
                        value = entry.get(field)
                        if isinstance(value, str) and value.startswith("/"):
                            entry[field] = base + value
                absolute.append(entry)
            data = absolute
        etag = '"%s"' % hashlib.sha1(dumps(data).encode("utf-8")).hexdigest()
        if req.header("If-None-Match") == etag:
            return Response(304, b"", headers=[("ETag", etag)])
        return reply(req, data, headers=[("ETag", etag)])

    ocs_route(app, "core/navigation/apps", apps)
