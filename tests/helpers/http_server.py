#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the download tests.

    http_server.py ROOT LOG [CERTIFICATE KEY]

Serves the files below ROOT and prints its port on the first line of
standard output. With a certificate and its key (PEM files), it speaks
https with them. It stops when its standard input closes, after 30 seconds
without a request, or after 300 seconds in all. Each request is appended to
LOG as "PATH RANGE" (RANGE "-" when none was asked).

Paths, by their first component:
  /files/NAME    the file, with byte ranges ("Range: bytes=N-")
  /norange/NAME  the file, ignoring ranges
  /flaky/NAME    the first request gets the file with its bytes changed,
                 later ones the file itself
  /cut/NAME      the first request ends half way through the file (the
                 length announced is the whole); later ones serve ranges
  /slow/NAME     the file in ten pieces over about a second
  /hang/NAME     the headers and the first bytes, then nothing until the
                 client goes (at most 60 seconds)
  /trickle/NAME  the headers, then one byte every half second until the
                 client goes (at most 60 seconds)
  /short/NAME    every request ends half way through the file (the length
                 announced is the whole)
  /endless/NAME  the file, then more bytes until the client goes (no
                 length announced)
  /fail500/NAME  500 Internal Server Error
  /to/KIND/NAME  a redirect (302) to http://127.0.0.1:PORT/KIND/NAME
  /tohttp/P/KIND/NAME  a redirect (302) to plain http on port P of
                 127.0.0.1: http://127.0.0.1:P/KIND/NAME
Anything else, or a missing file, is 404. Requests are served each on a
thread of its own, so that two clients at once are served at once.
"""
import http.server
import os
import sys
import threading
import time

ROOT, LOG = sys.argv[1], sys.argv[2]
CERTIFICATE = sys.argv[3:5]
seen = set()
served = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.lstrip("/").split("/", 1)
        asked = self.headers.get("Range", "-")
        served[0] += 1
        with open(LOG, "a") as log:
            log.write("%s %s\n" % (self.path, asked))
        if len(parts) != 2 or ".." in parts[1].split("/"):
            return self.missing()
        kind, name = parts
        if kind == "to":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/%s" % (self.server.server_address[1], name))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "tohttp":
            port, _, rest = name.partition("/")
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/%s" % (int(port), rest))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "fail500":
            body = b"broken\n"
            self.send_response(500)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        path = os.path.join(ROOT, name)
        if not os.path.isfile(path):
            return self.missing()
        with open(path, "rb") as f:
            data = f.read()
        first = (kind, name) not in seen
        seen.add((kind, name))
        if kind == "flaky" and first:
            return self.send(bytes(b ^ 0x5A for b in data))
        if kind == "cut" and first:
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if kind in ("hang", "short"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2 if kind == "short" else min(16, len(data))])
            self.wfile.flush()
            self.close_connection = True
            if kind == "hang":
                self.connection.settimeout(60)
                try:
                    while self.connection.recv(4096):
                        pass
                except OSError:
                    pass
            return
        if kind == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.close_connection = True
            try:
                started = time.monotonic()
                for at in range(len(data)):
                    if time.monotonic() - started > 60:
                        break
                    self.wfile.write(data[at : at + 1])
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            return
        if kind == "endless":
            self.send_response(200)
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(data)
                started = time.monotonic()
                while time.monotonic() - started < 60:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass
            return
        if kind == "slow":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            step = max(1, len(data) // 10)
            for at in range(0, len(data), step):
                self.wfile.write(data[at : at + step])
                self.wfile.flush()
                time.sleep(0.1)
            return
        if kind in ("files", "cut") and asked.startswith("bytes=") and asked.endswith("-"):
            start = int(asked[6:-1])
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
            self.send_header("Content-Length", str(len(data) - start))
            self.end_headers()
            self.wfile.write(data[start:])
            return
        if kind in ("files", "norange", "flaky", "cut"):
            return self.send(data)
        return self.missing()

    def send(self, data):
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def missing(self):
        body = b"not here\n"
        self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.timeout = 0.5
if len(CERTIFICATE) == 2:
    import ssl

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERTIFICATE[0], CERTIFICATE[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
stop = threading.Event()


def watch_stdin():
    sys.stdin.read()
    stop.set()


threading.Thread(target=watch_stdin, daemon=True).start()
started = last = time.monotonic()
while not stop.is_set():
    now = time.monotonic()
    if now - last > 30 or now - started > 300:
        break
    before = served[0]
    server.handle_request()
    if served[0] != before:
        last = time.monotonic()
server.server_close()
