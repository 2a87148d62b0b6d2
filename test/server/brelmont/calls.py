"""Calls of the chat app: who takes part in the call of a conversation.

State lives in memory and is dropped on reset. Tests set the participants through the control API.

  /ocs/v2.php/apps/murmel/api/v4/call/<token>   GET (servers from 22 on): the participants of the call of
        the conversation, [{"actorType": "users", "actorId", "displayName", "inCall"}...]
  /ocs/v2.php/apps/murmel/api/v1/call/<token>   GET (servers below 22): [{"userId", "displayName",
        "sessionId", "inCall"}...]
  The token is one path segment, percent-decoded; an unknown conversation is an OCS 404, and the API that the
  configured server version does not have is a plain 404.

Control (loopback, no auth):
  POST   /__control/calls   {"token": "...", "participants": ["bob", ...]}: the call's participants (user ids);
                            an empty list: a conversation whose call nobody is in
  GET    /__control/calls   {"<token>": ["bob", ...]}
  DELETE /__control/calls   forget every conversation
"""

import threading
import urllib.parse

from .control import json_reply, read_json
from .httpcore import HTTPError
from .ocs import reply

# The call flags of a participant who joined with audio and video.
IN_CALL = 7


class CallStore:
    def __init__(self):
        self.lock = threading.Lock()
        self.calls = {}  # token -> list of user ids

    def reset(self):
        with self.lock:
            self.calls = {}

    def set(self, token, participants):
        with self.lock:
            self.calls[token] = list(participants)

    def participants(self, token):
        with self.lock:
            found = self.calls.get(token)
            return None if found is None else list(found)

    def snapshot(self):
        with self.lock:
            return {token: list(users) for token, users in self.calls.items()}


def participant_entry(api, user):
    if api == "4":
        return {"actorType": "users", "actorId": user, "displayName": user, "inCall": IN_CALL}
    return {"userId": user, "displayName": user, "sessionId": "session-" + user, "inCall": IN_CALL}


def register(app):
    store = CallStore()
    app.call_store = store
    app.reset_hooks.append(store.reset)

    def call(req, match):
        api = match.group("api")
        # Each server generation has one of the two APIs.
        if (app.config.version_parts()[0] >= 22) != (api == "4"):
            raise HTTPError(404, "No such API on this server version", ocs_status=998)
        token = urllib.parse.unquote(match.group("token"), errors="replace")
        participants = store.participants(token)
        if participants is None:
            raise HTTPError(404, "Conversation not found", ocs_status=404)
        return reply(req, [participant_entry(api, user) for user in participants])

    def control(req, match):
        if req.method == "POST":
            payload = read_json(req, {})
            token = payload.get("token") if isinstance(payload, dict) else None
            users = payload.get("participants") if isinstance(payload, dict) else None
            if not isinstance(token, str) or not token or not isinstance(users, list) \
                    or not all(isinstance(user, str) for user in users):
                raise HTTPError(400, "token (text) and participants (list of user ids) are required")
            store.set(token, users)
        elif req.method == "DELETE":
            store.reset()
        return json_reply(store.snapshot())

    app.add_route(r"^/ocs/v(?P<v>[12])\.php/apps/murmel/api/v(?P<api>[14])/call/(?P<token>[^/?#]+)/?$", call,
                  methods=("GET",), errors="ocs")
    app.add_route(r"^/__control/calls$", control, methods=("GET", "POST", "DELETE"), auth="loopback",
                  errors="plain")
