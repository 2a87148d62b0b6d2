"""Hostile listings: PROPFIND answers that lie about names, sizes and dates.

The configuration key "hostile_listing" turns a real listing into a hostile one:

    {"hostile_listing": {
        "folder": "/Sync",                      // the listed folder (user-relative, decoded); default "/"
        "rename": {"a.txt": "..%2Fescape.txt"}, // a child's last href segment, replaced by this raw text
        "props": {"b.txt": {"getcontentlength": "-5", "getlastmodified": "yesterday"}},
        "duplicate": ["c.txt"]                  // the child's response appears twice
    }}

Names are the children's decoded names as stored. The raw replacement text goes into the href as it is (it is
XML-escaped, nothing else), so it may hold percent escapes of "/", NUL or "..". A property is matched by its
local name in any namespace; a child without that property gets it in the DAV: namespace. Only depth-1
listings of the folder itself are changed; everything else is served as usual. GET and the other verbs are
untouched: tests add fault rules for the bodies of hostile names.
"""

import copy
import urllib.parse
import xml.etree.ElementTree as ET

from . import davxml
from .httpcore import Response

CONFIG_KEY = "hostile_listing"


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _last_segment(href):
    path = urllib.parse.urlsplit(href).path
    trimmed = path[:-1] if path.endswith("/") else path
    return urllib.parse.unquote(trimmed.rsplit("/", 1)[-1]), trimmed, path.endswith("/")


def _folder_of(req):
    path = urllib.parse.unquote(req.path)
    for prefix in ("/remote.php/dav/files/%s" % (req.user or ""), "/remote.php/webdav"):
        if path == prefix or path.startswith(prefix + "/"):
            rest = path[len(prefix):].rstrip("/")
            return rest or "/"
    return None


def rewrite(body, plan):
    """The multistatus body with the plan applied (bytes in, bytes out)."""
    renames = plan.get("rename") or {}
    props = plan.get("props") or {}
    duplicates = set(plan.get("duplicate") or [])
    for ns, prefix in davxml.PREFIXES.items():
        ET.register_namespace(prefix, ns)
    root = ET.fromstring(body)
    responses = [r for r in root if _local(r.tag) == "response"]
    for index, response in enumerate(responses):
        href = response.find("{DAV:}href")
        if href is None or index == 0:
            continue  # the folder itself
        name, trimmed, slash = _last_segment(href.text or "")
        for prop_name, value in (props.get(name) or {}).items():
            found = [el for el in response.iter() if _local(el.tag) == prop_name]
            if not found:
                prop = response.find("{DAV:}propstat/{DAV:}prop")
                if prop is None:
                    continue
                found = [ET.SubElement(prop, "{DAV:}" + prop_name)]
            for el in found:
                el.text = str(value)
        if name in renames:
            parent = trimmed.rsplit("/", 1)[0]
            href.text = parent + "/" + renames[name] + ("/" if slash else "")
        if name in duplicates:
            root.append(copy.deepcopy(response))
    return davxml.XML_DECL.encode("utf-8") + ET.tostring(root, encoding="utf-8", xml_declaration=False)


def register(app):
    dav = app.webdav
    plain_propfind = dav.methods["PROPFIND"]

    def propfind(req, target):
        resp = plain_propfind(req, target)
        plan = app.config.get(CONFIG_KEY)
        depth = (req.header("Depth") or "").strip()
        if not plan or resp.status != 207 or depth != "1":
            return resp
        if _folder_of(req) != ((plan.get("folder") or "/").rstrip("/") or "/"):
            return resp
        return Response(207, rewrite(resp.body, plan), davxml.XML_CONTENT_TYPE)

    dav.methods["PROPFIND"] = propfind
