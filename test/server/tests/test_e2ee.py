import json
import os
import subprocess
import tempfile
import urllib.parse

from .support import ServerTestCase

V1 = "/ocs/v2.php/apps/end_to_end_encryption/api/v1/"
V2 = "/ocs/v2.php/apps/end_to_end_encryption/api/v2/"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def form(name, value):
    return name + "=" + urllib.parse.quote(value, safe="-._~")


def openssl(*args, stdin=None):
    result = subprocess.run(["openssl"] + list(args), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            check=True)
    return result.stdout


class E2eeTests(ServerTestCase):
    def api(self, method, path, body=None, headers=None, expect=200, base=V2, **kw):
        sep = "&" if "?" in path else "?"
        reply = self.request(method, base + path + sep + "format=json", body=body, headers=headers, **kw)
        self.assertEqual(reply.status, expect, reply.body[:400])
        return reply

    def make_csr(self, cn):
        with tempfile.TemporaryDirectory() as work:
            key = os.path.join(work, "k.pem")
            return openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj",
                           "/C=DE/ST=Berlin/L=Berlin/O=Brelmont/CN=" + cn).decode()

    def test_csr_is_signed_by_the_server_key_and_stored(self):
        self.api("GET", "public-key", expect=404)
        cert = self.api("POST", "public-key", form("csr", self.make_csr("alice")), FORM).json()["ocs"]["data"][
            "public-key"]
        server_key = self.api("GET", "server-key").json()["ocs"]["data"]["public-key"]
        with tempfile.TemporaryDirectory() as work:
            ca_pub = os.path.join(work, "ca.pem")
            with open(ca_pub, "w") as f:
                f.write(server_key)
            cert_path = os.path.join(work, "c.pem")
            with open(cert_path, "w") as f:
                f.write(cert)
            text = openssl("x509", "-in", cert_path, "-noout", "-subject", "-nameopt", "compat").decode()
            self.assertIn("CN=alice", text)
            # the certificate chains to the server's CA, whose key is the one handed out as server key
            ca_cert = os.path.join(self.server.app.storage.meta_dir, "e2ee", "ca-cert.pem")
            self.assertEqual(openssl("x509", "-in", ca_cert, "-noout", "-pubkey").decode(), server_key)
            verified = subprocess.run(["openssl", "verify", "-CAfile", ca_cert, cert_path], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
            self.assertEqual(verified.returncode, 0, verified.stderr)
        own = self.api("GET", "public-key").json()["ocs"]["data"]["public-keys"]
        self.assertEqual(own, {"alice": cert})
        state = self.control("GET", "e2ee").json()
        self.assertEqual(state["csr_subjects"], [["C=DE", "ST=Berlin", "L=Berlin", "O=Brelmont", "CN=alice"]])
        # a second request is refused, and so is a request for somebody else
        self.api("POST", "public-key", form("csr", self.make_csr("alice")), FORM, expect=409)
        self.api("POST", "public-key", form("csr", self.make_csr("alice")), FORM, expect=409, user="bob")

    def test_users_query_answers_only_known_requested_users(self):
        self.control("POST", "e2ee", {"public_keys": {"bob": "BOB", "carol": "CAROL"}})
        users = urllib.parse.quote(json.dumps(["bob", "Carol", "dave"], separators=(",", ":")), safe="")
        data = self.api("GET", "public-key?users=" + users).json()["ocs"]["data"]
        self.assertEqual(data["public-keys"], {"bob": "BOB"})
        users = urllib.parse.quote(json.dumps(["dave"]), safe="")
        self.api("GET", "public-key?users=" + users, expect=404)

    def test_private_key_round_trip_keeps_form_characters(self):
        wrapped = "a+/=b|c d"
        self.api("GET", "private-key", expect=404)
        self.api("POST", "private-key", form("privateKey", wrapped))
        self.assertEqual(self.api("GET", "private-key").json()["ocs"]["data"]["private-key"], wrapped)
        self.api("POST", "private-key", form("privateKey", wrapped), expect=409)

    def test_lock_guards_metadata_and_abort_rolls_back(self):
        token = self.api("POST", "lock/7", headers={"X-BM-E2EE-COUNTER": "1"}).json()["ocs"]["data"]["e2e-token"]
        self.assertTrue(token)
        self.api("POST", "lock/7", expect=423)
        self.api("POST", "meta-data/7", form("metaData", "doc1"), dict(FORM), expect=403)
        self.api("POST", "meta-data/7", form("metaData", "doc1"),
                 dict(FORM, **{"e2e-token": token, "X-BM-E2EE-SIGNATURE": "sig1"}))
        self.api("DELETE", "lock/7", headers={"e2e-token": token})
        reply = self.api("GET", "meta-data/7")
        self.assertEqual(reply.json()["ocs"]["data"]["meta-data"], "doc1")
        self.assertEqual(reply.header("X-BM-E2EE-SIGNATURE"), "sig1")
        self.assertIsNone(self.api("GET", "meta-data/7", base=V1).header("X-BM-E2EE-SIGNATURE"))

        # a counter that does not grow is refused; an aborted change is undone
        self.api("POST", "lock/7", headers={"X-BM-E2EE-COUNTER": "1"}, expect=403)
        token = self.api("POST", "lock/7", headers={"X-BM-E2EE-COUNTER": "2"}).json()["ocs"]["data"]["e2e-token"]
        self.api("PUT", "meta-data/7", "metaData=doc 2", dict(FORM, **{"e2e-token": token}))
        self.assertEqual(self.api("GET", "meta-data/7").json()["ocs"]["data"]["meta-data"], "doc 2")
        self.api("DELETE", "lock/7?abort=true", headers={"e2e-token": "wrong"}, expect=403)
        self.api("DELETE", "lock/7?abort=true", headers={"e2e-token": token})
        self.assertEqual(self.api("GET", "meta-data/7").json()["ocs"]["data"]["meta-data"], "doc1")
        self.api("DELETE", "lock/7", headers={"e2e-token": token}, expect=404)
        self.assertEqual(self.control("GET", "e2ee").json()["counters"], {"7": 2})

    def test_v1_takes_the_token_from_the_query(self):
        token = self.api("POST", "lock/9", base=V1).json()["ocs"]["data"]["e2e-token"]
        self.api("POST", "meta-data/9?e2e-token=" + token, form("metaData", "d"), FORM, base=V1)
        self.api("DELETE", "meta-data/9", headers={"e2e-token": token}, base=V1)
        self.api("GET", "meta-data/9", expect=404)

    def test_encrypted_flag_and_reset(self):
        self.api("PUT", "encrypted/5")
        self.assertEqual(self.control("GET", "e2ee").json()["encrypted"], {"5": True})
        self.api("DELETE", "encrypted/5")
        self.assertEqual(self.control("GET", "e2ee").json()["encrypted"], {"5": False})
        self.control("POST", "reset")
        self.assertEqual(self.control("GET", "e2ee").json()["encrypted"], {})

    def test_capability_is_off_until_turned_on(self):
        caps = self.request("GET", "/ocs/v1.php/cloud/capabilities?format=json").json()["ocs"]["data"]["capabilities"]
        self.assertFalse(caps["end-to-end-encryption"]["enabled"])
