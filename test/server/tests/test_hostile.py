from .support import DAV, FILES, KQ, ServerTestCase


class HostileListingTests(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.mkcol("/Sync")
        for name in ("a.txt", "b.txt", "c.txt"):
            self.put("/Sync/" + name, b"hello")
        self.put("/b.txt", b"elsewhere")

    def configure(self, plan):
        reply = self.control("POST", "config", {"hostile_listing": plan})
        self.assertEqual(reply.status, 200, reply.body)

    def test_listing_of_the_folder_is_rewritten(self):
        self.configure({"folder": "/Sync", "rename": {"a.txt": "..%2Fescape.txt"},
                        "props": {"b.txt": {"getcontentlength": "-5", "size": "-5"}},
                        "duplicate": ["c.txt"]})
        listing = self.propfind("/Sync", depth="1")
        self.assertEqual(listing.hrefs, [FILES + "/Sync/", FILES + "/Sync/..%2Fescape.txt", FILES + "/Sync/b.txt",
                                         FILES + "/Sync/c.txt", FILES + "/Sync/c.txt"])
        self.assertEqual(listing.value(DAV + "getcontentlength", 2), "-5")
        self.assertEqual(listing.value(KQ + "size", 2), "-5")
        self.assertEqual(listing.value(DAV + "getcontentlength", 3), "5")

    def test_other_listings_and_the_files_stay_as_they_are(self):
        self.configure({"folder": "/Sync", "rename": {"b.txt": "x"}})
        root = self.propfind("/", depth="1")
        self.assertIn(FILES + "/b.txt", root.hrefs)
        self.assertEqual(self.propfind("/Sync", depth="0").hrefs, [FILES + "/Sync/"])
        self.assertEqual(self.dav("GET", "/Sync/b.txt").body, b"hello")
        self.configure(None)
        self.assertIn(FILES + "/Sync/b.txt", self.propfind("/Sync", depth="1").hrefs)
