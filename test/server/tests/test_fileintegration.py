import struct
import unittest

from .support import KQ, ServerTestCase

OCS = {"OCS-APIREQUEST": "true"}
LABELS = "/ocs/v2.php/apps/governance/v1/labels/FILES/%s"


class FileIntegrationTests(ServerTestCase):
    def fileid(self, rel):
        return int(self.propfind(rel, [KQ + "fileid"]).value(KQ + "fileid"))

    def ocs(self, method, path, user="alice", expect=200):
        sep = "&" if "?" in path else "?"
        reply = self.request(method, path + sep + "format=json", headers=OCS, user=user)
        self.assertEqual(reply.status, expect, reply.body[:300])
        return reply.json()["ocs"]

    def test_direct_editing_open_answers_a_fresh_url_per_opening(self):
        self.make_tree("/Docs/", "/Docs/a.md")
        first = self.ocs("POST", "/ocs/v2.php/apps/files/api/v1/directEditing/open?path=/Docs/a.md&editorId=text")
        second = self.ocs("POST", "/ocs/v2.php/apps/files/api/v1/directEditing/open?path=Docs/a.md&editorId=text")
        self.assertTrue(first["data"]["url"].startswith("http://127.0.0.1:%d/index.php/apps/files/" % self.port))
        self.assertNotEqual(first["data"]["url"], second["data"]["url"])
        openings = self.control("GET", "directediting").json()
        self.assertEqual([(o["path"], o["editorId"]) for o in openings], [("Docs/a.md", "text")] * 2)
        self.assertTrue(first["data"]["url"].endswith(openings[0]["token"]))

    def test_direct_editing_refuses_unknown_editors_folders_and_missing_files(self):
        self.make_tree("/Docs/", "/Docs/a.md")
        base = "/ocs/v2.php/apps/files/api/v1/directEditing/open?path=%s&editorId=%s"
        for path, editor, status in (("Docs/a.md", "nope", 400), ("Docs", "text", 404), ("gone.md", "text", 404),
                                     ("../alice/files/Docs/a.md", "text", 400)):
            with self.subTest(path=path, editor=editor):
                self.ocs("POST", base % (path, editor), expect=status)
        self.assertEqual(self.control("GET", "directediting").json(), [])

    def test_preview_is_a_png_of_the_asked_size_for_the_owner_only(self):
        self.make_tree("/p.jpg", "/Dir/")
        fileid = self.fileid("/p.jpg")
        for query_id in (str(fileid), "%08docinstance" % fileid):
            with self.subTest(id=query_id):
                reply = self.request("GET", "/index.php/core/preview?fileId=%s&x=32&y=48&a=true" % query_id)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.header("content-type"), "image/png")
                self.assertEqual(reply.body[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", reply.body[16:24]), (32, 32))
        for query, user, status in (("fileId=%d&x=0&y=10" % fileid, "alice", 400),
                                    ("fileId=%d&x=10&y=5000" % fileid, "alice", 400),
                                    ("fileId=%d&x=10&y=10" % fileid, "bob", 404),
                                    ("fileId=%d&x=10&y=10" % self.fileid("/Dir"), "alice", 404),
                                    ("fileId=999999&x=10&y=10", "alice", 404),
                                    ("x=10&y=10", "alice", 404)):
            with self.subTest(query=query, user=user):
                self.assertEqual(self.request("GET", "/index.php/core/preview?" + query, user=user).status, status)

    def test_governance_labels_are_kept_per_file_and_kind(self):
        self.make_tree("/a.txt", "/b.txt")
        a, b = self.fileid("/a.txt"), self.fileid("/b.txt")
        self.ocs("POST", LABELS % a + "/SENSITIVITY/2")
        self.ocs("POST", LABELS % a + "/SENSITIVITY/3")  # one sensitivity label at a time
        self.ocs("POST", LABELS % a + "/RETENTION/10")
        self.ocs("POST", LABELS % a + "/RETENTION/11")  # retention labels add up
        self.ocs("DELETE", LABELS % a + "/RETENTION/10")
        available = self.ocs("GET", LABELS % a + "/sensitivity/available")["data"]
        self.assertEqual([(label["id"], label["isAssigned"]) for label in available],
                         [("1", False), ("2", False), ("3", True)])
        self.assertEqual(set(available[0]), {"id", "name", "priority", "description", "color", "isAssigned"})
        self.assertEqual([label["id"] for label in self.ocs("GET", LABELS % a)["data"]["RETENTION"]], ["11"])
        self.assertFalse(any(label["isAssigned"]
                             for label in self.ocs("GET", LABELS % b + "/retention/available")["data"]))
        self.assertEqual(self.control("GET", "governance").json(),
                         {str(a): {"sensitivity": ["3"], "retention": ["11"]}})

    def test_governance_refuses_unknown_labels_files_and_kinds(self):
        self.make_tree("/a.txt")
        a = self.fileid("/a.txt")
        for method, path, status in (("POST", LABELS % a + "/HOLD/99", 404),
                                     ("POST", LABELS % 999999 + "/HOLD/20", 404),
                                     ("GET", LABELS % a + "/colour/available", 404),
                                     ("POST", LABELS % a + "/hold/20", 404)):
            with self.subTest(method=method, path=path):
                self.assertEqual(self.request(method, path + "?format=json", headers=OCS).status, status)
        self.ocs("GET", LABELS % a, user="bob", expect=404)
        self.assertEqual(self.control("GET", "governance").json(), {})

    def test_configured_catalogue_replaces_the_built_in_one(self):
        self.make_tree("/a.txt")
        self.assertEqual(self.control("POST", "config", {"governance_labels": {
            "hold": [{"id": "h/1", "name": "Case", "priority": 1, "description": "", "color": "#000"}]}}).status,
            200)
        a = self.fileid("/a.txt")
        self.ocs("POST", LABELS % a + "/HOLD/h%2F1")
        self.assertEqual([(label["id"], label["isAssigned"])
                          for label in self.ocs("GET", LABELS % a + "/hold/available")["data"]], [("h/1", True)])
        self.assertEqual(self.ocs("GET", LABELS % a + "/sensitivity/available")["data"], [])


if __name__ == "__main__":
    unittest.main()
