"""Unified search: the providers of the server and a search per provider, paged with a cursor.

  /ocs/v2.php/search/providers                       GET  the providers, "files" first
  /ocs/v2.php/search/providers/<id>/search           GET  ?term=<text>[&cursor=<n>][&limit=<n>]

"files" searches the names in the user's tree (case-insensitively; the root itself never matches). Its
entries point at the file manager ("/index.php/apps/files/?dir=<folder>&scrollto=<name>") and, for files, at
a thumbnail ("/index.php/core/preview?fileId=<id>&x=32&y=32"). The cursor is the offset of the next page;
"isPaginated" is true while more entries remain.

Further providers come from the configuration, keyed by id:

  "search_providers": {"mail": {"name": "Mail", "order": 10,
                                "entries": [{"title": ..., "subline": ..., ...}, ...],
                                "status": 500,          # optional: every search fails with it
                                "data": {...}}}         # optional: the reply's data, sent as it stands

Configured entries are filtered by their title and paged like the files. "search_page_size" (default 5) is
the limit when a request names none.
"""

import urllib.parse

from .httpcore import HTTPError
from .ocs import ocs_route, reply

FILES_PROVIDER = {"id": "files", "name": "Files", "order": 5}
DEFAULT_PAGE_SIZE = 5


def _number(req, name, default, minimum):
    raw = req.query_value(name)
    if raw is None or raw == "":
        return default
    try:
        value = int(raw)
    except ValueError:
        raise HTTPError(400, "%s must be a number" % name, ocs_status=400)
    if value < minimum:
        raise HTTPError(400, "%s must be at least %d" % (name, minimum), ocs_status=400)
    return value


def _page(entries, cursor, limit):
    page = entries[cursor:cursor + limit]
    return {"entries": page, "cursor": cursor + len(page), "isPaginated": cursor + len(page) < len(entries)}


def file_entry(node):
    folder, _, name = node.path.rpartition("/")
    folder = "/" + folder
    query = "dir=%s&scrollto=%s" % (urllib.parse.quote(folder, safe="/"), urllib.parse.quote(name, safe=""))
    entry = {"title": name, "subline": folder, "resourceUrl": "/index.php/apps/files/?" + query,
             "rounded": False, "attributes": {"fileId": str(node.fileid), "path": "/" + node.path}}
    if node.is_dir:
        entry["thumbnailUrl"] = ""
        entry["icon"] = "icon-folder"
    else:
        entry["thumbnailUrl"] = "/index.php/core/preview?fileId=%d&x=32&y=32" % node.fileid
        entry["icon"] = "icon-filetype-text"
    return entry


def register(app):
    def configured():
        providers = app.config.get("search_providers") or {}
        return {pid: p for pid, p in providers.items() if isinstance(p, dict)}

    def providers(req, match):
        listed = [dict(FILES_PROVIDER)]
        for pid, provider in sorted(configured().items()):
            listed.append({"id": pid, "name": provider.get("name", pid), "order": provider.get("order", 0)})
        return reply(req, listed)

    def search(req, match):
        pid = urllib.parse.unquote(match.group("provider"))
        term = req.query_value("term")
        if term is None:
            raise HTTPError(400, "term is missing", ocs_status=400)
        cursor = _number(req, "cursor", 0, 0)
        limit = _number(req, "limit", int(app.config.get("search_page_size", DEFAULT_PAGE_SIZE)), 1)
        needle = term.casefold()
        if pid == FILES_PROVIDER["id"]:
            app.storage.scan(req.user)
            nodes = [n for n in app.storage.descendants(req.user, "") if needle and needle in n.name.casefold()]
            data = dict(_page([file_entry(n) for n in nodes], cursor, limit), name=FILES_PROVIDER["name"])
            return reply(req, data)
        provider = configured().get(pid)
        if provider is None:
            raise HTTPError(404, "Unknown search provider", ocs_status=404)
        if provider.get("status"):
            raise HTTPError(int(provider["status"]), "Search failed", ocs_status=int(provider["status"]))
        if "data" in provider:
            return reply(req, provider["data"])
        entries = [e for e in provider.get("entries", [])
                   if needle and needle in str(e.get("title", "")).casefold()]
        return reply(req, dict(_page(entries, cursor, limit), name=provider.get("name", pid)))

    ocs_route(app, "search/providers", providers)
    ocs_route(app, r"search/providers/(?P<provider>[^/?#]+)/search", search)
