"""Helpers shared by the server tests: an in-process server and a small client."""

import base64
import hashlib
import http.client
import json
import os
import sys
import threading
import time
import unittest
import urllib.parse
import zlib
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from brelmont import httpcore, storage  # noqa: E402
from brelmont.runner import start_server  # noqa: E402

DAV = "{DAV:}"
KQ = "{http://kq.brelmont.org/ns}"
BM = "{http://bm.brelmont.org/ns}"
FILES = "/remote.php/dav/files/alice"


def wait_until(predicate, timeout=5.0, what="condition"):
    """Poll `predicate` until it returns a true value (which is returned)."""
    deadline = time.monotonic() + timeout
    pause = threading.Event()
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s" % what)
        pause.wait(0.01)


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def xml(self):
        return ET.fromstring(self.body)


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class Multistatus:
    """A parsed 207 reply: href -> {"{ns}name": (status, element)}."""

    def __init__(self, reply):
        self.root = reply.xml()
        self.responses = []
        for resp in self.root.findall(DAV + "response"):
            href = resp.find(DAV + "href").text
            props = {}
            for propstat in resp.findall(DAV + "propstat"):
                status = int(propstat.find(DAV + "status").text.split()[1])
                for prop in propstat.find(DAV + "prop"):
                    props[prop.tag] = (status, prop)
            self.responses.append((href, props))

    @property
    def hrefs(self):
        return [href for href, _ in self.responses]

    def props(self, index=0):
        return self.responses[index][1]

    def value(self, name, index=0):
        """Text of a property found with 200, or None when missing/404."""
        status, el = self.props(index).get(name, (None, None))
        if status != 200:
            return None
        return el.text or ""

    def status_of(self, name, index=0):
        return self.props(index).get(name, (None, None))[0]


PROPFIND_ALL = [
    DAV + "resourcetype", DAV + "getlastmodified", DAV + "getcontentlength", DAV + "getetag",
    DAV + "quota-available-bytes", DAV + "quota-used-bytes", DAV + "getcontenttype",
    KQ + "size", KQ + "id", KQ + "fileid", KQ + "downloadURL", KQ + "dDC", KQ + "permissions",
    KQ + "checksums", BM + "is-encrypted", BM + "metadata-files-live-photo", BM + "share-attributes",
    KQ + "data-fingerprint", KQ + "share-types", KQ + "privatelink",
    BM + "lock", BM + "lock-owner-displayname", BM + "lock-owner", BM + "lock-owner-type",
    BM + "lock-owner-editor", BM + "lock-time", BM + "lock-timeout", BM + "lock-token",
    BM + "is-mount-root",
]


def propfind_body(names):
    lines = []
    for name in names:
        ns, local = name[1:].split("}", 1) if name.startswith("{") else ("", name)
        lines.append('    <%s xmlns="%s" />\n' % (local, ns))
    return ('<?xml version="1.0" ?>\n<d:propfind xmlns:d="DAV:">\n  <d:prop>\n%s  </d:prop>\n</d:propfind>\n'
            % "".join(lines)).encode()


class ServerTestCase(unittest.TestCase):
    """One server per test class; every test starts from a reset server."""

    users = "alice:secret,bob:pw"
    server_config = None

    @classmethod
    def setUpClass(cls):
        cls.server = start_server(users=cls.users, config=cls.server_config)
        cls.host, cls.port = "127.0.0.1", cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.assertEqual(self.control("POST", "reset").status, 200)

    # --- requests ----------------------------------------------------------------

    def connection(self, timeout=10):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, user="alice", password=None):
        headers = dict(headers or {})
        if user is not None:
            pw = password if password is not None else {"alice": "secret", "bob": "pw"}.get(user, "")
            headers.setdefault("Authorization", basic(user, pw))
        if isinstance(body, str):
            body = body.encode("utf-8")
        conn = self.connection()
        try:
            conn.request(method, path, body=body, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            return Reply(resp.status, {k.lower(): v for k, v in resp.getheaders()}, data)
        finally:
            conn.close()

    def control(self, method, what, payload=None):
        body = None if payload is None else json.dumps(payload)
        return self.request(method, "/__control/" + what, body=body, user=None)

    def dav(self, method, rel, body=None, headers=None, **kw):
        return self.request(method, FILES + rel, body=body, headers=headers, **kw)

    def put(self, rel, content=b"", headers=None, **kw):
        return self.dav("PUT", rel, content, headers, **kw)

    def mkcol(self, rel, **kw):
        return self.dav("MKCOL", rel, **kw)

    def propfind(self, rel, names=None, depth="0", expect=207, **kw):
        body = propfind_body(names if names is not None else PROPFIND_ALL)
        reply = self.dav("PROPFIND", rel, body, {"Depth": depth, "Content-Type": "text/xml; charset=utf-8"},
                         **kw)
        self.assertEqual(reply.status, expect, reply.body[:500])
        return Multistatus(reply) if expect == 207 else reply

    def etag(self, rel):
        """The etag of rel, or None when it does not exist."""
        reply = self.dav("PROPFIND", rel, propfind_body([DAV + "getetag"]), {"Depth": "0"})
        if reply.status == 404:
            return None
        self.assertEqual(reply.status, 207)
        return Multistatus(reply).value(DAV + "getetag")

    def logged(self):
        return self.control("GET", "requests").json()

    def make_tree(self, *paths):
        """Create folders (ending in "/") and files (content = their path)."""
        for path in paths:
            reply = self.mkcol(path.rstrip("/")) if path.endswith("/") else self.put(path, path.encode())
            self.assertIn(reply.status, (201, 204), path)

    def quote(self, rel):
        return urllib.parse.quote(rel)


def checksums_of(data):
    """The checksums the server stores for a file of these bytes."""
    return "SHA1:%s MD5:%s ADLER32:%x" % (hashlib.sha1(data).hexdigest(), hashlib.md5(data).hexdigest(),
                                         zlib.adler32(data))


class SmallLimits:
    """Bodies past a few bytes go to spool files and are hashed on threads, so that
    small test bodies take the paths of large uploads."""

    @classmethod
    def setUpClass(cls):
        cls._limits = (httpcore.SPOOL_MEMORY_LIMIT, storage.HASH_INLINE_LIMIT)
        httpcore.SPOOL_MEMORY_LIMIT = 10
        storage.HASH_INLINE_LIMIT = 7
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        httpcore.SPOOL_MEMORY_LIMIT, storage.HASH_INLINE_LIMIT = cls._limits

    def stored_checksums(self, rel):
        return self.server.app.storage.node("alice", rel).computed

    def spool_files(self):
        return os.listdir(os.path.join(self.server.data_dir, ".brelmont", "tmp"))
