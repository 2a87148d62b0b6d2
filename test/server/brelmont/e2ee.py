"""The end-to-end encryption API, kept by a peer that behaves like the real one.

Base: /ocs/v2.php/apps/end_to_end_encryption/api/v1/ or .../api/v2/ (both served).

  public-key            GET   own certificate {"public-keys": {user: pem}}; with users=["a","b"] (JSON)
                              the certificates of those users that have one; 404 when none
                        POST  csr=<PEM request>: signed with the server's CA key (CN must be the user),
                              answered {"public-key": cert}; 409 when the user has a certificate already
                        PUT   publicKey=<PEM certificate>: stored as is; 409 when one is stored
                        DELETE the user's certificate
  server-key            GET   {"public-key": the CA's public key PEM}
  private-key           GET   {"private-key": wrapped key}, 404 when none
                        POST  privateKey=<wrapped key>; 409 when one is stored
                        DELETE the user's wrapped key
  meta-data/<id>        GET   {"meta-data": document}; v2 also header X-BM-E2EE-SIGNATURE; 404 when none
                        POST  metaData=<document> under the folder's lock (409 when a document exists);
                              a nested folder's document also under the lock of an encrypted folder above
                              it, and rolled back with that lock
                        PUT   metaData=<document> under the folder's lock (404 when none exists)
                        DELETE under the folder's lock
  lock/<id>             POST  {"e2e-token": token}; 423 while another token holds the lock; v2 keeps the
                              X-BM-E2EE-COUNTER header (it must grow, else 403; an aborted lock
                              gives the counter back with the metadata)
                        DELETE e2e-token header must name the lock (403 otherwise, 404 when not locked);
                              abort=true rolls the metadata back to its state before the lock
  <id> is the folder's file id, in the short or the long form (with the instance id).
  encrypted/<id>        PUT sets, DELETE clears the folder's encrypted flag; for the id of a node of the
                              tree only on an empty folder of the user's own (403 for a file or a folder
                              with contents, 404 for someone else's); the folder and those above it get new
                              etags. An id that names no node just keeps the flag.

The lock token travels in the "e2e-token" header, on v1 also as the query item of the same name.

The file tree: PROPFIND answers BM "is-encrypted" "1" for a folder whose flag is set ("0" otherwise).
Writes into an encrypted folder, that is a flagged folder or anything below one, need the lock: PUT,
MKCOL, the chunk assembly MOVE and the old chunk names (the target's folder), bulk upload (the part's
"e2e-token" header, else the request's), DELETE (a file's folder; a folder itself and those above
it), MOVE (the source's folder and the destination's folder) and COPY (the destination's folder) are
refused with 403 unless the request's "e2e-token" header equals the token of the current lock of one
of the encrypted folders at or above that folder. Each refusal is logged as a "refused-write" event.
Form bodies are decoded once (no "+" to blank), so raw blanks inside a value are taken as they are.

The CA key is made with the openssl command the first time it is needed and kept in the metadata
folder, so a reset keeps it; everything else lives in memory and a reset drops it.

The capability "end-to-end-encryption" stays off until a test turns it on through /__control/config.

Control (loopback only):
  GET  /__control/e2ee    the state: certificates, wrapped keys, documents, signatures, locks, counters,
                          flags, the subjects of signed requests and the events
  POST /__control/e2ee    merge {"public_keys": {user: pem or null}, "private_keys": {...},
                          "metadata": {id: doc or null}, "locks": {id: token or null},
                          "encrypted": {id: flag}}
"""

import json
import logging
import os
import re
import secrets
import subprocess
import tempfile
import threading
import urllib.parse

from .davxml import BM
from .httpcore import HTTPError, Response
from .ocs import reply
from .storage import parent_of

log = logging.getLogger("brelmont.e2ee")

API_PATTERN = r"^/ocs/v2\.php/apps/end_to_end_encryption/api/v(?P<api>[12])/"
JSON_TYPE = "application/json; charset=utf-8"


def form_fields(req):
    """The body's form fields, each value percent-decoded once."""
    fields = {}
    text = req.body_bytes().decode("utf-8", errors="replace")
    for item in text.split("&"):
        if not item:
            continue
        name, _, value = item.partition("=")
        fields[urllib.parse.unquote(name)] = urllib.parse.unquote(value)
    return fields


def normalized_id(text):
    """A numeric file id: the long form ("00000012" and the instance id) names the same folder as "12"."""
    digits = re.match(r"^(\d+)(?:[A-Za-z][A-Za-z0-9]*)?$", text)
    return str(int(digits.group(1))) if digits else text


def folder_id(match):
    """The folder's numeric file id of a request's path."""
    return normalized_id(match.group("id"))


def run_openssl(args, stdin=None):
    result = subprocess.run(["openssl"] + args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")


class Authority:
    """The server's CA: an RSA key and a self-signed certificate made with openssl."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()

    def paths(self):
        with self.lock:
            os.makedirs(self.folder, exist_ok=True)
            key = os.path.join(self.folder, "ca-key.pem")
            cert = os.path.join(self.folder, "ca-cert.pem")
            if not (os.path.exists(key) and os.path.exists(cert)):
                code, _, err = run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                            "-out", cert, "-days", "3650", "-subj",
                                            "/O=Brelmont/CN=Brelmont end-to-end encryption CA"])
                if code != 0:
                    raise HTTPError(500, "openssl could not make the CA: %s" % err)
            return key, cert

    def public_key(self):
        key, _ = self.paths()
        code, out, err = run_openssl(["pkey", "-in", key, "-pubout"])
        if code != 0:
            raise HTTPError(500, "openssl could not read the CA key: %s" % err)
        return out.decode("ascii")

    def sign(self, csr_pem, user):
        """The certificate for a request whose signature holds and whose CN is the user; also the subject
        as openssl prints it (RFC 2253 order reversed, so we ask for the request's own order)."""
        key, cert = self.paths()
        with tempfile.TemporaryDirectory() as work:
            csr_path = os.path.join(work, "req.pem")
            out_path = os.path.join(work, "cert.pem")
            with open(csr_path, "w", encoding="utf-8") as f:
                f.write(csr_pem)
            code, subject, err = run_openssl(["req", "-in", csr_path, "-noout", "-verify", "-subject",
                                              "-nameopt", "compat"])
            if code != 0:
                raise HTTPError(400, "Invalid certificate signing request: %s" % err.strip())
            subject = subject.decode("utf-8", "replace").strip()
            if subject.startswith("subject="):
                subject = subject[len("subject="):]
            entries = [part for part in subject.strip("/").split("/") if part]
            common_names = [e.partition("=")[2] for e in entries if e.startswith("CN=")]
            if common_names != [user]:
                raise HTTPError(409, "Common name (CN) does not match the current user")
            code, _, err = run_openssl(["x509", "-req", "-in", csr_path, "-CA", cert, "-CAkey", key,
                                        "-set_serial", str(secrets.randbits(63)), "-days", "365",
                                        "-sha256", "-out", out_path])
            if code != 0:
                raise HTTPError(500, "openssl could not sign: %s" % err)
            with open(out_path, "r", encoding="ascii") as f:
                return f.read(), entries


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with getattr(self, "lock", threading.Lock()):
            self.public_keys = {}
            self.private_keys = {}
            self.metadata = {}
            self.signatures = {}
            self.locks = {}          # id -> {"token", "user", "before": (doc, signature) or None}
            self.counters = {}       # id -> last counter accepted
            self.encrypted = {}      # id -> bool
            self.csr_subjects = []   # one list of "K=V" entries per signed request
            self.events = []         # what happened, in order

    def snapshot(self):
        with self.lock:
            return {
                "public_keys": dict(self.public_keys),
                "private_keys": dict(self.private_keys),
                "metadata": dict(self.metadata),
                "signatures": dict(self.signatures),
                "locks": {k: v["token"] for k, v in self.locks.items()},
                "counters": dict(self.counters),
                "encrypted": dict(self.encrypted),
                "csr_subjects": list(self.csr_subjects),
                "events": list(self.events),
            }

    def merge(self, update):
        with self.lock:
            for key, table in (("public_keys", self.public_keys), ("private_keys", self.private_keys),
                               ("metadata", self.metadata)):
                for name, value in (update.get(key) or {}).items():
                    if value is None:
                        table.pop(name, None)
                    else:
                        table[name] = str(value)
            # the encryption flag of folders a test made without going through the flag's rules
            for name, flag in (update.get("encrypted") or {}).items():
                self.encrypted[normalized_id(name)] = bool(flag)
            for name, token in (update.get("locks") or {}).items():
                if token is None:
                    self.locks.pop(name, None)
                else:
                    self.locks[name] = {"token": str(token), "user": None, "before": None,
                                        "counter_before": self.counters.get(name)}


def register(app):
    state = State()
    authority = Authority(os.path.join(app.storage.meta_dir, "e2ee"))
    app.e2ee = state
    app.reset_hooks.append(state.reset)

    def route(path, handler, methods):
        app.add_route(API_PATTERN + path + r"/?$", handler, methods=methods, errors="ocs")

    def is_v2(match):
        return match.group("api") == "2"

    def token_of(req, match):
        token = req.header("e2e-token")
        if token is None and not is_v2(match):
            token = req.query_value("e2e-token")
        return token

    def event(kind, **fields):
        entry = {"event": kind}
        entry.update(fields)
        state.events.append(entry)

    # --- keys ----------------------------------------------------------------------

    def public_key(req, match):
        user = req.user
        if req.method == "GET":
            users_text = req.query_value("users")
            with state.lock:
                if users_text is None:
                    wanted = [user]
                else:
                    try:
                        wanted = json.loads(users_text)
                    except ValueError:
                        raise HTTPError(400, "users must be a JSON array")
                    if not isinstance(wanted, list):
                        raise HTTPError(400, "users must be a JSON array")
                found = {str(u): state.public_keys[str(u)] for u in wanted if str(u) in state.public_keys}
            if not found:
                raise HTTPError(404, "Could not find the public key belonging to the user")
            return reply(req, {"public-keys": found})
        if req.method == "DELETE":
            with state.lock:
                if state.public_keys.pop(user, None) is None:
                    raise HTTPError(404, "No public key stored")
                event("delete-public-key", user=user)
            return reply(req, [])
        fields = form_fields(req)
        if req.method == "POST":
            csr = fields.get("csr", "")
            if not csr:
                raise HTTPError(400, "csr missing")
            with state.lock:
                if user in state.public_keys:
                    raise HTTPError(409, "A public key exists already")
            certificate, subject = authority.sign(csr, user)
            with state.lock:
                state.public_keys[user] = certificate
                state.csr_subjects.append(subject)
                event("sign", user=user, subject=subject)
            return reply(req, {"public-key": certificate})
        certificate = fields.get("publicKey", "")
        if not certificate:
            raise HTTPError(400, "publicKey missing")
        with state.lock:
            if user in state.public_keys:
                raise HTTPError(409, "A public key exists already")
            state.public_keys[user] = certificate
            event("store-public-key", user=user)
        return reply(req, {"public-key": certificate})

    def server_key(req, match):
        return reply(req, {"public-key": authority.public_key()})

    def private_key(req, match):
        user = req.user
        with state.lock:
            if req.method == "GET":
                if user not in state.private_keys:
                    raise HTTPError(404, "Private key not found")
                return reply(req, {"private-key": state.private_keys[user]})
            if req.method == "DELETE":
                if state.private_keys.pop(user, None) is None:
                    raise HTTPError(404, "Private key not found")
                event("delete-private-key", user=user)
                return reply(req, [])
        wrapped = form_fields(req).get("privateKey", "")
        if not wrapped:
            raise HTTPError(400, "privateKey missing")
        with state.lock:
            if user in state.private_keys:
                raise HTTPError(409, "A private key exists already")
            state.private_keys[user] = wrapped
            event("store-private-key", user=user)
        return reply(req, {"private-key": wrapped})

    # --- folders -------------------------------------------------------------------

    def encrypted_ancestors(fileid):
        """The ids of the encrypted folders above the folder fileid, nearest first. Takes the storage's lock:
        call it before taking state.lock (writes take the two in that order)."""
        if not fileid.isdigit():
            return []
        storage = app.storage
        ids = []
        with storage.lock:
            node = storage.node_by_id(int(fileid))
            if node is None:
                return []
            path = parent_of(node.path)
            while path is not None:
                above = storage.node(node.user, path)
                if flagged(above):
                    ids.append(str(above.fileid))
                path = parent_of(path)
        return ids

    def require_lock(req, match, fileid, ancestors):
        """Called with state.lock held: the request's token must hold the folder's lock, or the lock of an
        encrypted folder above it (a nested folder's metadata is written under the lock of its top folder);
        what is written under that lock is rolled back with it."""
        held = state.locks.get(fileid)
        token = token_of(req, match)
        if held is None:
            above = next((state.locks[a] for a in ancestors
                          if a in state.locks and token and state.locks[a]["token"] == token), None)
            if above is None:
                raise HTTPError(403, "The folder is not locked")
            nested = above.setdefault("nested_before", {})
            if fileid not in nested:
                nested[fileid] = (state.metadata.get(fileid), state.signatures.get(fileid))
            return
        if token != held["token"]:
            raise HTTPError(403, "The e2e-token does not match the folder's lock")

    def metadata(req, match):
        fileid = folder_id(match)
        ancestors = encrypted_ancestors(fileid) if req.method != "GET" else []
        with state.lock:
            if req.method == "GET":
                if fileid not in state.metadata:
                    raise HTTPError(404, "Could not find metadata")
                headers = []
                signature = state.signatures.get(fileid)
                if is_v2(match) and signature:
                    headers.append(("X-BM-E2EE-SIGNATURE", signature))
                return reply(req, {"meta-data": state.metadata[fileid]}, headers=headers)
            require_lock(req, match, fileid, ancestors)
            if req.method == "DELETE":
                if state.metadata.pop(fileid, None) is None:
                    raise HTTPError(404, "Could not find metadata")
                state.signatures.pop(fileid, None)
                event("delete-metadata", id=fileid)
                return reply(req, [])
        document = form_fields(req).get("metaData")
        if document is None:
            raise HTTPError(400, "metaData missing")
        signature = req.header("X-BM-E2EE-SIGNATURE") if is_v2(match) else None
        with state.lock:
            require_lock(req, match, fileid, ancestors)
            exists = fileid in state.metadata
            if req.method == "POST" and exists:
                raise HTTPError(409, "Metadata exists already")
            if req.method == "PUT" and not exists:
                raise HTTPError(404, "Could not find metadata")
            state.metadata[fileid] = document
            if signature:
                state.signatures[fileid] = signature
            event("store-metadata" if req.method == "POST" else "update-metadata", id=fileid,
                  signature=signature or "")
        return reply(req, {"meta-data": document})

    def lock(req, match):
        fileid = folder_id(match)
        with state.lock:
            held = state.locks.get(fileid)
            if req.method == "POST":
                given = req.header("e2e-token")
                if held is not None and given != held["token"]:
                    raise HTTPError(423, "File already locked")
                counter_text = req.header("X-BM-E2EE-COUNTER")
                if is_v2(match) and counter_text is not None:
                    try:
                        counter = int(counter_text)
                    except ValueError:
                        raise HTTPError(400, "X-BM-E2EE-COUNTER must be a number")
                    if counter <= state.counters.get(fileid, 0):
                        raise HTTPError(403, "Counter must grow")
                if held is None:
                    before = None
                    if fileid in state.metadata:
                        before = (state.metadata[fileid], state.signatures.get(fileid))
                    # a rolled back change gives its counter back, so the next attempt may use it again
                    held = {"token": secrets.token_hex(16), "user": req.user, "before": before,
                            "counter_before": state.counters.get(fileid)}
                    state.locks[fileid] = held
                if is_v2(match) and counter_text is not None:
                    state.counters[fileid] = counter
                event("lock", id=fileid, counter=counter_text)
                return reply(req, {"e2e-token": held["token"]})
            if held is None:
                raise HTTPError(404, "The folder is not locked")
            if req.header("e2e-token") != held["token"]:
                raise HTTPError(403, "The e2e-token does not match the folder's lock")
            abort = (req.query_value("abort") or "").lower() == "true"
            if abort:
                before = held["before"]
                if before is None:
                    state.metadata.pop(fileid, None)
                    state.signatures.pop(fileid, None)
                else:
                    state.metadata[fileid] = before[0]
                    if before[1] is None:
                        state.signatures.pop(fileid, None)
                    else:
                        state.signatures[fileid] = before[1]
                for nested_id, (document, signature) in held.get("nested_before", {}).items():
                    if document is None:
                        state.metadata.pop(nested_id, None)
                    else:
                        state.metadata[nested_id] = document
                    if signature is None:
                        state.signatures.pop(nested_id, None)
                    else:
                        state.signatures[nested_id] = signature
                if held.get("counter_before") is None:
                    state.counters.pop(fileid, None)
                else:
                    state.counters[fileid] = held["counter_before"]
            del state.locks[fileid]
            event("unlock", id=fileid, abort=abort)
            return reply(req, [])

    def encrypted(req, match):
        fileid = folder_id(match)
        setting = req.method == "PUT"
        storage = app.storage
        with storage.lock:
            node = storage.node_by_id(int(fileid)) if fileid.isdigit() else None
            if node is not None:
                if node.user != req.user:
                    raise HTTPError(404, "Could not find the folder")
                if app.config.get("autoscan", True):
                    storage.scan(node.user)
                node = storage.node(node.user, node.path)
                if node is None:
                    raise HTTPError(404, "Could not find the folder")
                if not node.is_dir:
                    raise HTTPError(403, "Only folders can be end-to-end encrypted")
                if storage.children(node.user, node.path):
                    raise HTTPError(403, "The folder is not empty, its encryption flag cannot be %s"
                                    % ("set" if setting else "cleared"))
            with state.lock:
                changed = state.encrypted.get(fileid, False) != setting
                state.encrypted[fileid] = setting
                event("encrypted" if setting else "decrypted", id=fileid)
            if node is not None and changed:
                # the listing of the folder above now tells something else about it
                storage.bump(node.user, [node.path])
        return reply(req, [])

    route("public-key", public_key, ("GET", "POST", "PUT", "DELETE"))
    route("server-key", server_key, ("GET",))
    route("private-key", private_key, ("GET", "POST", "DELETE"))
    route(r"meta-data/(?P<id>[^/]+)", metadata, ("GET", "POST", "PUT", "DELETE"))
    route(r"lock/(?P<id>[^/]+)", lock, ("POST", "DELETE"))
    route(r"encrypted/(?P<id>[^/]+)", encrypted, ("PUT", "DELETE"))

    # --- encrypted folders in the file tree ---------------------------------------------

    def flagged(node):
        return node is not None and node.is_dir and state.encrypted.get(str(node.fileid), False)

    def guard_write(req, tree, rel, token=None):
        """Raise 403 unless the request may write into the folder rel of tree: when that folder or one
        above it is encrypted, the e2e-token (the given one, else the request's header) must name the
        current lock of one of those encrypted folders."""
        storage = app.storage
        with storage.lock:
            chain = []
            path = rel
            while path is not None:
                node = storage.node(tree, path)
                if flagged(node):
                    chain.append(node)
                path = parent_of(path)
            if not chain:
                return
            if token is None:
                token = req.header("e2e-token")
            with state.lock:
                if token and any(state.locks.get(str(n.fileid), {}).get("token") == token for n in chain):
                    return
                event("refused-write", method=req.method, path=rel, token=bool(token))
        where = "/" + chain[0].path
        if not token:
            raise HTTPError(403, "Writing into the end-to-end encrypted folder %s needs the e2e-token of its "
                                 "lock, and none was sent" % where)
        raise HTTPError(403, "The e2e-token does not hold the lock of the end-to-end encrypted folder %s" % where)

    app.e2ee_guard = guard_write
    app.props.register(BM, "is-encrypted", lambda ctx, n: "1" if flagged(n) else "0")

    # --- control -------------------------------------------------------------------

    def control(req, match):
        if req.method == "POST":
            body = req.body_bytes()
            try:
                update = json.loads(body.decode("utf-8")) if body.strip() else {}
            except (ValueError, UnicodeDecodeError) as e:
                raise HTTPError(400, "Invalid JSON: %s" % e)
            if not isinstance(update, dict):
                raise HTTPError(400, "A JSON object is required")
            state.merge(update)
        return Response(200, json.dumps(state.snapshot(), indent=1), JSON_TYPE)

    app.add_route(r"^/__control/e2ee/?$", control, methods=("GET", "POST"), auth="loopback", errors="plain",
                  maintenance=False)
