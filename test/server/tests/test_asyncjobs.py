"""Status documents of asynchronous operations (asyncjobs.py)."""

from .support import ServerTestCase


class AsyncJobTests(ServerTestCase):
    def create(self, script, user="alice", expect=200):
        reply = self.control("POST", "jobs", {"user": user, "script": script})
        self.assertEqual(reply.status, expect, reply.body)
        return reply.json() if expect == 200 else reply

    def poll(self, path, user="alice"):
        return self.request("GET", path, user=user)

    def test_script_is_played_and_its_last_document_repeats(self):
        job = self.create(["init", "started", {"status": "error", "errorCode": 507, "errorMessage": "full"}])
        self.assertTrue(job["path"].startswith("/remote.php/dav/jobs/alice/"))
        answers = [self.poll(job["path"]) for _ in range(5)]
        self.assertEqual([a.status for a in answers], [200] * 5)
        self.assertEqual(answers[0].header("Content-Type"), "application/json; charset=utf-8")
        self.assertEqual([a.json()["status"] for a in answers], ["init", "started", "error", "error", "error"])
        self.assertEqual(answers[2].json(), {"status": "error", "errorCode": 507, "errorMessage": "full"})
        listed = self.control("GET", "jobs").json()
        self.assertEqual([(j["id"], j["polls"]) for j in listed], [(job["id"], 5)])

    def test_finished_names_the_current_id_and_etag_of_a_file(self):
        self.make_tree("/d/", "/d/a.txt")
        job = self.create([{"status": "finished", "file": "/d/a.txt"}])
        first = self.poll(job["path"]).json()
        props = self.propfind("/d/a.txt")
        self.assertEqual(first["status"], "finished")
        self.assertEqual(first["fileId"], props.value("{http://kq.brelmont.org/ns}id"))
        self.assertEqual(first["ETag"], props.value("{DAV:}getetag"))
        self.assertTrue(first["ETag"].startswith('"'))
        # read when the poll arrives: a changed file gives its new etag
        self.put("/d/a.txt", b"changed")
        second = self.poll(job["path"]).json()
        self.assertNotEqual(second["ETag"], first["ETag"])
        self.assertEqual(second["ETag"], self.propfind("/d/a.txt").value("{DAV:}getetag"))

    def test_finished_for_a_missing_file_is_an_error(self):
        job = self.create([{"status": "finished", "file": "/nothing.txt"}])
        doc = self.poll(job["path"]).json()
        self.assertEqual((doc["status"], doc["errorCode"]), ("error", 404))

    def test_only_the_owner_sees_a_job_and_unknown_jobs_are_404(self):
        job = self.create(["init"])
        self.assertEqual(self.poll(job["path"], user="bob").status, 404)
        self.assertEqual(self.poll(job["path"].replace("/alice/", "/bob/"), user="bob").status, 404)
        self.assertEqual(self.poll("/remote.php/dav/jobs/alice/999").status, 404)
        self.assertEqual(self.poll(job["path"], user=None).status, 401)
        # the refused polls did not advance the script
        self.assertEqual(self.control("GET", "jobs").json()[0]["polls"], 0)

    def test_bad_scripts_are_refused(self):
        for script in ([], "init", [{"errorCode": 1}], [{"status": "init", "bogus": 1}], [5]):
            with self.subTest(script=script):
                self.create(script, expect=400)
        self.create(["init"], user="nobody", expect=400)

    def test_reset_and_delete_forget_the_jobs(self):
        job = self.create(["init"])
        self.assertEqual(self.control("DELETE", "jobs").status, 200)
        self.assertEqual(self.poll(job["path"]).status, 404)
        job = self.create(["init"])
        self.control("POST", "reset")
        self.assertEqual(self.poll(job["path"]).status, 404)
        self.assertEqual(self.control("GET", "jobs").json(), [])
