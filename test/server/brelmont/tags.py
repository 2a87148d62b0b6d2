"""Tags of files and folders, as WebDAV properties in the BM namespace.

"tags": the user's own tags of an item, one <bm:tag> element each. PROPPATCH sets the whole list (the
children's texts, in order, empty texts and repeats dropped); removing the property clears it.

"system-tags": the tags an administrator assigned, from the configuration

    {"system_tags": {"alice": {"/Docs/a.txt": ["Confidential", {"name": "Legal", "can-assign": false}]}}}

each as <bm:system-tag bm:id=".." bm:can-assign=".." bm:user-visible="..">name</bm:system-tag>. A tag's id is
the same for the same name everywhere (the server knows each system tag once). Entries that are neither names
nor objects with a "name" are skipped.
"""

import threading
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

from .davxml import BM, RawXml

def _own_tags(value_xml):
    if value_xml is None:
        return []
    try:
        root = ET.fromstring("<x>%s</x>" % value_xml)
    except ET.ParseError:
        return []
    tags = []
    for child in root:
        text = (child.text or "").strip()
        if child.tag == "{%s}tag" % BM and text and text not in tags:
            tags.append(text)
    return tags


def _system_entries(config, user, path):
    table = config.get("system_tags") or {}
    if not isinstance(table, dict):
        return []
    per_user = table.get(user) or {}
    entries = per_user.get(path) if isinstance(per_user, dict) else None
    if not isinstance(entries, list):
        return []
    result = []
    for entry in entries:
        if isinstance(entry, str):
            entry = {"name": entry}
        if isinstance(entry, dict) and isinstance(entry.get("name"), str) and entry["name"]:
            result.append(entry)
    return result


def _system_tag_ids(config):
    """Every configured system tag name with its id, numbered from 1 in the order of first sight."""
    ids = {}
    table = config.get("system_tags") or {}
    for per_user in (table.values() if isinstance(table, dict) else ()):
        for entries in (per_user.values() if isinstance(per_user, dict) else ()):
            for entry in (entries if isinstance(entries, list) else ()):
                name = entry if isinstance(entry, str) else (entry or {}).get("name") if isinstance(entry, dict) else None
                if isinstance(name, str) and name and name not in ids:
                    ids[name] = len(ids) + 1
    return ids


def register(app):
    # file id -> the user's tags; an item keeps them when it moves, and a reset drops them all
    own = {}
    lock = threading.Lock()

    def reset():
        with lock:
            own.clear()

    app.reset_hooks.append(reset)

    def tags(ctx, node):
        with lock:
            names = list(own.get(node.fileid, ()))
        return RawXml("".join("<bm:tag>%s</bm:tag>" % escape(name) for name in names))

    def set_tags(ctx, node, value_xml):
        names = _own_tags(value_xml)
        with lock:
            if names:
                own[node.fileid] = names
            else:
                own.pop(node.fileid, None)

    def system_tags(ctx, node):
        entries = _system_entries(ctx.config, ctx.target.tree, "/" + node.path)
        ids = ctx.cached(("system-tag-ids",), lambda: _system_tag_ids(ctx.config))
        parts = []
        for entry in entries:
            flag = lambda key: "true" if entry.get(key, True) else "false"
            parts.append("<bm:system-tag bm:id=%s bm:can-assign=%s bm:user-visible=%s>%s</bm:system-tag>" % (
                quoteattr(str(ids.get(entry["name"], 0))), quoteattr(flag("can-assign")),
                quoteattr(flag("user-visible")), escape(entry["name"])))
        return RawXml("".join(parts))

    app.props.register(BM, "tags", tags, setter=set_tags)
    app.props.register(BM, "system-tags", system_tags)
