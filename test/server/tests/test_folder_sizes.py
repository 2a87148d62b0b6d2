"""Folder sizes in listings: a depth-1 PROPFIND answers the sizes of the listed folder and of each folder in it in
one pass; they must be exactly what the folders answer one by one, the recursive sums of their files."""

from .support import DAV, KQ, ServerTestCase

SIZE_PROPS = [KQ + "size", DAV + "quota-used-bytes", DAV + "resourcetype"]


class FolderSizesInListingsTests(ServerTestCase):
    def setUp(self):
        super().setUp()
        # "S/a-x" and "S/a.b" sort between "S/a" and "S/a0": neighbours of "S/a" that are not inside it
        self.make_tree("/S/", "/S/a/", "/S/a/deep/", "/S/a-x/", "/S/a.b/", "/S/empty/", "/S/onlyfolders/",
                       "/S/onlyfolders/inner/")
        for path, size in (("/S/f.txt", 2), ("/S/a/one", 3), ("/S/a/deep/two", 7), ("/S/a-x/three", 11),
                           ("/S/a.b/four", 13), ("/S/onlyfolders/inner/five", 17), ("/top", 19)):
            self.assertIn(self.put(path, b"x" * size).status, (201, 204))

    def one_by_one(self, rel):
        ms = self.propfind(rel, SIZE_PROPS, depth="0")
        return ms.value(KQ + "size"), ms.value(DAV + "quota-used-bytes")

    def listed(self, rel):
        """{name: (size, quota-used-bytes)} of every folder in the depth-1 listing of rel; "" is rel itself."""
        ms = self.propfind(rel, SIZE_PROPS, depth="1")
        result = {}
        for index, href in enumerate(ms.hrefs):
            if ms.props(index)[DAV + "resourcetype"][1].find(DAV + "collection") is None:
                continue
            name = "" if index == 0 else href.rstrip("/").rsplit("/", 1)[-1]
            result[name] = (ms.value(KQ + "size", index), ms.value(DAV + "quota-used-bytes", index))
        return result

    def test_listed_sizes_are_the_recursive_sums(self):
        expected = {
            "/S": {"": 2 + 3 + 7 + 11 + 13 + 17, "a": 10, "a-x": 11, "a.b": 13, "empty": 0, "onlyfolders": 17},
            "/S/a": {"": 10, "deep": 7},
            "": {"": 2 + 3 + 7 + 11 + 13 + 17 + 19, "S": 2 + 3 + 7 + 11 + 13 + 17},
        }
        for rel, sizes in expected.items():
            with self.subTest(rel=rel):
                listed = self.listed(rel)
                self.assertEqual(listed, {name: (str(size), str(size)) for name, size in sizes.items()})
                for name in sizes:
                    self.assertEqual(listed[name], self.one_by_one(rel + ("/" + name if name else "")))

    def test_sizes_follow_changes_below(self):
        before = self.listed("/S")
        self.assertIn(self.put("/S/a/deep/more", b"y" * 5).status, (201, 204))
        self.assertEqual(self.dav("DELETE", "/S/a.b/four").status, 204)
        after = self.listed("/S")
        self.assertEqual(after["a"], (str(int(before["a"][0]) + 5),) * 2)
        self.assertEqual(after["a.b"], ("0", "0"))
        self.assertEqual(after[""], (str(int(before[""][0]) + 5 - 13),) * 2)
        self.assertEqual(after["a-x"], before["a-x"])
        # the user's used bytes are the root's recursive sum, changes below included
        user = self.request("GET", "/ocs/v1.php/cloud/user?format=json").json()["ocs"]["data"]
        self.assertEqual(user["quota"]["used"], int(self.listed("")[""][0]))
