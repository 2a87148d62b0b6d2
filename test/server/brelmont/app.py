"""The application: routing, authentication, faults and the request log.

Feature modules plug in through `App.add_route` (and, for WebDAV properties,
`App.props`). A route names how it authenticates ("basic", "optional", "none",
"loopback") and which error style it answers in ("dav", "ocs", "plain").
"""

import base64
import binascii
import json
import logging
import re

from . import avatars, control, davxml, ocs, ocscanned, probes, statusprobe, webdav
from . import ocsservices, pushws
from . import apppasswords, cookies, tls
from . import asyncjobs
from . import e2ee
from . import bulk, chunking
from . import hostile, rawanswer
from . import search
from . import navigation, termsofservice, updates
from . import teamfolders
from . import fileintegration
from . import activity
from . import sharing
from . import tags
from . import loginflow
from . import remotewipe
from . import openlocaleditor
from . import theming
from .davprops import PropertyRegistry, register_core
from .faults import Faults
from .httpcore import ClientGone, HTTPError, Request, Response
from .locks import LockManager
from .reqlog import RequestLog
from .storage import COMPUTED_TYPES, Hasher, Storage

log = logging.getLogger("brelmont.app")

CONTROL_PREFIX = "/__control"
AUTH_CHALLENGE = 'Basic realm="Brelmont"'


class Route:
    def __init__(self, pattern, handler, methods=None, auth="basic", errors="dav",
                 maintenance=True, fallback=False):
        self.regex = re.compile(pattern)
        self.handler = handler
        self.methods = {m.upper() for m in methods} if methods else None
        self.auth = auth
        self.errors = errors
        self.maintenance = maintenance
        self.fallback = fallback


def plain_error(req, err):
    body = json.dumps({"error": err.message, "status": err.status}) if err.body is None else err.body
    resp = Response(err.status, body, err.content_type or "application/json")
    for name, value in err.headers:
        resp.add_header(name, value)
    return resp


def fault_response(rule):
    body = rule.body if rule.body is not None else ""
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
    headers = dict(rule.headers)
    if not any(k.lower() == "content-type" for k in headers):
        stripped = body.lstrip()
        if stripped.startswith("<"):
            headers["Content-Type"] = davxml.XML_CONTENT_TYPE
        elif stripped.startswith("{") or stripped.startswith("["):
            headers["Content-Type"] = "application/json; charset=utf-8"
        elif body:
            headers["Content-Type"] = "text/plain; charset=utf-8"
    return Response(rule.status, body, headers=list(headers.items()))


class App:
    def __init__(self, config, data_dir, scheme="http"):
        self.config = config
        self.scheme = scheme
        self.cert_path = None
        # PEM file of the CAs whose client certificates the TLS layer demands (None: no demand)
        self.client_ca = None
        self.storage = Storage(data_dir, config)
        self.locks = LockManager(self.storage, config)
        self.faults = Faults()
        self.requests = RequestLog()
        self.props = PropertyRegistry()
        register_core(self.props)
        self.routes = []
        self.reset_hooks = []
        # fn(req) -> storage.Hasher or None, asked before a PUT body is read (see body_hasher)
        self.body_hashers = []
        # fn(req, route), run after authentication; raises HTTPError to refuse the request
        self.request_guards = []
        self.error_styles = {
            "dav": lambda req, err: davxml.error_response(err),
            "ocs": ocs.error_response,
            "plain": plain_error,
        }
        self.stopping = None
        config.add_listener(self.sync_users)
        self.sync_users()
        # statusprobe comes before ocs: its status.php route replaces the plain one
        for module in (webdav, statusprobe, ocs, ocscanned, avatars, probes, updates, control):
            module.register(self)
        # after ocs: push wraps the capabilities reply to announce its endpoint
        for module in (ocsservices, pushws):
            module.register(self)
        for module in (apppasswords, cookies):
            module.register(self)
        e2ee.register(self)
        asyncjobs.register(self)
        # after webdav and asyncjobs: wraps the PUT verb and answers 202 through the job status documents
        for module in (chunking, bulk):
            module.register(self)
        # after webdav: rewrites listings into hostile ones when the configuration asks for it
        hostile.register(self)
        for module in (termsofservice, navigation, activity):
            module.register(self)
        # after the core properties: replaces the empty share-types with the shares' types
        sharing.register(self)
        # the user's tags and the system tags of an item
        tags.register(self)
        teamfolders.register(self)
        # unified search: its providers and their searches
        search.register(self)
        # the file-manager integration: direct editing, previews and governance labels
        fileintegration.register(self)
        # after apppasswords: hands out the app passwords that module mints
        loginflow.register(self)
        # remote wipe: after apppasswords, whose tokens it marks and revokes
        remotewipe.register(self)
        # the tokens of links that open a file in the desktop client
        openlocaleditor.register(self)
        # the theming app's file-type icons
        theming.register(self)
        # the participants of chat calls, for the ringing of incoming calls
        from . import calls
        calls.register(self)

    # --- extension points --------------------------------------------------------

    def add_route(self, pattern, handler, methods=None, auth="basic", errors="dav",
                  maintenance=True, fallback=False):
        """handler(req, match) -> Response. Fallback routes are tried after all others."""
        self.routes.append(Route(pattern, handler, methods, auth, errors, maintenance, fallback))

    def body_hasher(self, req):
        """What hashes a request body while it arrives: the first hook of
        `body_hashers` that answers (False: nothing), else, for a PUT, the
        checksums a stored file gets. Hooks run before authentication: they may only read state."""
        if req.method != "PUT":
            return None
        for hook in self.body_hashers:
            hasher = hook(req)
            if hasher is not None:
                # False: the body is not hashed at all
                return hasher or None
        return Hasher(COMPUTED_TYPES)

    def sync_users(self):
        for user in self.config.users():
            self.storage.ensure_user(user)

    def reset(self):
        self.faults.clear()
        self.requests.clear()
        self.storage.wipe()
        self.config.reset()
        for hook in self.reset_hooks:
            hook()
        self.sync_users()

    def close(self):
        self.faults.clear()
        self.storage.close()

    def add_hsts(self, resp):
        """With "hsts": {"max_age": N, "include_subdomains": bool}, https answers carry the policy."""
        hsts = self.config.get("hsts")
        if self.scheme != "https" or not hsts:
            return
        value = "max-age=%d" % int(hsts.get("max_age", 31536000))
        if hsts.get("include_subdomains"):
            value += "; includeSubDomains"
        resp.set_header("Strict-Transport-Security", value)

    # --- request handling ----------------------------------------------------------

    def handle(self, h):
        """Serve one request on handler `h` (an httpcore.Handler)."""
        req = Request(h, self.scheme)
        resp = None
        is_control = req.path == CONTROL_PREFIX or req.path.startswith(CONTROL_PREFIX + "/")
        entry = None if is_control else self.requests.record(req)
        req.log_entry = entry
        # The rules in force when the request arrives are those that apply to it: a test that sees the request
        # logged and then clears the faults must not have it handled normally once its body is in.
        rule = release = None
        if entry is not None:
            rule = self.faults.match(req.method, req.path)
            release = self.faults.release
        if entry is not None and self.client_ca:
            entry["client_cert"] = tls.peer_common_name(h.connection)
        try:
            if rule is not None and rule.action == "raw" and not rule.read_body:
                self._raw_answer(h, req, entry, rule, release)
                return
            try:
                req.body_hasher = self.body_hasher(req)
                # a hasher may name room to keep in front of the body in its spool file
                req.body_file, req.body_size, req.body_preview = h.read_body(
                    self.storage.tmp_dir, req.body_hasher, getattr(req.body_hasher, "lead", 0),
                    rate=rule.body_rate if rule is not None else 0, release=release)
            except ClientGone:
                # nothing was changed; tests can see that the upload was cut off
                h.close_connection = True
                if entry is not None:
                    entry["status"] = "aborted"
                return
            except HTTPError as e:
                h.close_connection = True
                if entry is not None:
                    entry["status"] = e.status
                h.write_response(plain_error(req, e), head=req.method == "HEAD")
                return
            truncate = None
            unsized = False
            trickle = None
            if entry is not None:
                self.requests.add_body(entry, req)
                if rule is not None:
                    if rule.delay_ms:
                        release.wait(rule.delay_ms / 1000.0)
                    entry["fault"] = rule.action
                    unsized = rule.unsized
                    if rule.trickle > 0 and rule.action != "raw":
                        trickle = (rule.trickle, rule.trickle_ms, release)
                    if rule.action == "drop":
                        entry["status"] = "dropped"
                        h.drop()
                        return
                    if rule.action == "silent":
                        entry["status"] = "silent"
                        h.hold_silently(release)
                        return
                    if rule.action == "raw":
                        self._raw_answer(h, req, entry, rule, release)
                        return
                    if rule.action == "status":
                        resp = fault_response(rule)
                    elif rule.action == "truncate":
                        truncate = rule.truncate_after
            if resp is None:
                resp = self.dispatch(req)
            self.add_hsts(resp)
            if req.log_entry is not None:
                req.log_entry["status"] = resp.status
            h.write_response(resp, head=req.method == "HEAD", truncate_after=truncate, unsized=unsized,
                             trickle=trickle)
        finally:
            req.close()
            if resp is not None:
                resp.close()

    def _raw_answer(self, h, req, entry, rule, release):
        if rule.delay_ms:
            release.wait(rule.delay_ms / 1000.0)
        entry["fault"] = "raw"
        entry["status"] = "raw"
        entry["raw_sent"] = rawanswer.write(self, h, req, rule, release)

    def dispatch(self, req):
        method_mismatch = None
        for fallback in (False, True):
            for route in self.routes:
                if route.fallback != fallback:
                    continue
                match = route.regex.match(req.path)
                if match is None:
                    continue
                if route.methods is not None and req.method not in route.methods:
                    method_mismatch = route
                    continue
                return self._run(route, req, match)
        if method_mismatch is not None:
            err = HTTPError(405, "Method not allowed",
                            headers=[("Allow", ", ".join(sorted(method_mismatch.methods)))])
            return self.error_styles[method_mismatch.errors](req, err)
        return plain_error(req, HTTPError(404, "No route for %s" % req.path))

    def _run(self, route, req, match):
        try:
            if route.auth == "loopback":
                if not req.is_loopback():
                    raise HTTPError(403, "The control API answers only loopback clients")
            elif route.auth in ("basic", "optional"):
                self.authenticate(req, optional=route.auth == "optional")
            if route.maintenance and self.config.get("maintenance"):
                raise HTTPError(503, "System in maintenance mode.",
                                exception=davxml.exception_name("ServiceUnavailable"))
            for guard in self.request_guards:
                guard(req, route)
            return route.handler(req, match)
        except HTTPError as err:
            return self.error_styles[route.errors](req, err)
        except Exception as exc:  # an internal bug: log it, answer 500, keep serving
            log.exception("internal error on %s %s", req.method, req.path)
            err = HTTPError(500, "Internal server error: %s" % type(exc).__name__)
            return self.error_styles[route.errors](req, err)

    def authenticate(self, req, optional=False):
        header = req.header("Authorization")
        if header is None and optional:
            return None
        if header and header[:6].lower() == "basic ":
            try:
                decoded = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
            except (binascii.Error, ValueError, UnicodeDecodeError):
                decoded = ""
            user, sep, password = decoded.partition(":")
            if sep and self.storage.valid_user_name(user) and self.config.check_password(user, password):
                req.user = user
                if req.log_entry is not None:
                    req.log_entry["user"] = user
                return user
        raise HTTPError(401, "No public access to this resource., Username or password was incorrect",
                        exception=davxml.exception_name("NotAuthenticated"),
                        headers=[("WWW-Authenticate", AUTH_CHALLENGE)])
