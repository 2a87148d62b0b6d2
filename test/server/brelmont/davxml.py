"""XML helpers shared by the WebDAV modules: namespaces, parsing, error bodies."""

import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

from .httpcore import HTTPError, Response, reason_phrase

DAV = "DAV:"
KQ = "http://kq.brelmont.org/ns"
BM = "http://bm.brelmont.org/ns"
SRV = "http://sabredav.org/ns"

PREFIXES = {DAV: "d", KQ: "kq", BM: "bm", SRV: "s"}
ROOT_NS_DECL = " ".join('xmlns:%s="%s"' % (p, ns) for ns, p in PREFIXES.items())

XML_CONTENT_TYPE = "application/xml; charset=utf-8"
XML_DECL = '<?xml version="1.0" encoding="utf-8"?>\n'

# exception names carried in error bodies; the client matches some of them
EXC_PREFIX = "Sabre\\DAV\\Exception\\"


def exception_name(short):
    return EXC_PREFIX + short


STATUS_EXCEPTIONS = {
    400: "BadRequest",
    401: "NotAuthenticated",
    403: "Forbidden",
    404: "NotFound",
    405: "MethodNotAllowed",
    409: "Conflict",
    412: "PreconditionFailed",
    415: "UnsupportedMediaType",
    416: "RequestedRangeNotSatisfiable",
    423: "Locked",
    501: "NotImplemented",
    503: "ServiceUnavailable",
    507: "InsufficientStorage",
}


def escape_text(s):
    """saxutils.escape of a str without extra entities; the usual text has nothing to replace."""
    if "&" in s:
        s = s.replace("&", "&amp;")
    if "<" in s:
        s = s.replace("<", "&lt;")
    if ">" in s:
        s = s.replace(">", "&gt;")
    return s


def text(value):
    return escape_text(str(value))


def split_tag(tag):
    """'{ns}name' -> (ns, name); 'name' -> ('', name)."""
    if tag.startswith("{"):
        ns, _, name = tag[1:].partition("}")
        return ns, name
    return "", tag


def parse_xml(body, what="request body"):
    """Parse an XML request body or raise a 400 HTTPError."""
    if b"<!DOCTYPE" in body or b"<!ENTITY" in body:
        raise HTTPError(400, "Document type declarations are not accepted in the %s" % what)
    try:
        return ET.fromstring(body)
    except (ET.ParseError, ValueError, UnicodeError) as e:
        raise HTTPError(400, "Malformed XML in the %s: %s" % (what, e))


# (ns, name) -> (start of the opening tag with its namespace declaration, closing tag); a listing writes the
# same few property names for every entry
_TAGS = {}


def _tag_parts(ns, name):
    parts = _TAGS.get((ns, name))
    if parts is None:
        prefix = PREFIXES.get(ns)
        if prefix:
            open_tag = "%s:%s" % (prefix, name)
            decl = ""
        elif ns == "":
            open_tag = name
            decl = ' xmlns=""'
        else:
            open_tag = "x:%s" % name
            decl = " xmlns:x=%s" % quoteattr(ns)
        parts = ("<" + open_tag + decl, "</" + open_tag + ">")
        # names come from requests: only a bounded number is kept
        if len(_TAGS) < 4096:
            _TAGS[(ns, name)] = parts
    return parts


def element(ns, name, inner=None, extra_attrs=""):
    """Serialise one element; `inner` is already-escaped XML text or None (empty)."""
    start, end = _tag_parts(ns, name)
    if inner is None or inner == "":
        return start + extra_attrs + "/>"
    return start + extra_attrs + ">" + (inner if isinstance(inner, str) else str(inner)) + end


def inner_xml(el):
    """The content of an element as self-contained XML text (children keep their
    namespace declarations), used to store dead property values."""
    parts = [escape(el.text or "")]
    for child in el:
        parts.append(ET.tostring(child, encoding="unicode"))
    return "".join(parts)


def error_body(status, message, exception=None):
    exc = exception or exception_name(STATUS_EXCEPTIONS.get(status, "DavException"))
    return (XML_DECL +
            '<d:error xmlns:d="DAV:" xmlns:s="%s">\n'
            '  <s:exception>%s</s:exception>\n'
            '  <s:message>%s</s:message>\n'
            '</d:error>\n' % (SRV, text(exc), text(message)))


def error_response(err):
    """Response for an HTTPError raised in a WebDAV route."""
    if err.body is not None:
        resp = Response(err.status, err.body, err.content_type or XML_CONTENT_TYPE)
    else:
        resp = Response(err.status, error_body(err.status, err.message, err.exception),
                        XML_CONTENT_TYPE)
    for name, value in err.headers:
        resp.add_header(name, value)
    return resp


_STATUS_LINES = {}


def status_line(status):
    line = _STATUS_LINES.get(status)
    if line is None:
        line = "HTTP/1.1 %d %s" % (status, reason_phrase(status))
        if len(_STATUS_LINES) < 1024:
            _STATUS_LINES[status] = line
    return line


class RawXml(str):
    """A property value that is already XML and must not be escaped."""


def render_value(value):
    if value is None:
        return None
    if isinstance(value, RawXml):
        return str(value)
    return escape_text(str(value))


def multistatus(responses):
    """`responses` is a list of XML strings for <d:response> elements."""
    return (XML_DECL + "<d:multistatus %s>\n" % ROOT_NS_DECL +
            "".join(responses) + "</d:multistatus>\n")


def response_element(href, propstats=None, status=None):
    """propstats: list of (status, [xml of property elements])."""
    parts = ["<d:response>\n<d:href>%s</d:href>\n" % text(href)]
    if status is not None:
        parts.append("<d:status>%s</d:status>\n" % status_line(status))
    for st, props in propstats or []:
        parts.append("<d:propstat>\n<d:prop>\n")
        parts.extend(p + "\n" for p in props)
        parts.append("</d:prop>\n<d:status>%s</d:status>\n</d:propstat>\n" % status_line(st))
    parts.append("</d:response>\n")
    return "".join(parts)
