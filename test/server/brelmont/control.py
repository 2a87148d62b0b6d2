"""The test-control API under /__control/ (loopback clients only, no auth).

  POST   /__control/reset         wipe files, metadata, locks, faults, request log;
                                  restore the startup configuration
  POST   /__control/faults        add a fault rule (see faults.py) -> {"id": N}
  GET    /__control/faults        list the rules
  DELETE /__control/faults        remove all rules (and release held requests)
  DELETE /__control/faults/<id>   remove one rule
  GET    /__control/requests      the request log (control requests are not logged)
  DELETE /__control/requests      clear it
  GET    /__control/config        the running configuration
  POST   /__control/config        merge a partial configuration (null removes a key)
  POST   /__control/locks         lock a file as another user or app: {"tree": "alice",
                                  "path": "/a.txt", "owner": "bob", "type": 0|1|2,
                                  "editor": "", "timeout": seconds} -> the lock
  GET    /__control/locks         list locks; DELETE removes them all
  POST   /__control/rescan        pick up changes made directly in the data folder
  GET    /__control/cert          the TLS certificate (PEM), 404 without --https
  GET    /__control/info          base URL, data folder, users
"""

import json

from .httpcore import HTTPError, Response

JSON_TYPE = "application/json; charset=utf-8"


def json_reply(value, status=200):
    return Response(status, json.dumps(value, indent=1, sort_keys=False), JSON_TYPE)


def read_json(req, default=None):
    body = req.body_bytes()
    if not body.strip():
        if default is not None:
            return default
        raise HTTPError(400, "A JSON body is required")
    try:
        return json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as e:
        raise HTTPError(400, "Invalid JSON: %s" % e)


def register(app):
    def route(path, handler, methods):
        app.add_route(r"^/__control/" + path + r"/?$", handler, methods=methods, auth="loopback",
                      errors="plain", maintenance=False)

    def reset(req, match):
        app.reset()
        return json_reply({"ok": True})

    def faults(req, match):
        if req.method == "GET":
            return json_reply(app.faults.list())
        if req.method == "DELETE":
            app.faults.clear()
            return json_reply({"ok": True})
        fields = read_json(req)
        try:
            rule = app.faults.add(fields)
        except (ValueError, TypeError) as e:
            raise HTTPError(400, str(e))
        return json_reply({"id": rule.id})

    def fault_item(req, match):
        if not app.faults.remove(int(match.group("id"))):
            raise HTTPError(404, "No such fault rule")
        return json_reply({"ok": True})

    def requests(req, match):
        if req.method == "DELETE":
            app.requests.clear()
            return json_reply({"ok": True})
        return json_reply(app.requests.entries())

    def config(req, match):
        if req.method == "POST":
            try:
                app.config.merge(read_json(req))
            except ValueError as e:
                raise HTTPError(400, str(e))
        return json_reply(app.config.snapshot())

    def lock_dict(lock):
        return {"token": lock.token, "tree": lock.tree, "path": "/" + lock.path, "owner": lock.owner,
                "kind": lock.kind, "type": lock.owner_type, "editor": lock.editor,
                "time": int(lock.created), "timeout": lock.timeout}

    def locks(req, match):
        db = app.storage.db
        if req.method == "GET":
            with app.storage.lock:
                rows = [r["token"] for r in db.execute("SELECT token FROM locks ORDER BY created")]
            return json_reply([lock_dict(l) for l in (app.locks.find(t) for t in rows) if l is not None])
        if req.method == "DELETE":
            with app.storage.lock:
                db.execute("DELETE FROM locks")
            return json_reply({"ok": True})
        fields = read_json(req)
        if not isinstance(fields, dict):
            raise HTTPError(400, "A JSON object is required")
        tree = str(fields.get("tree") or (app.config.users() or [""])[0])
        rel = "/".join(p for p in str(fields.get("path", "")).split("/") if p)
        try:
            owner_type = int(fields.get("type", 0))
            timeout = fields.get("timeout")
            timeout = None if timeout is None else int(timeout)
        except (TypeError, ValueError):
            raise HTTPError(400, "type and timeout must be numbers")
        with app.storage.lock:
            if not app.config.user_exists(tree) or app.storage.node(tree, rel) is None:
                raise HTTPError(404, "No such file")
            if app.locks.user_lock(tree, rel) is not None:
                raise HTTPError(409, "The file is already locked")
            owner = str(fields.get("owner", "bob"))
            editor = fields.get("editor")
            if editor is None:
                editor = "" if owner_type == 0 else app.config.display_name(owner)
            lock = app.locks.add(tree, rel, owner, "user", owner_type=owner_type, editor=str(editor),
                                 timeout=timeout)
            if rel:
                app.storage.bump(tree, [rel.rpartition("/")[0]])
        return json_reply(lock_dict(lock))

    def rescan(req, match):
        for user in app.config.users():
            app.storage.scan(user)
        return json_reply({"ok": True})

    def checksums(req, match):
        # What the first listing or download of each file would work out and keep: a client measured against
        # a server that has served the files before does not pay for it.
        count = 0
        for user in app.config.users():
            for node in app.storage.descendants(user, ""):
                if not node.is_dir:
                    app.storage.computed_checksums(node)
                    count += 1
        return json_reply({"files": count})

    def cert(req, match):
        if not app.cert_path:
            raise HTTPError(404, "The server does not use TLS")
        with open(app.cert_path, "rb") as f:
            return Response(200, f.read(), "application/x-pem-file")

    def info(req, match):
        return json_reply({"base_url": req.base_url, "data_dir": app.storage.data_dir,
                           "users": app.config.users(), "cert": app.cert_path})

    route("reset", reset, ("POST",))
    route("faults", faults, ("GET", "POST", "DELETE"))
    app.add_route(r"^/__control/faults/(?P<id>\d+)$", fault_item, methods=("DELETE",), auth="loopback",
                  errors="plain", maintenance=False)
    route("requests", requests, ("GET", "DELETE"))
    route("config", config, ("GET", "POST"))
    route("locks", locks, ("GET", "POST", "DELETE"))
    route("rescan", rescan, ("POST",))
    route("checksums", checksums, ("POST",))
    route("cert", cert, ("GET",))
    route("info", info, ("GET",))
    def unknown(req, match):
        raise HTTPError(404, "Unknown control path")

    app.add_route(r"^/__control(/.*)?$", unknown, auth="loopback", errors="plain", maintenance=False,
                  fallback=True)
