"""The --docroot handler: GET and HEAD of files inside the docroot only, content
types, Last-Modified and If-Modified-Since, a folder's index.html, no listings, no way
out."""
import email.utils
import os

from hostlib import Host, HostTestCase, connect, main, raw_exchange, request, status_of

PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4


class StaticTest(HostTestCase):
    @classmethod
    def host_arguments(cls, d):
        d.write("docroot/index.html", b"<html>index</html>")
        d.write("docroot/images/nopic.png", PNG)
        d.write("docroot/style.CSS", b"p{}")
        d.write("docroot/empty.txt", b"")
        d.write("docroot/no_extension", b"data")
        d.write("docroot/name with spaces & %.txt", b"odd name")
        d.write("docroot/file%41.txt", b"percent name")
        d.write("docroot/fileA.txt", b"wrong file")
        d.write("docroot/docs/index.html", b"<html>docs</html>")
        d.write("docroot/my docs/index.html", b"<html>my docs</html>")
        d.write("outside/secret.txt", b"secret")
        d.write("outside/index.html", b"secret index")
        os.symlink(d.join("outside", "secret.txt"), d.join("docroot", "link-out.txt"))
        os.symlink(d.join("outside"), d.join("docroot", "dir-out"))
        os.symlink("index.html", d.join("docroot", "link-in.html"))
        os.mkfifo(d.join("docroot", "fifo.txt"))
        os.makedirs(d.join("docroot", "emptydir"))
        return ["--docroot", d.join("docroot")]

    def get(self, target, method="GET", headers=None):
        return request(self.port, method, target, headers=headers)

    def test_files_with_their_content_types(self):
        for target, body, type in [
                ("/index.html", b"<html>index</html>", "text/html; charset=utf-8"),
                ("/images/nopic.png", PNG, "image/png"),
                ("/style.CSS", b"p{}", "text/css"),
                ("/no_extension", b"data", "application/octet-stream"),
                ("/empty.txt", b"", "text/plain; charset=utf-8"),
                ("/name%20with%20spaces%20%26%20%25.txt", b"odd name",
                 "text/plain; charset=utf-8")]:
            with self.subTest(target=target):
                reply = self.get(target)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.body, body)
                self.assertEqual(reply.header("Content-Type"), type)
                self.assertEqual(reply.header("Content-Length"), str(len(body)))

    def test_path_is_decoded_only_once(self):
        self.assertEqual(self.get("/file%2541.txt").body, b"percent name")

    def test_last_modified_and_if_modified_since(self):
        reply = self.get("/images/nopic.png")
        last_modified = reply.header("Last-Modified")
        mtime = os.stat(self.dir.join("docroot", "images", "nopic.png")).st_mtime
        self.assertEqual(last_modified, email.utils.formatdate(int(mtime), usegmt=True))
        reply = self.get("/images/nopic.png", headers={"If-Modified-Since": last_modified})
        self.assertEqual(reply.status, 304)
        self.assertEqual(reply.body, b"")
        older = email.utils.formatdate(int(mtime) - 10, usegmt=True)
        reply = self.get("/images/nopic.png", headers={"If-Modified-Since": older})
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, PNG)
        reply = self.get("/images/nopic.png", headers={"If-Modified-Since": "not a date"})
        self.assertEqual(reply.status, 200)

    def test_head_has_length_and_no_body(self):
        raw = raw_exchange(self.port, b"HEAD /images/nopic.png HTTP/1.1\r\nHost: x\r\n"
                                      b"Connection: close\r\n\r\n")
        head, body = raw.split(b"\r\n\r\n", 1)
        self.assertEqual(status_of(head), 200)
        self.assertIn(b"Content-Length: %d" % len(PNG), head)
        self.assertEqual(body, b"")

    def test_only_get_and_head(self):
        reply = self.get("/index.html", method="POST")
        self.assertEqual(reply.status, 405)
        self.assertEqual(reply.header("Allow"), "GET, HEAD")
        self.assertEqual(self.get("/index.html", method="DELETE").status, 405)

    def test_a_folder_answers_its_index_and_never_lists(self):
        for target, body in [("/", b"<html>index</html>"), ("/docs/", b"<html>docs</html>"),
                             ("/docs/.", b"<html>docs</html>"),
                             ("/my%20docs/", b"<html>my docs</html>")]:
            with self.subTest(target=target):
                reply = self.get(target)
                self.assertEqual((reply.status, reply.body), (200, body))
                self.assertEqual(reply.header("Content-Type"), "text/html; charset=utf-8")
        for target in ["/images", "/images/", "/emptydir", "/emptydir/", "/dir-out",
                       "/dir-out/"]:
            with self.subTest(target=target):
                reply = self.get(target)
                self.assertEqual(reply.status, 404)
                self.assertIsNone(reply.header("Location"))
                self.assertNotIn(b"secret", reply.body)

    def test_a_folder_without_its_final_slash_is_sent_there(self):
        for target, location, body in [
                ("/docs", "/docs/", b"<html>docs</html>"),
                ("/docs?page=2&q=%41", "/docs/?page=2&q=%41", b"<html>docs</html>"),
                ("//docs", "/docs/", b"<html>docs</html>"),
                ("/my%20docs", "/my%20docs/", b"<html>my docs</html>")]:
            with self.subTest(target=target):
                for method in ("GET", "HEAD"):
                    reply = self.get(target, method=method)
                    self.assertEqual((reply.status, reply.header("Location")), (301, location))
                following = self.get(location)
                self.assertEqual((following.status, following.body), (200, body))

    def test_missing_file(self):
        self.assertEqual(self.get("/nothing.html").status, 404)

    def test_symbolic_link_leading_out_is_refused(self):
        for target in ["/link-out.txt", "/dir-out/secret.txt"]:
            with self.subTest(target=target):
                reply = self.get(target)
                self.assertEqual(reply.status, 404)
                self.assertNotIn(b"secret", reply.body)

    def test_symbolic_link_inside_is_served(self):
        self.assertEqual(self.get("/link-in.html").body, b"<html>index</html>")

    def test_fifo_is_not_served_and_does_not_hang(self):
        self.assertEqual(self.get("/fifo.txt").status, 404)

    def test_dot_dot_and_encoded_slash_stay_inside(self):
        self.assertEqual(self.get("/images/../index.html").body, b"<html>index</html>")
        self.assertEqual(self.get("/images%2F..%2Findex.html").body, b"<html>index</html>")
        for target in ["/../outside/secret.txt", "/images/../../outside/secret.txt",
                       "/%2e%2e/outside/secret.txt", "/images%2F..%2F..%2Foutside%2Fsecret.txt"]:
            with self.subTest(target=target):
                raw = raw_exchange(self.port, f"GET {target} HTTP/1.1\r\nHost: x\r\n"
                                              f"Connection: close\r\n\r\n".encode())
                self.assertEqual(status_of(raw), 400)
                self.assertNotIn(b"secret", raw)

    def test_keep_alive(self):
        conn = connect(self.port)
        for _ in range(3):
            self.assertEqual(request(self.port, "GET", "/index.html", connection=conn).status, 200)
            self.assertEqual(request(self.port, "GET", "/missing", connection=conn).status, 404)
        conn.close()

    def test_without_docroot_everything_outside_mounts_is_404(self):
        with Host() as host:
            self.assertEqual(request(host.port(), "GET", "/index.html").status, 404)


if __name__ == "__main__":
    main()
