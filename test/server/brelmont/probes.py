"""Small routes the client probes: the server root and the no-content probe."""

from .httpcore import Response


def register(app):
    def no_content(req, match):
        return Response(204)

    def root(req, match):
        # answering unauthenticated visitors with a Basic challenge makes clients
        # pick Basic authentication; with "root_login_page" the root is a login
        # page for everybody instead, as on servers that log in in the browser
        if app.config.get("root_login_page"):
            return Response(200, "<!DOCTYPE html><title>Brelmont</title><form><input name=\"user\"></form>\n",
                            "text/html; charset=utf-8")
        app.authenticate(req)
        return Response(200, "<!DOCTYPE html><title>Brelmont</title><p>Brelmont test server</p>\n",
                        "text/html; charset=utf-8")

    app.add_route(r"^/index\.php/204$", no_content, methods=("GET", "HEAD"), auth="none",
                  errors="plain", maintenance=False)
    app.add_route(r"^/(index\.php/?)?$", root, methods=("GET", "HEAD"), auth="none", errors="plain")
