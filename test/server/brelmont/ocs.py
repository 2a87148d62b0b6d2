"""status.php and the OCS API: envelope helpers plus the core endpoints.

OCS replies are {"ocs":{"meta":{"status","statuscode","message",...},"data":...}}
serialised compactly (clients find the status code with a regex on the raw
text). API v1 answers statuscode 100 on success, v2 answers 200. Later OCS
modules use `ocs_route` and `reply`.
"""

import json
import re
from xml.sax.saxutils import escape

from .httpcore import HTTPError, Response

OCS_PATTERN = r"^/ocs/v(?P<v>[12])\.php/"
UNLIMITED_FREE = 10 ** 12


def dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def api_version(req):
    match = re.match(OCS_PATTERN, req.path)
    return match.group("v") if match else "2"


def wants_json(req):
    fmt = (req.query_value("format") or "").lower()
    if fmt:
        return fmt == "json"
    return "application/json" in (req.header("Accept") or "").lower()


def _xml_value(name, value):
    if isinstance(value, dict):
        inner = "".join(_xml_value(k, v) for k, v in value.items())
    elif isinstance(value, list):
        inner = "".join(_xml_value("element", v) for v in value)
    elif isinstance(value, bool):
        inner = "1" if value else ""
    elif value is None:
        inner = ""
    else:
        inner = escape(str(value))
    tag = name if re.match(r"^[A-Za-z_][\w.-]*$", str(name)) else "element"
    return "<%s>%s</%s>" % (tag, inner, tag)


def envelope(req, data, statuscode=None, status="ok", message="OK", http_status=200, headers=None):
    version = api_version(req)
    if statuscode is None:
        statuscode = 100 if version == "1" else 200
    meta = {"status": status, "statuscode": statuscode, "message": message,
            "totalitems": "", "itemsperpage": ""}
    if wants_json(req):
        body = dumps({"ocs": {"meta": meta, "data": data}})
        ctype = "application/json; charset=utf-8"
    else:
        body = ('<?xml version="1.0"?>\n<ocs>%s%s</ocs>\n'
                % (_xml_value("meta", meta), _xml_value("data", data)))
        ctype = "text/xml; charset=UTF-8"
    return Response(http_status, body, ctype, headers)


def reply(req, data, **kwargs):
    """A successful OCS reply with the status code that fits the API version."""
    return envelope(req, data, **kwargs)


def error_response(req, err):
    """Errors of OCS routes keep the envelope so clients can read statuscode."""
    if err.body is not None:
        resp = Response(err.status, err.body, err.content_type or "application/json")
    else:
        code = err.ocs_status
        if code is None:
            code = {401: 997, 404: 998}.get(err.status, err.status)
        resp = envelope(req, [], statuscode=code, status="failure", message=err.message,
                        http_status=err.status)
    for name, value in err.headers:
        resp.add_header(name, value)
    return resp


def ocs_route(app, path, handler, methods=("GET",), auth="basic"):
    """Register handler(req, match) for /ocs/v1.php/<path> and /ocs/v2.php/<path>."""
    app.add_route(OCS_PATTERN + path + r"/?$", handler, methods=methods, auth=auth, errors="ocs")


# --- endpoints -------------------------------------------------------------------

def status_document(config):
    return {
        "installed": True,
        "maintenance": bool(config.get("maintenance", False)),
        "needsDbUpgrade": bool(config.get("needsDbUpgrade", False)),
        "version": str(config.get("version")),
        "versionstring": str(config.get("versionstring")),
        "edition": str(config.get("edition", "")),
        "productname": str(config.get("productname")),
        "extendedSupport": bool(config.get("extendedSupport", False)),
    }


def quota_document(app, user):
    quota = app.config.quota(user)
    used = app.storage.used_bytes(user)
    if quota < 0:
        free = UNLIMITED_FREE
        total = used + free
    else:
        free = max(quota - used, 0)
        total = quota
    relative = round(used * 100.0 / total, 2) if total > 0 else 0
    return {"free": free, "used": used, "total": total, "relative": relative, "quota": quota}


def register(app):
    config = app.config

    def status(req, match):
        return Response(200, dumps(status_document(config)), "application/json; charset=utf-8")

    def capabilities(req, match):
        major, minor, micro = config.version_parts()[:3]
        data = {
            "version": {
                "major": major, "minor": minor, "micro": micro,
                "string": str(config.get("versionstring")),
                "edition": str(config.get("edition", "")),
                "extendedSupport": bool(config.get("extendedSupport", False)),
            },
            "capabilities": config.get("capabilities", {}),
        }
        return reply(req, data)

    def user(req, match):
        name = req.user
        display = config.display_name(name)
        data = {
            "enabled": True,
            "id": name,
            "display-name": display,
            "displayname": display,
            "email": config.email(name),
            "quota": quota_document(app, name),
            "groups": [],
            "language": "en",
            "locale": "",
        }
        return reply(req, data)

    def unknown(req, match):
        raise HTTPError(404, "Invalid query, please check the syntax.")

    app.add_route(r"^/status\.php$", status, methods=("GET", "HEAD"), auth="none", errors="plain",
                  maintenance=False)
    ocs_route(app, "cloud/capabilities", capabilities)
    ocs_route(app, "cloud/user", user)
    app.add_route(OCS_PATTERN, unknown, errors="ocs", fallback=True)
