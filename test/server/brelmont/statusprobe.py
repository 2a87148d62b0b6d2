"""Where status.php answers: a server may live in a sub-folder, or have moved.

"status_paths" lists the request paths that answer the status document
(default: only "/status.php"); any other ".../status.php" is a 404.
"status_redirects" maps a request path to {"status": 301, "location": URL};
a relative location is resolved by the client against the request URL.
"""

from .httpcore import HTTPError, Response
from .ocs import dumps, status_document

DEFAULT_STATUS_PATHS = ["/status.php"]


def register(app):
    config = app.config

    def status(req, match):
        redirect = (config.get("status_redirects") or {}).get(req.path)
        if redirect is not None:
            code = int(redirect.get("status", 301))
            return Response(code, "", headers=[("Location", str(redirect.get("location", "")))])
        paths = config.get("status_paths")
        if paths is None:
            paths = DEFAULT_STATUS_PATHS
        if req.path not in paths:
            raise HTTPError(404, "No status.php at %s" % req.path)
        return Response(200, dumps(status_document(config)), "application/json; charset=utf-8")

    app.add_route(r"^/(?:.*/)?status\.php$", status, methods=("GET", "HEAD"), auth="none", errors="plain",
                  maintenance=False)
