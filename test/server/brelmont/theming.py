"""The theming app's generic file-type icons: GET /index.php/apps/theming/img/core/filetypes/<name>.svg.

Served to everybody, as the web pages show them before a login. Each known type is a small sheet with a folded
corner and a mark of its own colour; a name the server does not know answers 404.
"""

from .httpcore import HTTPError, Response

ICON_COLOURS = {
    "file": "#969696",
    "text": "#5a5a5a",
    "image": "#e84e3c",
    "audio": "#8e44ad",
    "video": "#2c82c9",
    "x-office-document": "#2a7ab8",
    "x-office-drawing": "#e8a13c",
    "x-office-presentation": "#d35400",
    "application-pdf": "#c0392b",
}

SVG = ('<?xml version="1.0" encoding="UTF-8"?>\n'
       '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">'
       '<path d="M6 2h14l6 6v22H6z" fill="#ffffff" stroke="#b0b0b0"/>'
       '<path d="M20 2v6h6" fill="none" stroke="#b0b0b0"/>'
       '<rect x="10" y="14" width="12" height="10" fill="%s"/></svg>\n')


def icon(name):
    """The SVG document of a known type's icon, or None."""
    colour = ICON_COLOURS.get(name)
    return None if colour is None else (SVG % colour).encode("utf-8")


def register(app):
    def filetype(req, match):
        body = icon(match.group("name"))
        if body is None:
            raise HTTPError(404, "No such file-type icon")
        return Response(200, body, "image/svg+xml")

    app.add_route(r"^/index\.php/apps/theming/img/core/filetypes/(?P<name>[A-Za-z0-9._-]+)\.svg$", filetype,
                  methods=("GET", "HEAD"), auth="none", errors="plain")
