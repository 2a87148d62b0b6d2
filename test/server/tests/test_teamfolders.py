import unittest

from .support import ServerTestCase

FOLDERS = "/index.php/apps/groupfolders/folders?format=json"


class TeamFolderTests(ServerTestCase):
    def configure(self, folders):
        self.assertEqual(self.control("POST", "config", {"team_folders": folders}).status, 200)

    def data(self, query="&applicable=1", user="alice"):
        reply = self.request("GET", FOLDERS + query, headers={"OCS-APIREQUEST": "true"}, user=user)
        self.assertEqual(reply.status, 200)
        body = reply.json()["ocs"]
        self.assertEqual(body["meta"]["status"], "ok")
        return body["data"]

    def test_without_configuration_the_list_is_empty(self):
        self.assertEqual(self.data(), {})

    def test_folders_keyed_by_id_and_filtered_by_user(self):
        self.configure([
            {"id": 4, "mount_point": "Projects/Alpha", "users": ["alice"]},
            {"mount_point": "Shared"},
            {"id": 9, "mount_point": "Finance", "users": ["bob"], "acl": True},
            "not an object",
        ])
        alice = self.data()
        self.assertEqual(sorted(alice), ["2", "4"])
        self.assertEqual(alice["4"]["mount_point"], "Projects/Alpha")
        self.assertEqual(alice["2"], {"id": 2, "mount_point": "Shared", "groups": {}, "quota": -3, "size": 0,
                                      "acl": False})
        self.assertEqual(sorted(self.data(user="bob")), ["2", "9"])
        # without "applicable" every folder is listed
        self.assertEqual(sorted(self.data(query="")), ["2", "4", "9"])

    def test_needs_authentication(self):
        self.assertEqual(self.request("GET", FOLDERS, user=None).status, 401)


if __name__ == "__main__":
    unittest.main()
