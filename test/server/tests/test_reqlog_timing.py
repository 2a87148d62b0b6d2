"""The request log's timing: when each request arrived and when its answer was decided."""

import threading

from .support import ServerTestCase


class RequestTimingTests(ServerTestCase):
    def test_end_follows_the_answer_and_shows_overlap(self):
        self.put("/a", b"x")
        self.put("/b", b"y")
        self.control("DELETE", "requests")
        self.control("POST", "faults", {"method": "GET", "path": "/[ab]$", "count": 2, "action": "delay",
                                         "delay_ms": 300})
        replies = []
        threads = [threading.Thread(target=lambda p=p: replies.append(self.dav("GET", p).status))
                   for p in ("/a", "/b")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(sorted(replies), [200, 200])
        entries = self.logged()
        self.assertEqual(len(entries), 2)
        for entry in entries:
            # the delay happens before the answer is decided
            self.assertGreaterEqual(entry["end"] - entry["time"], 0.29)
        first, second = sorted(entries, key=lambda e: e["time"])
        self.assertLess(second["time"], first["end"], "the two delayed requests ran at the same time")
