import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "brelmont_server.py")


class CommandLineTests(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="brelmont-cli-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def start(self, *args):
        proc = subprocess.Popen([sys.executable, SERVER, "--port", "0", *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.kill, proc)
        line = proc.stdout.readline()
        match = re.fullmatch(r"LISTENING (https?)://127\.0\.0\.1:(\d+)/\n", line)
        self.assertIsNotNone(match, "unexpected first line %r; stderr: %s" % (line, proc.stderr.read()
                                                                              if not line else ""))
        return proc, "%s://127.0.0.1:%s/" % (match.group(1), match.group(2)), int(match.group(2))

    @staticmethod
    def kill(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def fetch(self, url, user=None, context=None):
        request = urllib.request.Request(url)
        if user:
            import base64
            request.add_header("Authorization", "Basic " + base64.b64encode(user.encode()).decode())
        request.get_method = lambda: "PROPFIND" if "/remote.php/" in url else "GET"
        try:
            with urllib.request.urlopen(request, timeout=10, context=context) as resp:
                return resp.status, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def test_listening_line_port_file_users_and_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                data = os.path.join(self.tmp, "data-%d" % sig)
                port_file = os.path.join(self.tmp, "port-%d" % sig)
                proc, url, port = self.start("--data", data, "--users", "alice:secret,bob:pw",
                                             "--port-file", port_file)
                with open(port_file) as f:
                    self.assertEqual(int(f.read()), port)
                self.assertEqual(self.fetch(url + "remote.php/dav/files/bob/", "bob:pw")[0], 207)
                self.assertEqual(self.fetch(url + "remote.php/dav/files/alice/", "alice:wrong")[0], 401)
                self.assertTrue(os.path.isdir(os.path.join(data, "alice", "files")))
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=10), 0)

    def test_config_file_and_temporary_data_folder(self):
        config = os.path.join(self.tmp, "config.json")
        with open(config, "w") as f:
            json.dump({"users": {"carol": "c"}, "productname": "Other", "capabilities": {"dav": {"chunking": "2.0"}}},
                      f)
        proc, url, _ = self.start("--config", config)
        self.assertEqual(json.loads(self.fetch(url + "status.php")[1])["productname"], "Other")
        self.assertEqual(self.fetch(url + "remote.php/dav/files/carol/", "carol:c")[0], 207)
        self.assertEqual(self.fetch(url + "remote.php/dav/files/alice/", "alice:secret")[0], 401)
        data_dir = json.loads(self.fetch(url + "__control/info")[1])["data_dir"]
        self.assertTrue(os.path.isdir(data_dir))
        proc.terminate()
        self.assertEqual(proc.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(data_dir))

    def test_https_with_generated_certificate(self):
        cert_dir = os.path.join(self.tmp, "certs")
        proc, url, _ = self.start("--https", "--cert-dir", cert_dir, "--data", os.path.join(self.tmp, "d"))
        self.assertTrue(url.startswith("https://"))
        cert_path = os.path.join(cert_dir, "brelmont-cert.pem")
        context = ssl.create_default_context(cafile=cert_path)
        status, pem = self.fetch(url + "__control/cert", context=context)
        with open(cert_path, "rb") as f:
            self.assertEqual((status, pem), (200, f.read()))
        status, body = self.fetch(url + "status.php", context=context)
        self.assertEqual((status, json.loads(body)["installed"]), (200, True))
        self.assertEqual(self.fetch(url + "remote.php/dav/files/alice/", "alice:secret", context)[0], 207)
        with self.assertRaises(urllib.error.URLError):
            self.fetch(url + "status.php", context=ssl.create_default_context())
        proc.terminate()
        self.assertEqual(proc.wait(timeout=10), 0)
        self.assertIn("certificate: " + cert_path, proc.stderr.read())


if __name__ == "__main__":
    unittest.main()
