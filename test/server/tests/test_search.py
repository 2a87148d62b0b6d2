import urllib.parse

from .support import ServerTestCase

PROVIDERS = "/ocs/v2.php/search/providers"


class SearchTests(ServerTestCase):
    def ocs(self, path, expect=200, **query):
        query["format"] = "json"
        reply = self.request("GET", path + "?" + urllib.parse.urlencode(query))
        self.assertEqual(reply.status, expect, reply.body[:300])
        return reply.json()["ocs"]

    def search(self, provider, expect=200, **query):
        return self.ocs("%s/%s/search" % (PROVIDERS, urllib.parse.quote(provider, safe="")), expect, **query)

    def configure(self, providers):
        self.assertEqual(self.control("POST", "config", {"search_providers": providers}).status, 200)

    def test_files_searches_the_users_tree_by_name(self):
        self.make_tree("/Documents/", "/Documents/notes.txt", "/Photos/", "/Photos/budget/")
        self.assertEqual(self.put(self.quote("/Documents/Budget 2026.ods"), b"x").status, 201)
        data = self.search("files", term="BUDGET")["data"]
        titles = [(e["title"], e["subline"]) for e in data["entries"]]
        self.assertEqual(titles, [("Budget 2026.ods", "/Documents"), ("budget", "/Photos")])
        self.assertFalse(data["isPaginated"])
        file_entry, folder_entry = data["entries"]
        self.assertEqual(file_entry["resourceUrl"], "/index.php/apps/files/?dir=/Documents&scrollto=Budget%202026.ods")
        self.assertTrue(file_entry["thumbnailUrl"].startswith("/index.php/core/preview?fileId="))
        self.assertEqual(folder_entry["icon"], "icon-folder")
        self.assertEqual(folder_entry["thumbnailUrl"], "")
        self.assertEqual(self.search("files", term="")["data"]["entries"], [])

    def test_pages_follow_the_cursor(self):
        self.make_tree(*["/report-%d.txt" % i for i in range(7)])
        first = self.search("files", term="report")["data"]
        self.assertEqual((len(first["entries"]), first["cursor"], first["isPaginated"]), (5, 5, True))
        second = self.search("files", term="report", cursor=first["cursor"])["data"]
        self.assertEqual((len(second["entries"]), second["cursor"], second["isPaginated"]), (2, 7, False))
        seen = [e["title"] for e in first["entries"] + second["entries"]]
        self.assertEqual(sorted(seen), ["report-%d.txt" % i for i in range(7)])
        self.assertEqual(len(self.search("files", term="report", limit=3)["data"]["entries"]), 3)

    def test_configured_providers_are_listed_and_searched(self):
        self.configure({
            "mail": {"name": "Mail", "order": 10, "entries": [{"title": "Budget mail"}, {"title": "Lunch"}]},
            "broken": {"name": "Broken", "status": 500},
            "raw": {"name": "Raw", "data": {"entries": [{"title": "x"}], "cursor": "soon", "isPaginated": True}},
        })
        listed = [(p["id"], p["name"], p["order"]) for p in self.ocs(PROVIDERS)["data"]]
        self.assertEqual(listed, [("files", "Files", 5), ("broken", "Broken", 0), ("mail", "Mail", 10),
                                  ("raw", "Raw", 0)])
        self.assertEqual([e["title"] for e in self.search("mail", term="budget")["data"]["entries"]],
                         ["Budget mail"])
        self.assertEqual(self.search("broken", expect=500, term="x")["meta"]["statuscode"], 500)
        self.assertEqual(self.search("raw", term="anything")["data"]["cursor"], "soon")
        self.control("POST", "reset")
        self.assertEqual([p["id"] for p in self.ocs(PROVIDERS)["data"]], ["files"])

    def test_bad_requests(self):
        self.assertEqual(self.search("nope", expect=404, term="x")["meta"]["statuscode"], 404)
        self.assertEqual(self.search("files", expect=400)["meta"]["statuscode"], 400)
        for cursor in ("soon", "-1"):
            with self.subTest(cursor=cursor):
                self.search("files", expect=400, term="x", cursor=cursor)
        # An id with characters of the URL's syntax arrives as one segment.
        self.configure({"a?b#c": {"name": "Odd", "entries": [{"title": "odd one"}]}})
        self.assertEqual([e["title"] for e in self.search("a?b#c", term="odd")["data"]["entries"]], ["odd one"])
