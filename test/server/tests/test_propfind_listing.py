"""PROPFIND answers of every mode with dead properties among the live ones, and over a listing of many entries."""

from .support import BM, DAV, KQ, Multistatus, ServerTestCase


def propfind_xml(inner):
    return ('<?xml version="1.0" ?><d:propfind xmlns:d="DAV:">%s</d:propfind>' % inner).encode()


class DeadPropertiesInEveryModeTests(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.mkcol("/D")
        for name in ("a", "b", "c"):
            self.put("/D/" + name, name.encode())
        # only "b" carries dead properties, so a mix-up between the entries of one listing shows
        reply = self.dav("PROPPATCH", "/D/b", '<?xml version="1.0" ?><d:propertyupdate xmlns:d="DAV:"><d:set>'
                         '<d:prop><x:color xmlns:x="urn:x">red</x:color>'
                         '<metadata-files-live-photo xmlns="http://bm.brelmont.org/ns">7</metadata-files-live-photo>'
                         '</d:prop></d:set></d:propertyupdate>')
        self.assertEqual(reply.status, 207)

    def listing(self, body):
        reply = self.dav("PROPFIND", "/D", body, {"Depth": "1"})
        self.assertEqual(reply.status, 207, reply.body[:500])
        ms = Multistatus(reply)
        return {href.rsplit("/", 1)[-1] or "D": index for index, href in enumerate(ms.hrefs)}, ms

    def test_each_mode_names_exactly_the_dead_properties_an_entry_has(self):
        color, live_photo = "{urn:x}color", BM + "metadata-files-live-photo"
        cases = [
            # (body, for the entry with dead properties, for an entry without)
            (propfind_xml("<d:allprop/>"), {color: "red", live_photo: "7"}, {}),
            (b"", {color: "red", live_photo: "7"}, {}),
            (propfind_xml('<d:prop><x:color xmlns:x="urn:x"/><d:getetag/>'
                          '<metadata-files-live-photo xmlns="http://bm.brelmont.org/ns"/></d:prop>'),
             {color: "red", live_photo: "7"}, {color: 404, live_photo: 404}),
        ]
        for body, withDead, without in cases:
            with self.subTest(body=body[:60]):
                index, ms = self.listing(body)
                self.assertEqual(sorted(index), ["D", "a", "b", "c"])
                for name, value in withDead.items():
                    self.assertEqual(ms.value(name, index["b"]), value)
                for entry in ("a", "c", "D"):
                    props = ms.props(index[entry])
                    for name in (color, live_photo):
                        if name in without:
                            self.assertEqual(ms.status_of(name, index[entry]), without[name])
                        else:
                            self.assertNotIn(name, props)

    def test_propname_lists_dead_property_names_only_where_they_are_set(self):
        index, ms = self.listing(propfind_xml("<d:propname/>"))
        self.assertIn("{urn:x}color", ms.props(index["b"]))
        self.assertNotIn("{urn:x}color", ms.props(index["a"]))
        self.assertIn(DAV + "getetag", ms.props(index["a"]))


class ListingOfManyEntriesTests(ServerTestCase):
    def test_every_entry_carries_its_own_values(self):
        self.mkcol("/Big")
        sizes = {}
        for n in range(40):
            content = b"x" * n
            self.put("/Big/f%02d" % n, content)
            sizes["f%02d" % n] = str(n)
        self.mkcol("/Big/sub")
        self.put("/Big/sub/inner", b"12345")
        ms = self.propfind("/Big", [DAV + "getcontentlength", KQ + "size", DAV + "resourcetype"], depth="1")
        seen = {}
        for index, href in enumerate(ms.hrefs):
            name = href.rstrip("/").rsplit("/", 1)[-1]
            seen[name] = (ms.value(KQ + "size", index), ms.status_of(DAV + "getcontentlength", index))
        self.assertEqual(seen.pop("Big"), (str(sum(range(40)) + 5), 404))
        self.assertEqual(seen.pop("sub"), ("5", 404))
        self.assertEqual({name: size for name, (size, _) in seen.items()}, sizes)
        self.assertTrue(all(status == 200 for _, status in seen.values()))
