"""Team folders: GET /index.php/apps/groupfolders/folders.

The configuration's "team_folders" lists the folders:

    {"team_folders": [{"id": 1, "mount_point": "Projects/Alpha", "users": ["alice"], "quota": -3, "acl": false}]}

"id" defaults to the position in the list (from 1), "users" to everybody. With "applicable=1" the reply holds
the folders the requesting user can reach; without it every folder, as an administrator sees them. The OCS
"data" is an object keyed by folder id, each entry with "id", "mount_point", "groups" (as configured, default
none), "quota", "size" and "acl". Entries that are not objects are skipped.
"""

from .ocs import reply


def folders_for(config, user, applicable):
    result = {}
    entries = config.get("team_folders") or []
    if not isinstance(entries, list):
        return result
    for position, entry in enumerate(entries, start=1):
        if not isinstance(entry, dict):
            continue
        users = entry.get("users")
        if applicable and isinstance(users, list) and user not in users:
            continue
        folder_id = entry.get("id", position)
        result[str(folder_id)] = {
            "id": folder_id,
            "mount_point": entry.get("mount_point", ""),
            "groups": entry.get("groups", {}),
            "quota": entry.get("quota", -3),
            "size": entry.get("size", 0),
            "acl": bool(entry.get("acl", False)),
        }
    return result


def register(app):
    def folders(req, match):
        applicable = req.query_value("applicable") == "1"
        return reply(req, folders_for(app.config, req.user, applicable))

    app.add_route(r"^/index\.php/apps/groupfolders/folders/?$", folders, methods=("GET",), errors="ocs")
