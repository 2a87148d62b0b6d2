"""Status documents of operations the server finishes asynchronously.

An upload that the server assembles in the background is answered with 202
and a "KQ-JobStatus-Location" header naming an absolute path on this host; the
client polls that path with GET until the operation is done:

    GET /remote.php/dav/jobs/<user>/<id>   (auth: the job's user only)
    -> 200, JSON {"status": "init" | "started" | "finished" | "error",
                  "errorCode": int, "errorMessage": str,
                  "fileId": str, "ETag": str}

A job plays a script: each poll answers the next document of its list, and the
last one is repeated for ever (a script ["init"] never finishes). A document
may name a file instead of giving "fileId" and "ETag": {"status": "finished",
"file": "/a.txt"} answers with the file's current id and quoted ETag, read when
the poll arrives (a file that does not exist gives status "error", errorCode 404).

Other modules create jobs through `app.async_jobs.create(user, script)`; tests
use the control API:

    POST   /__control/jobs   {"user": "alice", "script": [doc, ...]} -> {"id", "path"}
                             (a document may be a bare status string)
    GET    /__control/jobs   every job with its script and the number of polls
    DELETE /__control/jobs   forget all jobs (a reset does the same)
"""

import itertools
import json
import threading

from .control import JSON_TYPE, json_reply, read_json
from .davprops import long_id
from .httpcore import HTTPError, Response

JOBS_PREFIX = "/remote.php/dav/jobs"
DOCUMENT_KEYS = ("status", "errorCode", "errorMessage", "fileId", "ETag")


def normalize_document(doc):
    if isinstance(doc, str):
        doc = {"status": doc}
    if not isinstance(doc, dict) or not isinstance(doc.get("status"), str):
        raise ValueError("every script entry needs a string \"status\"")
    unknown = set(doc) - set(DOCUMENT_KEYS) - {"file"}
    if unknown:
        raise ValueError("unknown keys in a script entry: %s" % ", ".join(sorted(unknown)))
    return dict(doc)


class AsyncJob:
    def __init__(self, job_id, user, script):
        self.id = job_id
        self.user = user
        self.script = script
        self.polls = 0

    @property
    def path(self):
        return "%s/%s/%s" % (JOBS_PREFIX, self.user, self.id)

    def next_document(self):
        doc = self.script[min(self.polls, len(self.script) - 1)]
        self.polls += 1
        return doc

    def describe(self):
        return {"id": self.id, "user": self.user, "path": self.path, "script": self.script,
                "polls": self.polls}


class AsyncJobs:
    def __init__(self, app):
        self.app = app
        self.lock = threading.Lock()
        self.jobs = {}
        self.ids = itertools.count(1)

    def create(self, user, script):
        """A new job of `user` playing `script` (a non-empty list of documents)."""
        if not isinstance(script, list) or not script:
            raise ValueError("a script is a non-empty list")
        script = [normalize_document(doc) for doc in script]
        with self.lock:
            job = AsyncJob(str(next(self.ids)), user, script)
            self.jobs[job.id] = job
            return job

    def clear(self):
        with self.lock:
            self.jobs.clear()

    def list(self):
        with self.lock:
            return [job.describe() for job in self.jobs.values()]

    def poll(self, user, job_id):
        with self.lock:
            job = self.jobs.get(job_id)
            if job is None or job.user != user:
                return None
            doc = dict(job.next_document())
        name = doc.pop("file", None)
        if name is not None:
            rel = "/".join(p for p in str(name).split("/") if p)
            node = self.app.storage.node(user, rel)
            if node is None:
                return {"status": "error", "errorCode": 404, "errorMessage": "File not found: %s" % name}
            doc.setdefault("fileId", long_id(self.app.config, node.fileid))
            doc.setdefault("ETag", node.quoted_etag)
        return doc


def register(app):
    jobs = AsyncJobs(app)
    app.async_jobs = jobs
    app.reset_hooks.append(jobs.clear)

    def status(req, match):
        if req.user != match.group("user"):
            raise HTTPError(404, "No such job")
        doc = jobs.poll(req.user, match.group("id"))
        if doc is None:
            raise HTTPError(404, "No such job")
        return Response(200, json.dumps(doc), JSON_TYPE)

    def control(req, match):
        if req.method == "GET":
            return json_reply(jobs.list())
        if req.method == "DELETE":
            jobs.clear()
            return json_reply({"ok": True})
        fields = read_json(req)
        if not isinstance(fields, dict):
            raise HTTPError(400, "A JSON object is required")
        user = str(fields.get("user") or (app.config.users() or [""])[0])
        if not app.config.user_exists(user):
            raise HTTPError(400, "No such user: %s" % user)
        try:
            job = jobs.create(user, fields.get("script"))
        except ValueError as e:
            raise HTTPError(400, str(e))
        return json_reply({"id": job.id, "path": job.path})

    app.add_route(r"^/remote\.php/dav/jobs/(?P<user>[^/]+)/(?P<id>[^/]+)/?$", status, methods=("GET",),
                  errors="plain")
    app.add_route(r"^/__control/jobs/?$", control, methods=("GET", "POST", "DELETE"), auth="loopback",
                  errors="plain", maintenance=False)
