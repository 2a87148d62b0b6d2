import urllib.parse
import xml.etree.ElementTree as ET

from .support import ServerTestCase

STABLE = {"version": "35.0.0.2", "versionstring": "Vorlan 35.0.0", "web": "https://example.org/get?a=1&b=<2>",
          "downloadurl": "https://example.org/vorlan-35.AppImage"}


class UpdateCheckTests(ServerTestCase):
    def check(self, query):
        reply = self.request("GET", "/updates/client/?" + query, user=None)
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.header("Content-Type").startswith("application/xml"))
        return ET.fromstring(reply.body)

    def test_answers_the_channel_entry_from_the_configuration(self):
        self.control("POST", "config", {"updates": {"stable": STABLE, "beta": {"version": "36.0.0.1"}}})
        root = self.check("version=34.0.4.1&channel=stable")
        self.assertEqual(root.tag, "corvelclient")
        self.assertEqual([child.tag for child in root], ["version", "versionstring", "web", "downloadurl"])
        self.assertEqual({child.tag: child.text for child in root}, STABLE)
        beta = self.check("channel=beta")
        self.assertEqual([(child.tag, child.text) for child in beta], [("version", "36.0.0.1")])
        # no channel: the stable entry
        self.assertEqual(self.check("version=1").find("version").text, "35.0.0.2")

    def test_channel_without_entry_gets_an_empty_root(self):
        self.control("POST", "config", {"updates": {"stable": STABLE}})
        root = self.check("channel=daily")
        self.assertEqual((root.tag, len(root)), ("corvelclient", 0))
        self.control("POST", "reset")
        self.assertEqual(len(self.check("channel=stable")), 0)

    def test_the_query_is_logged_as_sent(self):
        query = "version=34.0.4.1&platform=linux&versionsuffix=&channel=beta&msi=true"
        self.check(query)
        entries = [e for e in self.logged() if e["path"] == "/updates/client/"]
        self.assertEqual(len(entries), 1)
        self.assertEqual(entries[0]["query"], query)
        self.assertEqual([k for k, _ in urllib.parse.parse_qsl(entries[0]["query"], keep_blank_values=True)],
                         ["version", "platform", "versionsuffix", "channel", "msi"])
