"""Chunk folders, old chunk names and answers that come later (chunking.py)."""

import contextlib
import hashlib
import os
import zlib

from brelmont import chunking

from .support import DAV, KQ, Multistatus, ServerTestCase, SmallLimits, checksums_of, propfind_body

UPLOADS = "/remote.php/dav/uploads/alice"
FILES_ABS = "/remote.php/dav/files/alice"


class ChunkFolderTests(ServerTestCase):
    def upload(self, method, rest, body=None, headers=None, **kw):
        return self.request(method, UPLOADS + rest, body=body, headers=headers, **kw)

    def content(self, rel):
        reply = self.dav("GET", rel)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.body

    def listing(self, rest):
        body = propfind_body([DAV + "resourcetype", DAV + "getcontentlength"])
        reply = self.upload("PROPFIND", rest, body, {"Depth": "1"})
        self.assertEqual(reply.status, 207, reply.body)
        self.assertTrue(reply.header("Content-Type").startswith("application/xml; charset=utf-8"))
        return Multistatus(reply)

    def test_mkcol_put_list_and_move_assemble_the_file(self):
        self.make_tree("/Sync/")
        dest = FILES_ABS + "/Sync/big%20file.bin"
        self.assertEqual(self.upload("MKCOL", "/777", headers={"KQ-Total-Length": "9",
                                                               "Destination": "http://x" + dest}).status, 201)
        self.assertEqual(self.upload("MKCOL", "/777").status, 405)
        self.assertEqual(self.upload("PUT", "/777/00001", b"abcd", {"KQ-Chunk-Offset": "0"}).status, 201)
        self.assertEqual(self.upload("PUT", "/777/00002", b"efghi", {"KQ-Chunk-Offset": "4"}).status, 201)

        listed = self.listing("/777")
        self.assertEqual(listed.hrefs, [UPLOADS + "/777/", UPLOADS + "/777/00001", UPLOADS + "/777/00002"])
        self.assertIsNotNone(listed.props(0)[DAV + "resourcetype"][1].find(DAV + "collection"))
        self.assertEqual([listed.value(DAV + "getcontentlength", i) for i in (1, 2)], ["4", "5"])

        reply = self.upload("MOVE", "/777/.file", headers={"Destination": dest, "X-KQ-Mtime": "1700000000",
                                                           "KQ-Total-Length": "9"})
        self.assertEqual(reply.status, 201, reply.body)
        self.assertEqual(reply.header("X-KQ-MTime"), "accepted")
        props = self.propfind("/Sync/big%20file.bin")
        self.assertEqual(reply.header("KQ-FileID"), props.value(KQ + "id"))
        self.assertEqual(reply.header("ETag"), props.value(DAV + "getetag"))
        self.assertEqual(self.content("/Sync/big%20file.bin"), b"abcdefghi")
        self.assertIn("2023", props.value(DAV + "getlastmodified"))
        # the folder is gone with the assembly
        self.assertEqual(self.upload("PROPFIND", "/777", propfind_body([DAV + "getcontentlength"]),
                                     {"Depth": "1"}).status, 404)

    def test_chunks_are_joined_in_numeric_order_and_non_numbers_are_refused(self):
        self.upload("MKCOL", "/5")
        self.upload("PUT", "/5/00010", b"B")
        self.upload("PUT", "/5/00009", b"A")
        self.assertEqual(self.upload("PUT", "/5/abc", b"x").status, 400)
        self.assertEqual(self.upload("MOVE", "/5/.file", headers={"Destination": FILES_ABS + "/ab"}).status, 201)
        self.assertEqual(self.content("/ab"), b"AB")

    def test_sizes_and_offsets_that_do_not_add_up_are_refused_and_the_folder_stays(self):
        self.upload("MKCOL", "/6", headers={"KQ-Total-Length": "5"})
        self.upload("PUT", "/6/00001", b"abc", {"KQ-Chunk-Offset": "0"})
        reply = self.upload("MOVE", "/6/.file", headers={"Destination": FILES_ABS + "/f"})
        self.assertEqual(reply.status, 400)
        self.assertIn(b"announced", reply.body)
        # a chunk that claims an offset beyond a gap
        self.upload("PUT", "/6/00003", b"de", {"KQ-Chunk-Offset": "7"})
        reply = self.upload("MOVE", "/6/.file", headers={"Destination": FILES_ABS + "/f"})
        self.assertEqual(reply.status, 400)
        self.assertIn(b"offset", reply.body)
        self.assertEqual(self.dav("GET", "/f").status, 404)
        self.assertEqual(len(self.listing("/6").hrefs), 3)

    def test_delete_of_chunks_and_folders(self):
        self.upload("MKCOL", "/8")
        self.upload("PUT", "/8/00001", b"a")
        self.assertEqual(self.upload("DELETE", "/8/00001").status, 204)
        self.assertEqual(self.upload("DELETE", "/8/00001").status, 404)
        self.assertEqual(self.upload("DELETE", "/8").status, 204)
        self.assertEqual(self.upload("DELETE", "/8").status, 404)
        self.assertEqual(self.upload("PUT", "/8/00001", b"a").status, 404)

    def test_the_move_keeps_the_conditions_locks_quota_and_checksum_of_the_target(self):
        self.make_tree("/t.txt")
        etag = self.etag("/t.txt")
        self.upload("MKCOL", "/9")
        self.upload("PUT", "/9/00001", b"new content")
        dest = FILES_ABS + "/t.txt"
        cases = [
            ({"If": "<%s> ([\"nope\"])" % dest}, 412),
            ({"If-Match": '"nope"'}, 412),
            ({"Overwrite": "F"}, 412),
            ({"KQ-Checksum": "SHA1:" + "0" * 40}, 400),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                headers = dict(headers, Destination=dest)
                self.assertEqual(self.upload("MOVE", "/9/.file", headers=headers).status, status)
        self.assertEqual(self.content("/t.txt"), b"/t.txt")
        sha1 = hashlib.sha1(b"new content").hexdigest()
        reply = self.upload("MOVE", "/9/.file", headers={"Destination": dest, "If": "<%s> ([%s])" % (dest, etag),
                                                         "KQ-Checksum": "SHA1:" + sha1})
        self.assertEqual(reply.status, 204, reply.body)
        self.assertEqual(self.content("/t.txt"), b"new content")

    def test_a_locked_target_and_a_full_quota(self):
        self.make_tree("/l.txt")
        self.control("POST", "locks", {"tree": "alice", "path": "/l.txt", "owner": "bob"})
        self.upload("MKCOL", "/10")
        self.upload("PUT", "/10/00001", b"x" * 10)
        self.assertEqual(self.upload("MOVE", "/10/.file", headers={"Destination": FILES_ABS + "/l.txt"}).status, 423)
        self.control("POST", "config", {"quota": {"alice": 12}})
        self.assertEqual(self.upload("MOVE", "/10/.file", headers={"Destination": FILES_ABS + "/q.txt"}).status, 507)

    def test_another_users_upload_area_is_closed(self):
        self.assertEqual(self.request("MKCOL", UPLOADS + "/1", user="bob").status, 403)
        self.assertEqual(self.request("MKCOL", "/remote.php/dav/uploads/nobody/1").status, 404)
        self.assertEqual(self.request("MKCOL", UPLOADS + "/1", user=None).status, 401)

    def test_asynchronous_assembly_answers_202_and_a_job_that_finishes_with_the_file(self):
        self.control("POST", "config", {"async_uploads": True, "async_script": ["init", "started"]})
        self.upload("MKCOL", "/11")
        self.upload("PUT", "/11/00001", b"later")
        reply = self.upload("MOVE", "/11/.file", headers={"Destination": FILES_ABS + "/later.txt"})
        self.assertEqual(reply.status, 202, reply.body)
        location = reply.header("KQ-JobStatus-Location")
        self.assertTrue(location.startswith("/remote.php/dav/jobs/alice/"))
        docs = [self.request("GET", location).json() for _ in range(3)]
        self.assertEqual([d["status"] for d in docs], ["init", "started", "finished"])
        props = self.propfind("/later.txt")
        self.assertEqual((docs[2]["fileId"], docs[2]["ETag"]), (props.value(KQ + "id"), props.value(DAV + "getetag")))
        self.assertEqual(self.content("/later.txt"), b"later")

    def test_reset_forgets_every_upload(self):
        self.upload("MKCOL", "/12")
        self.upload("PUT", "/12/00001", b"a")
        self.assertEqual(len(self.control("GET", "uploads").json()["folders"]), 1)
        self.control("POST", "reset")
        self.assertEqual(self.control("GET", "uploads").json(), {"folders": [], "old": []})
        self.assertEqual(os.listdir(os.path.join(self.server.data_dir, ".brelmont", "uploads")), [])


class OldChunkNameTests(ServerTestCase):
    def chunk(self, name, transfer, count, index, body, **headers):
        headers = dict({"KQ-Chunked": "1", "KQ-Total-Length": "6"}, **headers)
        return self.put("/%s-chunking-%d-%d-%d" % (name, transfer, count, index), body, headers)

    def test_chunks_in_any_order_complete_the_file_with_the_last_one(self):
        first = self.chunk("o.txt", 42, 3, 2, b"ef", **{"X-KQ-Mtime": "1700000000"})
        self.assertEqual(first.status, 201)
        self.assertIsNone(first.header("ETag"))
        self.assertEqual(self.chunk("o.txt", 42, 3, 0, b"ab").status, 201)
        self.assertEqual(self.dav("GET", "/o.txt").status, 404)
        last = self.chunk("o.txt", 42, 3, 1, b"cd", **{"X-KQ-Mtime": "1700000000"})
        self.assertEqual(last.status, 201)
        self.assertEqual(last.header("ETag"), self.etag("/o.txt"))
        self.assertEqual(last.header("X-KQ-MTime"), "accepted")
        self.assertTrue(last.header("KQ-FileID"))
        self.assertEqual(self.dav("GET", "/o.txt").body, b"abcdef")
        # nothing is left over for the next upload
        self.assertEqual(self.control("GET", "uploads").json()["old"], [])

    def test_transfers_are_kept_apart_and_survive_between_requests(self):
        self.chunk("p.txt", 1, 2, 0, b"abc")
        self.chunk("p.txt", 2, 2, 0, b"XYZ")
        self.assertEqual(self.chunk("p.txt", 2, 2, 1, b"uvw").status, 201)
        self.assertEqual(self.dav("GET", "/p.txt").body, b"XYZuvw")
        self.assertEqual(self.chunk("p.txt", 1, 2, 1, b"def").status, 204)
        self.assertEqual(self.dav("GET", "/p.txt").body, b"abcdef")

    def test_the_last_chunk_checks_length_checksum_and_conditions(self):
        self.make_tree("/c.txt")
        self.chunk("c.txt", 7, 2, 0, b"abc")
        self.assertEqual(self.chunk("c.txt", 7, 2, 1, b"de").status, 400)
        self.assertEqual(self.chunk("c.txt", 7, 2, 1, b"def", **{"KQ-Checksum": "MD5:" + "0" * 32}).status, 400)
        self.assertEqual(self.chunk("c.txt", 7, 2, 1, b"def", **{"If-Match": '"stale"'}).status, 412)
        md5 = hashlib.md5(b"abcdef").hexdigest()
        self.assertEqual(self.chunk("c.txt", 7, 2, 1, b"def", **{"KQ-Checksum": "MD5:" + md5}).status, 204)
        self.assertEqual(self.dav("GET", "/c.txt").body, b"abcdef")

    def test_a_chunk_name_without_the_chunked_header_is_a_plain_file(self):
        self.assertEqual(self.put("/x-chunking-1-2-0", b"plain").status, 201)
        self.assertEqual(self.dav("GET", "/x-chunking-1-2-0").body, b"plain")
        self.assertEqual(self.put("/y.txt", b"z", {"KQ-Chunked": "1"}).status, 400)
        self.assertEqual(self.chunk("z.txt", 1, 2, 2, b"z").status, 400)

    def test_a_single_put_answers_202_when_uploads_finish_later(self):
        self.control("POST", "config", {"async_uploads": True})
        reply = self.put("/s.txt", b"single")
        self.assertEqual(reply.status, 202)
        doc = self.request("GET", reply.header("KQ-JobStatus-Location")).json()
        self.assertEqual(doc["status"], "started")
        doc = self.request("GET", reply.header("KQ-JobStatus-Location")).json()
        self.assertEqual((doc["status"], doc["ETag"]), ("finished", self.etag("/s.txt")))


class AssemblyChecksumTests(SmallLimits, ServerTestCase):
    """The checksums of a file assembled from chunks are those of its bytes, however
    the chunks arrived (they are computed while the chunks arrive when they can be)."""

    def upload(self, method, rest, body=None, headers=None):
        return self.request(method, UPLOADS + rest, body=body, headers=headers)

    @contextlib.contextmanager
    def counting_file_hashes(self):
        """The files the chunk assembly reads to hash them, while the block runs."""
        reads = []
        original = chunking.checksum_file

        def counting(path, kinds):
            reads.append(kinds)
            return original(path, kinds)

        chunking.checksum_file = counting
        try:
            yield reads
        finally:
            chunking.checksum_file = original

    def put_chunk(self, folder, number, body, offset=None):
        headers = {} if offset is None else {"KQ-Chunk-Offset": str(offset)}
        reply = self.upload("PUT", "/%s/%05d" % (folder, number), body, headers)
        self.assertIn(reply.status, (201, 204), reply.body)

    PIECES = [b"first chunk, ", b"the second one, ", b"and a third to end"]
    WHOLE = b"".join(PIECES)

    def steps(self, name):
        """Ways of filling folder 1 whose chunks, in name order, hold WHOLE."""
        a, b, c = self.PIECES
        ordered = [(1, a, 0), (2, b, len(a)), (3, c, len(a) + len(b))]
        return {
            "in order with offsets": ordered,
            "in order without offsets": [(n, body, None) for n, body, _ in ordered],
            "backwards": list(reversed(ordered)),
            "a chunk sent twice": [ordered[0], ordered[1], ordered[1], ordered[2]],
            "a chunk replaced by other bytes": [ordered[0], (2, b"XXXX", len(a)), ordered[2], ordered[1]],
            "a chunk with a wrong offset, then sent right": [ordered[0], (2, b, 99), ordered[1], ordered[2]],
            "a gap filled later": [ordered[0], ordered[2], ordered[1]],
        }[name]

    def test_assembled_checksums_match_the_bytes(self):
        for name in ("in order with offsets", "in order without offsets", "backwards", "a chunk sent twice",
                     "a chunk replaced by other bytes", "a chunk with a wrong offset, then sent right",
                     "a gap filled later",
                     "a hashed chunk deleted and sent again"):
            with self.subTest(name):
                self.control("POST", "reset")
                self.upload("MKCOL", "/1")
                if name == "a hashed chunk deleted and sent again":
                    a, b, c = self.PIECES
                    self.put_chunk(1, 1, a, 0)
                    self.put_chunk(1, 2, b"other", len(a))
                    self.assertEqual(self.upload("DELETE", "/1/00002").status, 204)
                    for number, body, offset in [(2, b, len(a)), (3, c, len(a) + len(b))]:
                        self.put_chunk(1, number, body, offset)
                else:
                    for number, body, offset in self.steps(name):
                        self.put_chunk(1, number, body, offset)
                sha1 = hashlib.sha1(self.WHOLE).hexdigest()
                with self.counting_file_hashes() as reads:
                    reply = self.upload("MOVE", "/1/.file", headers={"Destination": FILES_ABS + "/f.bin",
                                                                     "KQ-Checksum": "SHA1:" + sha1})
                self.assertEqual(reply.status, 201, reply.body)
                if name.startswith("in order"):
                    # hashed while they arrived: the assembly does not read the chunks again
                    self.assertEqual(reads, [])
                self.assertEqual(self.dav("GET", "/f.bin").body, self.WHOLE)
                self.assertEqual(self.stored_checksums("f.bin"), checksums_of(self.WHOLE))
                self.assertEqual(self.spool_files(), [])

    def test_every_checksum_type_is_verified_against_the_assembled_bytes(self):
        whole = self.WHOLE
        cases = [
            ("SHA1:" + hashlib.sha1(whole).hexdigest(), 201),
            ("SHA1:" + hashlib.sha1(whole[:-1]).hexdigest(), 400),
            ("MD5:" + hashlib.md5(whole).hexdigest(), 201),
            ("MD5:" + "0" * 32, 400),
            ("ADLER32:%x" % zlib.adler32(whole), 201),
            ("ADLER32:1", 400),
            ("SHA256:" + hashlib.sha256(whole).hexdigest(), 201),
            ("SHA256:" + "0" * 64, 400),
            ("UNKNOWN:1 MD5:" + "0" * 32, 400),
        ]
        for header, status in cases:
            with self.subTest(header):
                self.control("POST", "reset")
                self.upload("MKCOL", "/2")
                offset = 0
                for number, piece in enumerate(self.PIECES, 1):
                    self.put_chunk(2, number, piece, offset)
                    offset += len(piece)
                reply = self.upload("MOVE", "/2/.file", headers={"Destination": FILES_ABS + "/g.bin",
                                                                 "KQ-Checksum": header})
                self.assertEqual(reply.status, status, reply.body)
                self.assertEqual(self.dav("GET", "/g.bin").status, 200 if status == 201 else 404)

    def test_a_refused_assembly_leaves_every_chunk_as_it_was_for_the_next_try(self):
        self.make_tree("/t.bin")
        dest = FILES_ABS + "/t.bin"
        self.upload("MKCOL", "/3")
        offset = 0
        for number, piece in enumerate(self.PIECES, 1):
            self.put_chunk(3, number, piece, offset)
            offset += len(piece)
        before = self.control("GET", "uploads").json()["folders"][0]["chunks"]
        self.control("POST", "config", {"quota": {"alice": len(self.WHOLE) - 1}})
        refusals = [
            ({"KQ-Checksum": "SHA1:" + "0" * 40}, 400),
            ({"If-Match": '"stale"'}, 412),
            ({}, 507),
        ]
        for headers, status in refusals:
            with self.subTest(status=status):
                reply = self.upload("MOVE", "/3/.file", headers=dict(headers, Destination=dest))
                self.assertEqual(reply.status, status, reply.body)
                self.assertEqual(self.control("GET", "uploads").json()["folders"][0]["chunks"], before)
                self.assertEqual(self.dav("GET", "/t.bin").body, b"/t.bin")
        self.control("POST", "config", {"quota": {"alice": 1000}})
        with self.counting_file_hashes() as reads:
            reply = self.upload("MOVE", "/3/.file", headers={"Destination": dest})
        self.assertEqual(reply.status, 204, reply.body)
        # the chunks are as they were, down to what was hashed of them on arrival
        self.assertEqual(reads, [])
        self.assertEqual(self.dav("GET", "/t.bin").body, self.WHOLE)
        self.assertEqual(self.stored_checksums("t.bin"), checksums_of(self.WHOLE))
        self.assertEqual(self.spool_files(), [])

    def test_old_chunk_names_join_and_keep_their_chunks_when_refused(self):
        headers = {"KQ-Chunked": "1", "KQ-Total-Length": str(len(self.WHOLE))}
        count = len(self.PIECES)
        for index, piece in enumerate(self.PIECES[:-1]):
            self.assertEqual(self.put("/o.bin-chunking-5-%d-%d" % (count, index), piece, headers).status, 201)
        last = "/o.bin-chunking-5-%d-%d" % (count, count - 1)
        refused = self.put(last, self.PIECES[-1], dict(headers, **{"KQ-Checksum": "MD5:" + "0" * 32}))
        self.assertEqual(refused.status, 400)
        self.assertEqual(self.control("GET", "uploads").json()["old"][0]["chunks"], list(range(count)))
        self.assertEqual(self.put(last, self.PIECES[-1], headers).status, 201)
        self.assertEqual(self.dav("GET", "/o.bin").body, self.WHOLE)
        self.assertEqual(self.stored_checksums("o.bin"), checksums_of(self.WHOLE))
        self.assertEqual(self.spool_files(), [])

    def chunk_inode(self, folder, number):
        path = os.path.join(self.server.app.chunking.folders[("alice", str(folder))].path, "%05d" % number)
        return os.stat(path).st_ino

    def test_the_largest_chunk_in_order_becomes_the_file_and_only_the_others_are_copied(self):
        self.assertEqual(chunking.join_base([(4, 0), (9, 4), (2, 13)]), 1)
        self.assertEqual(chunking.join_base([(4, 0), (9, 0), (2, 13)]), 0)
        self.assertEqual(chunking.join_base([(4, 3), (9, 0)]), None)
        # the middle one is the largest; the last one is small enough to stay in memory while it arrives
        pieces = [b"first, ", b"then the largest of the chunks, ", b"end."]
        whole = b"".join(pieces)
        self.upload("MKCOL", "/6", headers={"KQ-Total-Length": str(len(whole))})
        offset = 0
        for number, piece in enumerate(pieces, 1):
            self.put_chunk(6, number, piece, offset)
            offset += len(piece)
        listed = self.control("GET", "uploads").json()["folders"][0]["chunks"]
        self.assertEqual(listed, {"%05d" % n: len(p) for n, p in enumerate(pieces, 1)})
        body = propfind_body([DAV + "getcontentlength"])
        listing = Multistatus(self.upload("PROPFIND", "/6", body, {"Depth": "1"}))
        self.assertEqual([listing.value(DAV + "getcontentlength", i) for i in (1, 2, 3)],
                         [str(len(p)) for p in pieces])
        largest = self.chunk_inode(6, 2)
        # refused after the join: every chunk is back as it came, with what was hashed of it
        reply = self.upload("MOVE", "/6/.file", headers={"Destination": FILES_ABS + "/k.bin",
                                                         "KQ-Checksum": "SHA1:" + "0" * 40})
        self.assertEqual(reply.status, 400, reply.body)
        self.assertEqual(self.control("GET", "uploads").json()["folders"][0]["chunks"], listed)
        self.assertEqual(self.chunk_inode(6, 2), largest)
        for number, piece in enumerate(pieces, 1):
            self.assertEqual(self.upload("GET", "/6/%05d" % number).body, piece)
        with self.counting_file_hashes() as reads:
            reply = self.upload("MOVE", "/6/.file", headers={
                "Destination": FILES_ABS + "/k.bin", "KQ-Checksum": "SHA1:" + hashlib.sha1(whole).hexdigest()})
        self.assertEqual(reply.status, 201, reply.body)
        self.assertEqual(reads, [])
        self.assertEqual(self.dav("GET", "/k.bin").body, whole)
        self.assertEqual(self.stored_checksums("k.bin"), checksums_of(whole))
        self.assertEqual(os.stat(self.server.app.storage.fs_path("alice", "k.bin")).st_ino, largest)
        self.assertEqual(self.spool_files(), [])

    def test_the_join_copies_through_user_space_where_the_kernel_will_not(self):
        original = os.copy_file_range

        def refuses(src, dst, count, *args):
            raise OSError(18, "Invalid cross-device link")

        def stops_after_a_few_bytes(src, dst, count, offset_src=None, offset_dst=None):
            if not offset_src:
                return original(src, dst, min(count, 3), offset_src, offset_dst)
            raise OSError(38, "Function not implemented")

        for name, replacement in (("refused", refuses), ("stopping midway", stops_after_a_few_bytes)):
            with self.subTest(name):
                self.control("POST", "reset")
                self.upload("MKCOL", "/4")
                for number, piece in enumerate(self.PIECES, 1):
                    self.put_chunk(4, number, piece)
                os.copy_file_range = replacement
                try:
                    reply = self.upload("MOVE", "/4/.file", headers={"Destination": FILES_ABS + "/j.bin"})
                finally:
                    os.copy_file_range = original
                self.assertEqual(reply.status, 201, reply.body)
                self.assertEqual(self.dav("GET", "/j.bin").body, self.WHOLE)
