"""The activity stream, the notifications with their actions, and chat replies.

State lives in memory per user and is dropped on reset. Tests fill it through control requests.

  /ocs/v2.php/apps/activity/api/v2/activity?since=<id>&limit=<n>       GET, newest first: the activities
        older than "since" (all for 0), at most "limit" (default 50, at most 500); an empty page when none
        are left
  /ocs/v2.php/apps/activity/api/v2/activity/filter?object_type=&object_id=   GET, the same paging over the
        activities of one object; "sort=asc" pages oldest first ("since" then counts upwards), "desc"
        (the default) newest first
  /ocs/v2.php/apps/notifications/api/v2/notifications                 GET, with an ETag made from the list;
        304 on a matching If-None-Match. Config "notifications_etag": false leaves the header out
  /ocs/v2.php/apps/notifications/api/v2/notifications/<id>            DELETE one
  /ocs/v2.php/apps/notifications/api/v2/action/<id>/<n>               the verb of action n of a notification:
        recorded, and the notification is gone afterwards; another verb gets 405
  /ocs/v2.php/apps/murmel/api/v1/chat/<token>                         POST form fields "message" and
        "replyTo" (never read from the query); 400 without a message

Control (loopback, no auth):
  POST   /__control/activities     {"user": "alice", "activities": [...]}: appended as the newest; an entry
                                   without "activity_id" gets the next number, one without "datetime" now
  DELETE /__control/activities     forget them all
  POST   /__control/notifications  {"user": "alice", "notifications": [...]}: appended; without
                                   "notification_id" the next number; an action written {"label", "type",
                                   "primary"} without "link" gets the action endpoint above as its link
  GET    /__control/notifications  {"<user>": {"notifications": [...], "calls": [...]}}
  DELETE /__control/notifications  forget them all
  GET    /__control/chat           {"<token>": [{"user", "message", "replyTo"}...]}
"""

import copy
import datetime
import hashlib
import threading
import urllib.parse

from .control import json_reply, read_json
from .httpcore import HTTPError, Response
from .ocs import dumps, ocs_route, reply

DEFAULT_LIMIT = 50
MAX_LIMIT = 500


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat()


def numeric_id(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else None


class ActivityStore:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.activities = {}      # user -> list, oldest first
            self.notifications = {}   # user -> list, oldest first
            self.calls = {}           # user -> list of action calls
            self.chat = {}            # token -> list of messages
            self.next_activity = 1
            self.next_notification = 1

    def page(self, user, since, limit, accept=lambda entry: True, oldest_first=False):
        """The activities older than since (all for 0), newest first, at most limit; oldest first: those
        newer than since, oldest first."""
        with self.lock:
            found = []
            entries = self.activities.get(user, [])
            for entry in (entries if oldest_first else reversed(entries)):
                if not accept(entry):
                    continue
                number = numeric_id(entry.get("activity_id"))
                if since > 0 and (number is None or (number <= since if oldest_first else number >= since)):
                    continue
                found.append(copy.deepcopy(entry))
                if len(found) >= limit:
                    break
            return found


def register(app):
    store = ActivityStore()
    app.activity_store = store
    app.reset_hooks.append(store.reset)

    # --- activities -------------------------------------------------------------------

    def paging(req):
        try:
            since = int(req.query_value("since") or 0)
            limit = int(req.query_value("limit") or DEFAULT_LIMIT)
        except ValueError:
            raise HTTPError(400, "since and limit must be numbers", ocs_status=400)
        if since < 0 or limit <= 0:
            raise HTTPError(400, "since must not be negative, limit must be positive", ocs_status=400)
        return since, min(limit, MAX_LIMIT)

    def activities(req, match):
        since, limit = paging(req)
        return reply(req, store.page(req.user, since, limit))

    def filtered(req, match):
        since, limit = paging(req)
        object_type = req.query_value("object_type") or ""
        object_id = req.query_value("object_id") or ""
        if not object_type or not object_id:
            raise HTTPError(400, "object_type and object_id are required", ocs_status=400)
        sort = (req.query_value("sort") or "desc").lower()
        if sort not in ("asc", "desc"):
            raise HTTPError(400, "sort must be asc or desc", ocs_status=400)

        def accept(entry):
            return (str(entry.get("object_type", "")) == object_type
                    and str(entry.get("object_id", "")) == object_id)

        return reply(req, store.page(req.user, since, limit, accept, oldest_first=sort == "asc"))

    ocs_route(app, "apps/activity/api/v2/activity", activities)
    ocs_route(app, "apps/activity/api/v2/activity/filter", filtered)

    # --- notifications ----------------------------------------------------------------

    def action_link(req, notification_id, index):
        return "%s/ocs/v2.php/apps/notifications/api/v2/action/%d/%d" % (
            req.base_url.rstrip("/"), notification_id, index)

    def notifications(req, match):
        with store.lock:
            data = copy.deepcopy(store.notifications.get(req.user, []))
        etag = '"%s"' % hashlib.sha1(dumps(data).encode("utf-8")).hexdigest()
        send_etag = app.config.get("notifications_etag", True) is not False
        headers = [("ETag", etag)] if send_etag else []
        if send_etag and req.header("If-None-Match") == etag:
            return Response(304, b"", headers=headers)
        return reply(req, data, headers=headers)

    def find_notification(user, number):
        for entry in store.notifications.get(user, []):
            if numeric_id(entry.get("notification_id")) == number:
                return entry
        return None

    def delete_notification(req, match):
        number = int(match.group("id"))
        with store.lock:
            entry = find_notification(req.user, number)
            if entry is None:
                raise HTTPError(404, "Notification not found", ocs_status=404)
            store.notifications[req.user].remove(entry)
        return reply(req, [])

    def action(req, match):
        number = int(match.group("id"))
        index = int(match.group("index"))
        with store.lock:
            entry = find_notification(req.user, number)
            actions = entry.get("actions", []) if entry is not None else []
            if entry is None or index >= len(actions):
                raise HTTPError(404, "Notification action not found", ocs_status=404)
            if str(actions[index].get("type", "")).upper() != req.method:
                raise HTTPError(405, "The action takes another verb", ocs_status=405)
            store.calls.setdefault(req.user, []).append(
                {"notification_id": number, "action": index, "method": req.method})
            store.notifications[req.user].remove(entry)
        return reply(req, [])

    ocs_route(app, "apps/notifications/api/v2/notifications", notifications)
    ocs_route(app, r"apps/notifications/api/v2/notifications/(?P<id>\d+)", delete_notification,
              methods=("DELETE",))
    ocs_route(app, r"apps/notifications/api/v2/action/(?P<id>\d+)/(?P<index>\d+)", action,
              methods=("GET", "POST", "PUT", "DELETE"))

    # --- chat replies -----------------------------------------------------------------

    def chat(req, match):
        token = urllib.parse.unquote(match.group("token"), errors="strict")
        body = req.body_bytes().decode("utf-8", errors="replace")
        fields = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        message = fields.get("message", "")
        if not message:
            raise HTTPError(400, "A message is required", ocs_status=400)
        with store.lock:
            messages = store.chat.setdefault(token, [])
            entry = {"id": len(messages) + 1, "user": req.user, "message": message,
                     "replyTo": fields.get("replyTo", "")}
            messages.append(entry)
            return reply(req, {"id": entry["id"], "token": token, "actorId": req.user, "message": message,
                               "parent": {"id": entry["replyTo"]}}, http_status=201)

    ocs_route(app, r"apps/murmel/api/v1/chat/(?P<token>[^/]+)", chat, methods=("POST",))

    # --- control ----------------------------------------------------------------------

    def control_route(path, handler, methods):
        app.add_route(r"^/__control/" + path + r"/?$", handler, methods=methods, auth="loopback",
                      errors="plain", maintenance=False)

    def user_and_list(req, key):
        fields = read_json(req)
        if not isinstance(fields, dict) or not isinstance(fields.get(key), list):
            raise HTTPError(400, "A JSON object with the list %r is required" % key)
        user = str(fields.get("user") or (app.config.users() or [""])[0])
        return user, fields[key]

    def control_activities(req, match):
        if req.method == "DELETE":
            with store.lock:
                store.activities = {}
            return json_reply({"ok": True})
        user, entries = user_and_list(req, "activities")
        added = []
        with store.lock:
            for entry in entries:
                entry = copy.deepcopy(entry)
                if isinstance(entry, dict):
                    if "activity_id" not in entry:
                        entry["activity_id"] = store.next_activity
                    entry.setdefault("datetime", now_iso())
                    number = numeric_id(entry.get("activity_id"))
                    if number is not None:
                        store.next_activity = max(store.next_activity, number + 1)
                store.activities.setdefault(user, []).append(entry)
                added.append(entry)
        return json_reply(added)

    def control_notifications(req, match):
        if req.method == "DELETE":
            with store.lock:
                store.notifications = {}
                store.calls = {}
            return json_reply({"ok": True})
        if req.method == "GET":
            with store.lock:
                users = set(store.notifications) | set(store.calls)
                return json_reply({u: {"notifications": store.notifications.get(u, []),
                                       "calls": store.calls.get(u, [])} for u in users})
        user, entries = user_and_list(req, "notifications")
        added = []
        with store.lock:
            for entry in entries:
                entry = copy.deepcopy(entry)
                if isinstance(entry, dict):
                    if "notification_id" not in entry:
                        entry["notification_id"] = store.next_notification
                    entry.setdefault("datetime", now_iso())
                    number = numeric_id(entry.get("notification_id"))
                    if number is not None:
                        store.next_notification = max(store.next_notification, number + 1)
                        for index, act in enumerate(entry.get("actions") or []):
                            if isinstance(act, dict) and "link" not in act:
                                act["link"] = action_link(req, number, index)
                store.notifications.setdefault(user, []).append(entry)
                added.append(entry)
        return json_reply(added)

    def control_chat(req, match):
        with store.lock:
            return json_reply(copy.deepcopy(store.chat))

    control_route("activities", control_activities, ("POST", "DELETE"))
    control_route("notifications", control_notifications, ("GET", "POST", "DELETE"))
    control_route("chat", control_chat, ("GET",))
