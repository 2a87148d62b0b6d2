"""Terms of service: whether each user has accepted the server's terms, and a way to accept them.

Configuration: "terms_of_service": {"enabled": true, "signed": ["bob"]}. While enabled, a user who has not
signed gets 403 from WebDAV with the exception "KQA\\TermsOfService\\TermsNotSignedException".
  GET  /ocs/v{1,2}.php/apps/terms_of_service/terms   {"terms": [...], "hasSigned": bool}
  POST /ocs/v{1,2}.php/apps/terms_of_service/sign    signs for the requesting user
  GET  /__control/terms                               {"signed": [...]}; DELETE forgets every signature
"""

import threading

from .httpcore import HTTPError, Response
from .ocs import dumps, ocs_route, reply

TERMS_NOT_SIGNED = "KQA\\TermsOfService\\TermsNotSignedException"


class TermsOfService:
    def __init__(self, config):
        self.config = config
        self.lock = threading.Lock()
        self.signed_now = set()

    def settings(self):
        return self.config.get("terms_of_service") or {}

    def enabled(self):
        return bool(self.settings().get("enabled", False))

    def has_signed(self, user):
        with self.lock:
            return user in self.signed_now or user in (self.settings().get("signed") or [])

    def sign(self, user):
        with self.lock:
            self.signed_now.add(user)

    def reset(self):
        with self.lock:
            self.signed_now.clear()

    def signed(self):
        with self.lock:
            return sorted(self.signed_now | set(self.settings().get("signed") or []))


def register(app):
    terms = TermsOfService(app.config)
    app.terms_of_service = terms
    app.reset_hooks.append(terms.reset)

    def get_terms(req, match):
        data = {
            "terms": [{"id": 1, "countryCode": "--", "languageCode": "en",
                       "body": "Be nice."}] if terms.enabled() else [],
            "languages": {"en": "English"},
            "hasSigned": (not terms.enabled()) or terms.has_signed(req.user),
        }
        return reply(req, data)

    def sign(req, match):
        terms.sign(req.user)
        return reply(req, {})

    def guard(req, route):
        # WebDAV is closed to a user who has not accepted the terms.
        if route.errors == "dav" and req.user and terms.enabled() and not terms.has_signed(req.user):
            raise HTTPError(403, "Terms of service not signed", exception=TERMS_NOT_SIGNED)

    def control(req, match):
        if req.method == "DELETE":
            terms.reset()
        return Response(200, dumps({"signed": terms.signed()}), "application/json")

    ocs_route(app, "apps/terms_of_service/terms", get_terms)
    ocs_route(app, "apps/terms_of_service/sign", sign, methods=("POST",))
    app.request_guards.append(guard)
    app.add_route(r"^/__control/terms$", control, methods=("GET", "DELETE"), auth="loopback", errors="plain")
