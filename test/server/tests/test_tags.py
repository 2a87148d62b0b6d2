from .support import FILES, ServerTestCase

BM = "{http://bm.brelmont.org/ns}"
PROPPATCH = ('<?xml version="1.0"?><d:propertyupdate xmlns:d="DAV:" xmlns:bm="http://bm.brelmont.org/ns">'
             '<d:%s><d:prop>%s</d:prop></d:%s></d:propertyupdate>')


class TagTests(ServerTestCase):
    users = "alice:secret,bob:pw"

    def setUp(self):
        super().setUp()
        self.make_tree("/Docs/", "/Docs/a.txt")

    def tag_texts(self, rel, name="tags", user="alice"):
        reply = self.propfind(rel, [BM + name], user=user)
        status, el = reply.props().get(BM + name, (None, None))
        self.assertEqual(status, 200)
        child = "tag" if name == "tags" else "system-tag"
        return [(c.text, dict(c.attrib)) for c in el if c.tag == BM + child]

    def proppatch(self, inner, verb="set", rel="/Docs/a.txt"):
        reply = self.dav("PROPPATCH", rel, (PROPPATCH % (verb, inner, verb)).encode(),
                         {"Content-Type": "text/xml"})
        self.assertEqual(reply.status, 207, reply.body[:300])

    def test_own_tags_set_kept_across_a_move_and_removed(self):
        self.assertEqual(self.tag_texts("/Docs/a.txt"), [])
        self.proppatch("<bm:tags><bm:tag>b</bm:tag><bm:tag>a &amp; c</bm:tag><bm:tag>b</bm:tag><bm:tag/></bm:tags>")
        self.assertEqual([t for t, _ in self.tag_texts("/Docs/a.txt")], ["b", "a & c"])
        self.assertEqual(self.tag_texts("/Docs"), [], "tags belong to one item")
        moved = self.dav("MOVE", "/Docs/a.txt", headers={"Destination": FILES + "/Docs/b.txt"})
        self.assertEqual(moved.status, 201)
        self.assertEqual([t for t, _ in self.tag_texts("/Docs/b.txt")], ["b", "a & c"])
        self.proppatch("<bm:tags/>", verb="remove", rel="/Docs/b.txt")
        self.assertEqual(self.tag_texts("/Docs/b.txt"), [])

    def test_system_tags_from_the_configuration(self):
        config = {"system_tags": {
            "alice": {"/Docs/a.txt": ["Confidential", {"name": "Legal", "can-assign": False}, 7, {"id": 3}],
                      "/Docs": ["Legal"]},
            "bob": "not a table"}}
        self.assertEqual(self.control("POST", "config", config).status, 200)
        tags = self.tag_texts("/Docs/a.txt", "system-tags")
        self.assertEqual([t for t, _ in tags], ["Confidential", "Legal"])
        self.assertEqual(tags[1][1], {BM + "id": "2", BM + "can-assign": "false", BM + "user-visible": "true"})
        folder = self.tag_texts("/Docs", "system-tags")
        self.assertEqual(folder[0][1][BM + "id"], "2", "one id per tag name")
        self.assertEqual(self.tag_texts("/Docs/a.txt", "tags"), [])
