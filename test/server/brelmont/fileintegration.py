"""What the file-manager integration asks of the server beside WebDAV.

- POST /ocs/v{1,2}.php/apps/files/api/v1/directEditing/open?path=P&editorId=E: opens the user's file P in the
  direct editor E (one of the editors that GET .../directEditing lists). The reply's data is {"url": ...}, a
  page of this server ("<base>index.php/apps/files/directEditing/<token>"); every opening gets a new token.
  An unknown editor is a 400, a path that is no file of the user a 404.
  GET /__control/directediting lists the openings: [{"user", "path", "editorId", "token"}].
- GET /index.php/core/preview?fileId=&x=&y=&a=: a PNG of x by y pixels (each between 1 and 1024) of the
  requesting user's file with that id. The id may be the numeric id or the long id ("00000042ocinstance"): its
  leading digits count. A missing or unknown id, or a folder, is a 404; a bad size is a 400.
- Governance labels, kept per file id (the leading digits of the id in the path) and label kind:
  GET  /ocs/v2.php/apps/governance/v1/labels/FILES/<id>: {"SENSITIVITY": [...], "RETENTION": [...],
       "HOLD": [...]}, the assigned labels of each kind.
  GET  /ocs/v2.php/apps/governance/v1/labels/FILES/<id>/<kind>/available (kind in lower case): the labels
       of that kind that may be applied, each {"id", "name", "priority", "description", "color",
       "isAssigned"}.
  POST /ocs/v2.php/apps/governance/v1/labels/FILES/<id>/<KIND>/<labelId>: assigns the label; a kind with
       the behaviour "unique" (sensitivity) keeps only that one.
  DELETE (same path): removes it. An unknown label id is a 404 (OCS 998), an unknown file id too.
  The configuration's "governance_labels" replaces the built-in catalogue: {"sensitivity": [{"id": "1",
  "name": ..., "priority": 1, "description": ..., "color": ...}], "retention": [...], "hold": [...]}.
  GET /__control/governance lists the assignments: {"<fileid>": {"sensitivity": ["1"], ...}}.
"""

import copy
import re
import secrets
import threading
import urllib.parse

from . import avatars
from .control import json_reply
from .httpcore import HTTPError, Response
from .ocs import ocs_route, reply
from .ocsservices import DEFAULT_EDITORS

MAX_PREVIEW = 1024

KINDS = ("sensitivity", "retention", "hold")
UNIQUE_KINDS = ("sensitivity",)

DEFAULT_LABELS = {
    "sensitivity": [
        {"id": "1", "name": "Public", "priority": 1, "description": "Anybody may read it", "color": "#46ba61"},
        {"id": "2", "name": "Internal", "priority": 2, "description": "Staff only", "color": "#eca700"},
        {"id": "3", "name": "Confidential", "priority": 3, "description": "Named people only", "color": "#e9322d"},
    ],
    "retention": [
        {"id": "10", "name": "Keep one year", "priority": 1, "description": "Deleted after a year",
         "color": "#0082c9"},
        {"id": "11", "name": "Keep ten years", "priority": 2, "description": "Deleted after ten years",
         "color": "#0082c9"},
    ],
    "hold": [
        {"id": "20", "name": "Litigation", "priority": 1, "description": "Kept while the case runs",
         "color": "#745bca"},
    ],
}


def leading_digits(text):
    match = re.match(r"\d+", text or "")
    return int(match.group(0)) if match else None


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.openings = []
            # fileid -> kind -> list of label ids, in the order they were assigned
            self.assigned = {}


def register(app):
    state = State()
    app.reset_hooks.append(state.reset)

    def user_file(req, fileid):
        if fileid is None:
            return None
        node = app.storage.node_by_id(fileid)
        if node is None or node.user != req.user:
            return None
        return node

    # --- direct editing ---------------------------------------------------------------

    def open_direct_editor(req, match):
        path = req.query_value("path") or ""
        editor = req.query_value("editorId") or ""
        editors = app.config.get("direct_editing")
        if editors is None:
            editors = DEFAULT_EDITORS
        if editor not in editors:
            raise HTTPError(400, "Unknown editor")
        rel = path.strip("/")
        # a path that would leave the user's files is refused by the storage (400)
        node = app.storage.node(req.user, rel) if rel else None
        if node is None or node.is_dir:
            raise HTTPError(404, "File not found")
        token = secrets.token_hex(8)
        with state.lock:
            state.openings.append({"user": req.user, "path": rel, "editorId": editor, "token": token})
        return reply(req, {"url": "%sindex.php/apps/files/directEditing/%s" % (req.base_url, token)})

    ocs_route(app, "apps/files/api/v1/directEditing/open", open_direct_editor, methods=("POST",))

    # --- previews ---------------------------------------------------------------------

    def preview(req, match):
        node = user_file(req, leading_digits(req.query_value("fileId")))
        if node is None or node.is_dir:
            raise HTTPError(404, "No preview")
        try:
            width = int(req.query_value("x") or "")
            height = int(req.query_value("y") or "")
        except ValueError:
            raise HTTPError(400, "Bad size")
        if not (1 <= width <= MAX_PREVIEW and 1 <= height <= MAX_PREVIEW):
            raise HTTPError(400, "Bad size")
        size = max(width, height) if req.query_value("a") != "true" else min(width, height)
        return Response(200, avatars.png(size, avatars.colour_of(node.path)), "image/png")

    app.add_route(r"^/index\.php/core/preview/?$", preview, methods=("GET",), errors="plain")

    # --- governance labels ------------------------------------------------------------

    def catalogue():
        configured = app.config.get("governance_labels")
        labels = configured if isinstance(configured, dict) else DEFAULT_LABELS
        return {kind: [label for label in labels.get(kind, []) if isinstance(label, dict)] for kind in KINDS}

    def labelled_file(req, match):
        fileid = int(match.group("id"))
        if user_file(req, fileid) is None:
            raise HTTPError(404, "File not found")
        return fileid

    def assigned_of(fileid, kind):
        return state.assigned.get(fileid, {}).get(kind, [])

    def file_labels(req, match):
        fileid = labelled_file(req, match)
        labels = catalogue()
        with state.lock:
            data = {kind.upper(): [copy.deepcopy(label) for label in labels[kind]
                                   if str(label.get("id")) in assigned_of(fileid, kind)] for kind in KINDS}
        return reply(req, data)

    def available(req, match):
        fileid = labelled_file(req, match)
        kind = match.group("kind")
        with state.lock:
            assigned = list(assigned_of(fileid, kind))
        result = []
        for label in catalogue()[kind]:
            entry = copy.deepcopy(label)
            entry["isAssigned"] = str(label.get("id")) in assigned
            result.append(entry)
        return reply(req, result)

    def change(req, match):
        fileid = labelled_file(req, match)
        kind = match.group("kind").lower()
        label_id = urllib.parse.unquote(match.group("label"))
        if not any(str(label.get("id")) == label_id for label in catalogue()[kind]):
            raise HTTPError(404, "Unknown label")
        with state.lock:
            kinds = state.assigned.setdefault(fileid, {})
            current = kinds.setdefault(kind, [])
            if req.method == "POST":
                if kind in UNIQUE_KINDS:
                    current.clear()
                if label_id not in current:
                    current.append(label_id)
            elif label_id in current:
                current.remove(label_id)
        return reply(req, [])

    base = r"apps/governance/v1/labels/FILES/(?P<id>\d+)"
    ocs_route(app, base, file_labels)
    ocs_route(app, base + r"/(?P<kind>sensitivity|retention|hold)/available", available)
    ocs_route(app, base + r"/(?P<kind>SENSITIVITY|RETENTION|HOLD)/(?P<label>[^/]+)", change,
              methods=("POST", "DELETE"))

    # --- control ------------------------------------------------------------------------

    def control_openings(req, match):
        with state.lock:
            return json_reply(copy.deepcopy(state.openings))

    def control_governance(req, match):
        with state.lock:
            return json_reply({str(fileid): copy.deepcopy(kinds) for fileid, kinds in state.assigned.items()})

    app.add_route(r"^/__control/directediting/?$", control_openings, methods=("GET",), auth="loopback",
                  errors="plain", maintenance=False)
    app.add_route(r"^/__control/governance/?$", control_governance, methods=("GET",), auth="loopback",
                  errors="plain", maintenance=False)
