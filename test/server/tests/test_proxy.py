import base64
import http.client
import json
import os
import subprocess
import sys

from .support import FILES, ServerTestCase, basic

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)

from brelmont_proxy import start_proxy  # noqa: E402


class ProxyTests(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.proxy = start_proxy(credentials="carol:proxypw")
        self.proxy_port = self.proxy.server_address[1]

    def tearDown(self):
        self.proxy.shutdown()
        self.proxy.server_close()
        super().tearDown()

    def through_proxy(self, method, path, proxy_auth=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.proxy_port, timeout=10)
        headers = dict(headers or {})
        if proxy_auth:
            headers["Proxy-Authorization"] = "Basic " + base64.b64encode(proxy_auth.encode()).decode()
        try:
            conn.request(method, "http://127.0.0.1:%d%s" % (self.port, path), headers=headers)
            resp = conn.getresponse()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
        finally:
            conn.close()

    def proxy_log(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.proxy_port, timeout=10)
        try:
            conn.request("GET", "/__proxy/log")
            return json.loads(conn.getresponse().read())
        finally:
            conn.close()

    def test_challenge_until_the_right_credentials_then_forward(self):
        status, headers, _ = self.through_proxy("GET", "/status.php")
        self.assertEqual(status, 407)
        self.assertEqual(headers["proxy-authenticate"], 'Basic realm="Brelmont proxy"')
        self.assertEqual(self.through_proxy("GET", "/status.php", proxy_auth="carol:wrong")[0], 407)
        status, _, body = self.through_proxy("GET", "/status.php", proxy_auth="carol:proxypw")
        self.assertEqual(status, 200)
        self.assertTrue(json.loads(body)["installed"])
        # the server's own authentication passes through untouched
        status, _, _ = self.through_proxy("PROPFIND", FILES + "/", proxy_auth="carol:proxypw",
                                          headers={"Authorization": basic("alice", "secret"), "Depth": "0"})
        self.assertEqual(status, 207)
        seen = [(e["method"], e["proxy_user"], e["authorized"]) for e in self.proxy_log()]
        self.assertEqual(seen, [("GET", None, False), ("GET", "carol", False), ("GET", "carol", True),
                                ("PROPFIND", "carol", True)])
        # the server saw only the forwarded requests, without the proxy's credentials
        logged = [e for e in self.logged() if e["path"] in ("/status.php", FILES + "/")]
        self.assertEqual(len(logged), 2)
        self.assertFalse(any("Proxy-Authorization" in e["headers"] for e in logged))

    def test_command_line_prints_its_address(self):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "brelmont_proxy.py"), "--port", "0",
                                 "--credentials", "a:b"], stdout=subprocess.PIPE, text=True)
        try:
            line = proc.stdout.readline()
            self.assertTrue(line.startswith("LISTENING http://127.0.0.1:"), line)
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(10), 0)
            proc.stdout.close()
