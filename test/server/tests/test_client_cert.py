"""TLS with a required client certificate (--client-ca): certificates of the
named CA get in, everything else fails the handshake."""

import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest

from .support import basic, start_server

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "brelmont_server.py")


def openssl(*args):
    result = subprocess.run(["openssl", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode("utf-8", "replace")))


def make_ca(directory, name):
    cert, key = os.path.join(directory, name + "-ca.pem"), os.path.join(directory, name + "-ca-key.pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name + " CA",
            "-addext", "basicConstraints=critical,CA:TRUE")
    return cert, key


def make_client(directory, name, ca):
    """A client certificate with the common name `name`, issued by the CA (cert, key)."""
    cert, key = os.path.join(directory, name + ".pem"), os.path.join(directory, name + "-key.pem")
    request = os.path.join(directory, name + ".csr")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", request, "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", request, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial",
            "-out", cert, "-days", "2")
    return cert, key


class ClientCertificateTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="brelmont-client-cert-")
        cls.ca = make_ca(cls.tmp, "trusted")
        cls.client = make_client(cls.tmp, "vorlan-client", cls.ca)
        cls.stranger = make_client(cls.tmp, "stranger", make_ca(cls.tmp, "other"))
        cls.server = start_server(users="alice:secret", https=True, client_ca=cls.ca[0])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, True)

    def context(self, client=None):
        ctx = ssl.create_default_context(cafile=self.server.cert_path)
        if client:
            ctx.load_cert_chain(*client)
        return ctx

    def propfind(self, client=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.server.port, timeout=10, context=self.context(client))
        try:
            conn.request("PROPFIND", "/remote.php/dav/files/alice/",
                         headers={"Authorization": basic("alice", "secret"), "Depth": "0"})
            resp = conn.getresponse()
            resp.read()
            return resp.status
        finally:
            conn.close()

    def test_a_certificate_of_the_ca_gets_in_and_is_logged(self):
        self.server.app.requests.clear()
        self.assertEqual(self.propfind(self.client), 207)
        conn = http.client.HTTPSConnection("127.0.0.1", self.server.port, timeout=10,
                                           context=self.context(self.client))
        try:
            conn.request("GET", "/__control/requests")
            entries = json.loads(conn.getresponse().read())
        finally:
            conn.close()
        self.assertEqual([(e["method"], e["client_cert"]) for e in entries], [("PROPFIND", "vorlan-client")])

    def test_without_a_certificate_or_with_another_ca_the_handshake_fails(self):
        self.server.app.requests.clear()
        for client in (None, self.stranger):
            with self.subTest(client=client):
                with self.assertRaises(OSError):
                    self.propfind(client)
        self.assertEqual(self.propfind(self.client), 207)


class ClientCertificateOptionTests(unittest.TestCase):
    def test_only_over_https(self):
        with self.assertRaises(ValueError):
            start_server(client_ca="/nonexistent.pem")
        result = subprocess.run([sys.executable, SERVER, "--port", "0", "--client-ca", "/nonexistent.pem"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--client-ca needs --https", result.stderr)

    def test_an_unreadable_ca_file_stops_the_start(self):
        tmp = tempfile.mkdtemp(prefix="brelmont-client-cert-")
        self.addCleanup(shutil.rmtree, tmp, True)
        result = subprocess.run([sys.executable, SERVER, "--port", "0", "--https", "--data", tmp,
                                 "--client-ca", os.path.join(tmp, "missing.pem")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("cannot start", result.stderr)


if __name__ == "__main__":
    unittest.main()
