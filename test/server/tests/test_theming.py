import xml.etree.ElementTree as ET

from .support import ServerTestCase

NAMES = ("file", "text", "image", "audio", "video", "x-office-document", "x-office-drawing",
         "x-office-presentation", "application-pdf")
PATH = "/index.php/apps/theming/img/core/filetypes/%s.svg"


class FileTypeIconTests(ServerTestCase):
    def test_every_known_type_is_an_svg_without_a_login(self):
        fills = set()
        for name in NAMES:
            with self.subTest(name=name):
                reply = self.request("GET", PATH % name, user=None)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.header("Content-Type"), "image/svg+xml")
                root = ET.fromstring(reply.body)
                self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                fills.add(root.find("{http://www.w3.org/2000/svg}rect").get("fill"))
        # the types are told apart by their marks
        self.assertEqual(len(fills), len(NAMES))

    def test_unknown_names_and_other_suffixes(self):
        for path in (PATH % "spreadsheet", PATH % "..%2Ffile", "/index.php/apps/theming/img/core/filetypes/file.png"):
            with self.subTest(path=path):
                self.assertEqual(self.request("GET", path, user=None).status, 404)

    def test_head_has_no_body(self):
        reply = self.request("HEAD", PATH % "text", user=None)
        self.assertEqual((reply.status, reply.body), (200, b""))
