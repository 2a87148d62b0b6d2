"""Fault injection: rules that make matching requests fail in a chosen way.

A rule is {"method": "PUT" or "*", "path": regex, "count": N (-1 = forever),
"skip": N (let the first N matches through), "action": ..., ...}. Actions:

  status    answer with "status", "body", "headers" (no operation is performed)
  drop      read the request, then close the connection without an answer
  delay     wait "delay_ms", then handle the request normally
  truncate  send the normal answer's headers but only "truncate_after" body bytes
  silent    read the request and never answer (until the client closes, a reset,
            or server shutdown)
  raw       write "raw" (pieces of bytes, see rawanswer.py) in place of an answer,
            at once after the request's head unless "read_body"; "then": "close", "hold" or "stall"
  trickle   handle the request normally; its answer's body goes out slowly (below)

"delay_ms" delays any action. "body_rate": N (bytes a second) reads the request's
body no faster than that, with any action that reads it (a client then sends
for as long as a slow link would take; clearing the faults lets it go at full
speed). "trickle": N with "trickle_ms": M (with "trickle", "status", "delay" or
"truncate") sends the answer's head at once and its body in writes of N bytes with
M ms between them, as a server that holds a request open with a byte now and then
or one on a slow line; clearing the faults sends the rest at once. With "unsized": true the answer (the rule's or
the normal one) goes without "Content-Length": its body ends when the
connection closes, as HTTP/1.1 allows. The path regex is searched in the raw
request path and in its percent-decoded form; the first live matching rule
fires. A
request is matched when its head arrives: the rules in force then are those
that apply to it, even when they are cleared while its body is read.
"""

import re
import threading
import urllib.parse

ACTIONS = ("status", "drop", "delay", "truncate", "silent", "raw", "trickle")


class FaultRule:
    def __init__(self, rule_id, fields):
        if not isinstance(fields, dict):
            raise ValueError("a fault rule must be a JSON object")
        self.id = rule_id
        self.method = str(fields.get("method", "*")).upper()
        self.path_text = str(fields.get("path", ".*"))
        try:
            self.path = re.compile(self.path_text)
        except re.error as e:
            raise ValueError("bad path regex: %s" % e)
        self.count = int(fields.get("count", 1))
        self.skip = int(fields.get("skip", 0))
        self.action = fields.get("action", "status")
        if self.action not in ACTIONS:
            raise ValueError("unknown action %r (one of %s)" % (self.action, ", ".join(ACTIONS)))
        self.status = int(fields.get("status", 503))
        self.body = fields.get("body")
        self.headers = dict(fields.get("headers") or {})
        self.delay_ms = int(fields.get("delay_ms", 0))
        self.truncate_after = int(fields.get("truncate_after", 0))
        self.raw = fields.get("raw") or []
        if not isinstance(self.raw, list):
            raise ValueError("raw must be a list of pieces")
        self.read_body = bool(fields.get("read_body", False))
        self.then = str(fields.get("then", "close"))
        if self.then not in ("close", "hold", "stall"):
            raise ValueError("then must be close, hold or stall")
        self.unsized = bool(fields.get("unsized", False))
        self.body_rate = int(fields.get("body_rate", 0))
        if self.body_rate < 0:
            raise ValueError("body_rate must not be negative")
        self.trickle = int(fields.get("trickle", 1 if self.action == "trickle" else 0))
        self.trickle_ms = int(fields.get("trickle_ms", 1000 if self.action == "trickle" else 0))
        if self.trickle < 0 or self.trickle_ms < 0:
            raise ValueError("trickle and trickle_ms must not be negative")
        self.fired = 0

    def matches(self, method, raw_path):
        if self.method not in ("*", method):
            return False
        decoded = urllib.parse.unquote(raw_path, errors="replace")
        return bool(self.path.search(raw_path) or self.path.search(decoded))

    def describe(self):
        return {
            "id": self.id, "method": self.method, "path": self.path_text, "count": self.count,
            "skip": self.skip, "action": self.action, "status": self.status, "body": self.body,
            "headers": self.headers, "delay_ms": self.delay_ms,
            "truncate_after": self.truncate_after, "unsized": self.unsized, "read_body": self.read_body,
            "then": self.then, "body_rate": self.body_rate, "trickle": self.trickle,
            "trickle_ms": self.trickle_ms, "fired": self.fired,
        }


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._next_id = 1
        # set to let requests held by "silent" go; replaced on every clear
        self.release = threading.Event()

    def add(self, fields):
        with self._lock:
            rule = FaultRule(self._next_id, fields)
            self._next_id += 1
            self._rules.append(rule)
            return rule

    def clear(self):
        with self._lock:
            self._rules = []
            self.release.set()
            self.release = threading.Event()

    def remove(self, rule_id):
        with self._lock:
            before = len(self._rules)
            self._rules = [r for r in self._rules if r.id != rule_id]
            return len(self._rules) != before

    def list(self):
        with self._lock:
            return [r.describe() for r in self._rules]

    def match(self, method, raw_path):
        """The rule that fires for this request (its count is used up), or None."""
        with self._lock:
            for rule in self._rules:
                if not rule.matches(method, raw_path):
                    continue
                if rule.skip > 0:
                    rule.skip -= 1
                    continue
                rule.fired += 1
                if rule.count > 0:
                    rule.count -= 1
                    if rule.count == 0:
                        self._rules.remove(rule)
                return rule
            return None
