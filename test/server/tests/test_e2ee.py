import json
import os
import subprocess
import tempfile
import urllib.parse

from .support import BM, FILES, KQ, ServerTestCase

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
        # the rolled back change gave its counter back: the next attempt uses it again
        self.assertEqual(self.control("GET", "e2ee").json()["counters"], {"7": 1})
        token = self.api("POST", "lock/7", headers={"X-BM-E2EE-COUNTER": "2"}).json()["ocs"]["data"]["e2e-token"]
        self.api("DELETE", "lock/7", headers={"e2e-token": token})
        self.assertEqual(self.control("GET", "e2ee").json()["counters"], {"7": 2})
        self.api("POST", "lock/7", headers={"X-BM-E2EE-COUNTER": "2"}, expect=403)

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


class EncryptedTreeTests(ServerTestCase):
    """The file tree below folders whose encryption flag is set."""

    def api(self, method, path, expect=200, **kw):
        reply = self.request(method, V2 + path + ("&" if "?" in path else "?") + "format=json", **kw)
        self.assertEqual(reply.status, expect, reply.body[:400])
        return reply

    def fileid(self, rel):
        return self.propfind(rel, [KQ + "fileid"]).value(KQ + "fileid")

    def lock(self, rel):
        return self.api("POST", "lock/" + self.fileid(rel)).json()["ocs"]["data"]["e2e-token"]

    def encrypted_folder(self, rel):
        self.make_tree(rel + "/")
        self.api("PUT", "encrypted/" + self.fileid(rel))

    def refused(self):
        return [e for e in self.control("GET", "e2ee").json()["events"] if e["event"] == "refused-write"]

    def test_listing_reports_flagged_folders_and_the_flag_renews_etags(self):
        self.make_tree("/Sync/", "/Sync/plain/", "/Sync/f.txt", "/Sync/enc/")
        before = self.etag("/Sync")
        # the long file id (with the instance id) names the same folder
        self.api("PUT", "encrypted/" + self.propfind("/Sync/enc", [KQ + "id"]).value(KQ + "id"))
        listed = self.propfind("/Sync", [BM + "is-encrypted"], depth="1")
        values = {href.rstrip("/").rpartition("/")[2]: listed.value(BM + "is-encrypted", i)
                  for i, href in enumerate(listed.hrefs)}
        self.assertEqual(values, {"Sync": "0", "enc": "1", "plain": "0", "f.txt": "0"})
        flagged_etag = self.etag("/Sync")
        self.assertNotEqual(flagged_etag, before)
        self.api("DELETE", "encrypted/" + self.fileid("/Sync/enc"))
        self.assertEqual(self.propfind("/Sync/enc", [BM + "is-encrypted"]).value(BM + "is-encrypted"), "0")
        self.assertNotEqual(self.etag("/Sync"), flagged_etag)

    def test_a_nested_folders_document_is_written_and_rolled_back_under_the_top_folders_lock(self):
        self.encrypted_folder("/enc")
        token = self.lock("/enc")
        with_token = {"e2e-token": token}
        self.assertEqual(self.mkcol("/enc/sub", headers=with_token).status, 201)
        self.api("PUT", "encrypted/" + self.fileid("/enc/sub"))
        sub = self.fileid("/enc/sub")
        self.api("POST", "meta-data/" + sub, body=form("metaData", "nested 1"), headers=dict(FORM, **with_token))
        self.api("DELETE", "lock/" + self.fileid("/enc"), headers=with_token)
        # without a lock above it, or with a token that holds none, the nested document stays as it is
        self.api("PUT", "meta-data/" + sub, body="metaData=x", headers=dict(FORM, **with_token), expect=403)
        token = self.lock("/enc")
        self.api("PUT", "meta-data/" + sub, body="metaData=x", headers=dict(FORM, **{"e2e-token": "other"}), expect=403)
        self.api("PUT", "meta-data/" + sub, body="metaData=nested 2", headers=dict(FORM, **{"e2e-token": token}))
        self.api("DELETE", "lock/" + self.fileid("/enc") + "?abort=true", headers={"e2e-token": token})
        self.assertEqual(self.api("GET", "meta-data/" + sub).json()["ocs"]["data"]["meta-data"], "nested 1")

    def test_writes_into_an_encrypted_folder_need_the_token_of_its_lock(self):
        self.make_tree("/plain/", "/plain/h.txt")
        self.encrypted_folder("/enc")
        token = self.lock("/enc")
        with_token = {"e2e-token": token}
        self.assertEqual(self.put("/enc/f", b"cipher", with_token).status, 201)
        self.assertEqual(self.mkcol("/enc/sub", headers=with_token).status, 201)
        self.api("PUT", "encrypted/" + self.fileid("/enc/sub"))
        self.assertEqual(self.put("/enc/sub/g", b"c", with_token).status, 201, "the top folder's lock covers below")
        self.api("DELETE", "lock/" + self.fileid("/enc"), headers=with_token)

        dest = FILES + "/enc/moved"
        writes = [
            ("PUT", "/enc/new", {}),
            ("PUT", "/enc/sub/new", {}),
            ("MKCOL", "/enc/dir", {}),
            ("DELETE", "/enc/f", {}),
            ("DELETE", "/enc/sub", {}),
            ("MOVE", "/enc/f", {"Destination": FILES + "/plain/f"}),
            ("MOVE", "/plain/h.txt", {"Destination": dest}),
            ("COPY", "/plain/h.txt", {"Destination": dest}),
        ]
        for given in (None, "not-the-token", token):
            for method, rel, headers in writes:
                headers = dict(headers)
                if given is not None:
                    headers["e2e-token"] = given
                reply = self.dav(method, rel, b"x" if method == "PUT" else None, headers)
                self.assertEqual(reply.status, 403, (given, method, rel, reply.body))
                self.assertIn(b"end-to-end encrypted folder /enc", reply.body)
        self.assertEqual(len(self.refused()), 3 * len(writes))
        self.assertEqual(self.dav("GET", "/enc/f").body, b"cipher")
        self.assertEqual(self.dav("GET", "/plain/h.txt").status, 200)

        # a lock of the nested folder covers only what is below it
        sub_token = self.lock("/enc/sub")
        self.assertEqual(self.put("/enc/sub/n", b"c", {"e2e-token": sub_token}).status, 201)
        self.assertEqual(self.put("/enc/n", b"c", {"e2e-token": sub_token}).status, 403)
        # writes elsewhere need nothing
        self.assertEqual(self.put("/plain/free", b"x").status, 201)
        self.assertEqual(self.dav("DELETE", "/plain/h.txt").status, 204)

    def test_uploads_in_pieces_and_bulk_uploads_into_an_encrypted_folder(self):
        self.encrypted_folder("/enc")
        uploads = "/remote.php/dav/uploads/alice"
        self.assertEqual(self.request("MKCOL", uploads + "/71").status, 201)
        self.assertEqual(self.request("PUT", uploads + "/71/00001", b"abc").status, 201)
        move = {"Destination": FILES + "/enc/big"}
        self.assertEqual(self.request("MOVE", uploads + "/71/.file", headers=move).status, 403)
        token = self.lock("/enc")
        move["e2e-token"] = token
        self.assertEqual(self.request("MOVE", uploads + "/71/.file", headers=move).status, 201)
        self.assertEqual(self.dav("GET", "/enc/big").body, b"abc")

        old = self.put("/enc/o.bin-chunking-99-1-0", b"z", {"KQ-Chunked": "1"})
        self.assertEqual(old.status, 403, old.body)

        boundary = "b0undary"

        def bulk(headers_of_part, headers=None):
            body = ("--%s\r\nContent-Length: 1\r\nX-File-Path: /enc/b\r\n%s\r\nq\r\n--%s--\r\n"
                    % (boundary, "".join("%s: %s\r\n" % kv for kv in headers_of_part), boundary)).encode()
            headers = dict(headers or {}, **{"Content-Type": "multipart/related; boundary=" + boundary})
            return self.request("POST", "/remote.php/dav/bulk", body, headers).json()["/enc/b"]

        self.assertIs(bulk([])["error"], True)
        self.assertIs(bulk([("e2e-token", token)])["error"], False)
        self.assertIs(bulk([], {"e2e-token": token})["error"], False)

    def test_the_flag_changes_only_on_an_empty_folder_of_the_users_own(self):
        self.make_tree("/full/", "/full/a", "/file.txt")
        self.api("PUT", "encrypted/" + self.fileid("/full"), expect=403)
        self.api("PUT", "encrypted/" + self.fileid("/file.txt"), expect=403)
        self.encrypted_folder("/enc")
        self.api("PUT", "encrypted/" + self.fileid("/enc"), user="bob", expect=404)
        self.assertEqual(self.dav("DELETE", "/enc").status, 403)

        # removing an encrypted top folder: its contents under the lock, then the flag, then the folder
        token = self.lock("/enc")
        self.assertEqual(self.put("/enc/m", b"c", {"e2e-token": token}).status, 201)
        fileid = self.fileid("/enc")
        self.api("DELETE", "encrypted/" + fileid, expect=403)
        self.assertEqual(self.dav("DELETE", "/enc/m", headers={"e2e-token": token}).status, 204)
        self.api("DELETE", "lock/" + fileid, headers={"e2e-token": token})
        self.api("DELETE", "encrypted/" + fileid)
        self.assertEqual(self.dav("DELETE", "/enc").status, 204)
        self.assertEqual(self.control("GET", "e2ee").json()["encrypted"], {fileid: False})
