"""OCS services around the account: user status, profile cards (hovercards) with
their icons, task processing and the assistant's task list, direct editing and
the diagnostics report.

State lives in memory per user and is dropped on reset.

  /ocs/v2.php/apps/user_status/api/v1/user_status                GET
  /ocs/v2.php/apps/user_status/api/v1/user_status/status         PUT {"statusType"}
  /ocs/v2.php/apps/user_status/api/v1/user_status/message/predefined  PUT {"messageId","clearAt"}
  /ocs/v2.php/apps/user_status/api/v1/user_status/message/custom PUT {"statusIcon","message","clearAt"}
  /ocs/v2.php/apps/user_status/api/v1/user_status/message        DELETE
  /ocs/v2.php/apps/user_status/api/v1/predefined_statuses        GET
  /ocs/v2.php/hovercard/v1/<user>                                GET (config "hovercards": {user: {"actions": [...]}})
  /core/img/actions/<name>.svg                                   GET an SVG icon ("xml-*" names start with
                                                                 an XML declaration); no auth needed
  /ocs/v2.php/taskprocessing/tasktypes                           GET
  /ocs/v2.php/taskprocessing/schedule                            POST form fields
  /ocs/v2.php/taskprocessing/task/<id>                           DELETE
  /ocs/v2.php/apps/assistant/api/v1/tasks?taskType=<type>        GET (scheduled tasks of the type finish
                                                                 when listed)
  /ocs/v2.php/apps/files/api/v1/directEditing                    GET (config "direct_editing" replaces the
                                                                 editors)
  /ocs/v2.php/apps/security_guard/diagnostics                    PUT a report; GET the reports received
"""

import copy
import json
import threading
import time
import urllib.parse

from .httpcore import HTTPError, Response
from .ocs import ocs_route, reply

STATES = ("online", "away", "dnd", "busy", "offline", "invisible")

PREDEFINED_STATUSES = [
    {"id": "meeting", "icon": "\U0001F4C5", "message": "In a meeting",
     "clearAt": {"type": "period", "time": 3600}, "visible": True},
    {"id": "commuting", "icon": "\U0001F68C", "message": "Commuting",
     "clearAt": {"type": "period", "time": 1800}, "visible": True},
    {"id": "sick-leave", "icon": "\U0001F912", "message": "Out sick",
     "clearAt": {"type": "end-of", "time": "day"}, "visible": True},
    {"id": "vacationing", "icon": "\U0001F334", "message": "Vacationing", "clearAt": None, "visible": True},
]

TASK_TYPES = {
    "core:text2text:chat": {
        "name": "Chat",
        "description": "Chat with the assistant",
        "inputShape": {"input": {"name": "Chat message", "type": 0},
                       "system_prompt": {"name": "System prompt", "type": 0},
                       "history": {"name": "Chat history", "type": 10}},
        "outputShape": {"output": {"name": "Response message", "type": 0}},
    },
    "core:text2text": {
        "name": "Free text to text prompt",
        "description": "Runs an arbitrary prompt",
        "inputShape": {"input": {"name": "Prompt", "type": 0}},
        "outputShape": {"output": {"name": "Generated text", "type": 0}},
    },
}

DEFAULT_EDITORS = {
    "text": {"id": "text", "name": "Text", "mimetypes": ["text/markdown", "text/plain"],
             "optionalMimetypes": ["text/x-python"], "secure": False},
    "office": {"id": "office", "name": "Office",
               "mimetypes": ["application/vnd.oasis.opendocument.text"],
               "optionalMimetypes": ["text/plain"], "secure": True},
}

SVG_ICON = ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
            '<rect x="2" y="2" width="12" height="12" fill="#0082c9"/></svg>')

REPORT_BUCKETS = ("sync_conflicts", "problems", "virus_detected", "e2ee_errors")


def default_status(user):
    return {"userId": user, "message": None, "messageId": None, "messageIsPredefined": False,
            "icon": None, "clearAt": None, "status": "online", "statusIsUserDefined": False}


def request_fields(req):
    """The body's fields: a JSON object, or form fields (the last value of a repeated key)."""
    body = req.body_bytes()
    content_type = (req.header("Content-Type") or "").lower()
    if not body.strip():
        return {}
    try:
        if "json" in content_type:
            value = json.loads(body.decode("utf-8"))
            if not isinstance(value, dict):
                raise ValueError("not an object")
            return value
        return dict(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True))
    except (ValueError, UnicodeDecodeError) as e:
        raise HTTPError(400, "Unreadable request body: %s" % e)


def clear_at_value(value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise HTTPError(400, "clearAt must be a number or null")
    try:
        number = int(value)
    except ValueError:
        raise HTTPError(400, "clearAt must be a number or null")
    if number < 0:
        raise HTTPError(400, "clearAt must not be negative")
    return number


class Services:
    def __init__(self, app):
        self.app = app
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with getattr(self, "lock", threading.Lock()):
            self.statuses = {}
            self.tasks = {}
            self.next_task = 1
            self.reports = {}

    def status_of(self, user):
        status = self.statuses.setdefault(user, default_status(user))
        if status["clearAt"] is not None and status["clearAt"] <= time.time():
            for key in ("message", "messageId", "icon", "clearAt"):
                status[key] = None
            status["messageIsPredefined"] = False
        return status


def register(app):
    services = Services(app)
    app.ocs_services = services
    app.reset_hooks.append(services.reset)
    base = "apps/user_status/api/v1/"

    # --- user status ----------------------------------------------------------------

    def user_status(req, match):
        with services.lock:
            return reply(req, copy.deepcopy(services.status_of(req.user)))

    def set_state(req, match):
        state = request_fields(req).get("statusType")
        if state not in STATES:
            raise HTTPError(400, "Invalid status type", ocs_status=400)
        with services.lock:
            status = services.status_of(req.user)
            status["status"] = state
            status["statusIsUserDefined"] = True
            return reply(req, copy.deepcopy(status))

    def set_predefined(req, match):
        fields = request_fields(req)
        clear_at = clear_at_value(fields.get("clearAt"))
        entry = next((s for s in PREDEFINED_STATUSES if s["id"] == fields.get("messageId")), None)
        if entry is None:
            raise HTTPError(400, "Unknown predefined status", ocs_status=400)
        with services.lock:
            status = services.status_of(req.user)
            status.update({"messageId": entry["id"], "message": entry["message"], "icon": entry["icon"],
                           "messageIsPredefined": True, "clearAt": clear_at})
            return reply(req, copy.deepcopy(status))

    def set_custom(req, match):
        fields = request_fields(req)
        clear_at = clear_at_value(fields.get("clearAt"))
        message = fields.get("message")
        icon = fields.get("statusIcon")
        if not isinstance(message, str) or (icon is not None and not isinstance(icon, str)):
            raise HTTPError(400, "message must be a text and statusIcon a text or null", ocs_status=400)
        with services.lock:
            status = services.status_of(req.user)
            status.update({"messageId": None, "message": message, "icon": icon,
                           "messageIsPredefined": False, "clearAt": clear_at})
            return reply(req, copy.deepcopy(status))

    def clear_message(req, match):
        with services.lock:
            status = services.status_of(req.user)
            status.update({"messageId": None, "message": None, "icon": None, "messageIsPredefined": False,
                           "clearAt": None})
        return reply(req, [])

    def predefined(req, match):
        return reply(req, copy.deepcopy(PREDEFINED_STATUSES))

    ocs_route(app, base + "user_status", user_status)
    ocs_route(app, base + "user_status/status", set_state, methods=("PUT",))
    ocs_route(app, base + "user_status/message/predefined", set_predefined, methods=("PUT",))
    ocs_route(app, base + "user_status/message/custom", set_custom, methods=("PUT",))
    ocs_route(app, base + "user_status/message", clear_message, methods=("DELETE",))
    ocs_route(app, base + "predefined_statuses", predefined)

    # --- profile cards and icons ---------------------------------------------------

    def hovercard(req, match):
        try:
            user = urllib.parse.unquote(match.group("user"), errors="strict")
        except UnicodeDecodeError:
            raise HTTPError(400, "Invalid user id")
        configured = (app.config.get("hovercards") or {}).get(user)
        if configured is None and not app.config.user_exists(user):
            raise HTTPError(404, "User not found", ocs_status=404)
        base_url = req.base_url.rstrip("/")
        quoted = urllib.parse.quote(user, safe="")
        if configured is not None:
            actions = configured.get("actions", [])
        else:
            actions = [
                {"title": "View profile", "icon": base_url + "/core/img/actions/profile.svg",
                 "hyperlink": base_url + "/u/" + quoted, "appId": "profile"},
                {"title": "Email", "icon": base_url + "/core/img/actions/mail.svg",
                 "hyperlink": "mailto:" + app.config.email(user), "appId": "email"},
            ]
        return reply(req, {"userId": user, "displayName": app.config.display_name(user) if
                           app.config.user_exists(user) else user, "actions": actions})

    def icon(req, match):
        name = match.group("name")
        body = SVG_ICON
        if name.startswith("xml-"):
            body = '<?xml version="1.0" encoding="UTF-8"?>\n' + SVG_ICON
        return Response(200, body, "image/svg+xml")

    app.add_route(r"^/ocs/v2\.php/hovercard/v1/(?P<user>[^/]+)/?$", hovercard, methods=("GET",),
                  errors="ocs")
    app.add_route(r"^/core/img/actions/(?P<name>[\w.-]+)\.svg$", icon, methods=("GET", "HEAD"),
                  auth="optional", errors="plain")

    # --- task processing and the assistant ----------------------------------------

    def task_types(req, match):
        return reply(req, {"types": copy.deepcopy(TASK_TYPES)})

    def schedule(req, match):
        body = req.body_bytes().decode("utf-8", errors="replace")
        pairs = urllib.parse.parse_qsl(body, keep_blank_values=True)
        fields = dict(pairs)
        task_type = fields.get("type")
        if task_type not in TASK_TYPES:
            raise HTTPError(400, "Unknown task type", ocs_status=400)
        if "input[input]" not in fields:
            raise HTTPError(400, "Missing input", ocs_status=400)
        history = [v for k, v in pairs if k.startswith("input[history][")]
        with services.lock:
            task = {
                "id": services.next_task, "type": task_type, "status": "STATUS_SCHEDULED",
                "userId": req.user, "appId": fields.get("appId", ""), "customId": fields.get("customId", ""),
                "input": {"input": fields["input[input]"],
                          "system_prompt": fields.get("input[system_prompt]", ""), "history": history},
                "output": None, "lastUpdated": int(time.time()), "scheduledAt": int(time.time()),
            }
            services.next_task += 1
            services.tasks[task["id"]] = task
            return reply(req, {"task": copy.deepcopy(task)})

    def delete_task(req, match):
        number = int(match.group("id"))
        with services.lock:
            task = services.tasks.get(number)
            if task is None or task["userId"] != req.user:
                raise HTTPError(404, "Task not found", ocs_status=404)
            del services.tasks[number]
        return reply(req, [])

    def tasks(req, match):
        task_type = req.query_value("taskType")
        if not task_type:
            raise HTTPError(400, "taskType is required", ocs_status=400)
        with services.lock:
            found = []
            for task in services.tasks.values():
                if task["userId"] != req.user or task["type"] != task_type:
                    continue
                if task["status"] == "STATUS_SCHEDULED":
                    # the simulated worker answers as soon as somebody looks
                    task["status"] = "STATUS_SUCCESSFUL"
                    task["output"] = {"output": "Echo: " + task["input"]["input"]}
                    task["lastUpdated"] = int(time.time())
                found.append(copy.deepcopy(task))
        return reply(req, {"tasks": found})

    ocs_route(app, "taskprocessing/tasktypes", task_types)
    ocs_route(app, "taskprocessing/schedule", schedule, methods=("POST",))
    ocs_route(app, r"taskprocessing/task/(?P<id>-?\d+)", delete_task, methods=("DELETE",))
    ocs_route(app, "apps/assistant/api/v1/tasks", tasks)

    # --- direct editing -------------------------------------------------------------

    def direct_editing(req, match):
        editors = app.config.get("direct_editing")
        if editors is None:
            editors = DEFAULT_EDITORS
        return reply(req, {"editors": copy.deepcopy(editors), "creators": {}})

    ocs_route(app, "apps/files/api/v1/directEditing", direct_editing)

    # --- diagnostics ------------------------------------------------------------------

    def diagnostics(req, match):
        if req.method == "GET":
            with services.lock:
                return reply(req, copy.deepcopy(services.reports.get(req.user, [])))
        try:
            report = json.loads(req.body_bytes().decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            raise HTTPError(400, "The report must be JSON", ocs_status=400)
        if not isinstance(report, dict) or set(report) != set(REPORT_BUCKETS):
            raise HTTPError(400, "The report must hold exactly %s" % ", ".join(REPORT_BUCKETS), ocs_status=400)
        with services.lock:
            services.reports.setdefault(req.user, []).append(report)
        return reply(req, [])

    ocs_route(app, "apps/security_guard/diagnostics", diagnostics, methods=("GET", "PUT"))
