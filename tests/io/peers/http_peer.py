#!/usr/bin/env python3
"""A loopback HTTP (or, with a certificate and key, HTTPS) peer for the request tests.

Prints its port on the first line, then serves until stdin closes. Paths:
  /status/N   status N, body "status N"
  /repeat     a header sent twice ("X-Twice: first", "X-Twice: second"), body "r"
  /empty      200 with no body
  /chunked    a chunked body "hello chunked"
  /slow       "part1 part2 part3" in three pieces, 150 ms apart
  /lie        Content-Length 50, then 5 bytes and the connection closed
  /redirect   302 to /status/200
  /to/URL     307 to URL (the rest of the path, which may name another peer)
  /big/N      N bytes of 'x'
  /stream/N   N bytes of 'x' written 1 MB at a time (large downloads without holding them)
  /pattern/N  N bytes, byte i being i % 251, written 1 MB at a time (checked byte for byte)
  /cut/N      Content-Length 2N, then the first N bytes of /pattern and the connection closed
  /echo       the request: verb, the header lines as received, an empty line, the body
  /drip/N     N bytes of 'd', 16 KB every 10 ms (a transfer still running seconds on)
  /endless    a body without a length that never ends (until the client goes)
  /endless-headers  header lines that never end
  /silent     nothing at all, the connection kept open
  /drip       a body without a length, one byte every 300 ms (until the client goes)
"""
import http.server
import time

from loopback_server import serve


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        p = self.path
        if p.startswith("/status/"):
            code = int(p[len("/status/"):])
            self.send_body(code, b"status %d" % code)
        elif p == "/repeat":
            self.send_body(200, b"r", [("X-Twice", "first"), ("X-Twice", "second")])
        elif p == "/empty":
            self.send_body(200, b"")
        elif p == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"hello ", b"chunked"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif p == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "17")
            self.end_headers()
            for piece in (b"part1 ", b"part2 ", b"part3"):
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.15)
        elif p == "/lie":
            self.send_response(200)
            self.send_header("Content-Length", "50")
            self.end_headers()
            self.wfile.write(b"hello")
            self.wfile.flush()
            self.close_connection = True
        elif p == "/redirect":
            self.send_body(302, b"", [("Location", "/status/200")])
        elif p.startswith("/to/"):
            self.send_body(307, b"", [("Location", p[len("/to/"):])])
        elif p.startswith("/big/"):
            self.send_body(200, b"x" * int(p[len("/big/"):]))
        elif p.startswith("/stream/"):
            left = int(p[len("/stream/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(left))
            self.end_headers()
            piece = b"x" * (1 << 20)
            while left > 0:
                n = min(left, len(piece))
                self.wfile.write(piece[:n] if n < len(piece) else piece)
                left -= n
        elif p.startswith("/pattern/") or p.startswith("/cut/"):
            cut = p.startswith("/cut/")
            total = int(p[p.rindex("/") + 1:])
            self.send_response(200)
            self.send_header("Content-Length", str(2 * total if cut else total))
            self.end_headers()
            unit = bytes(range(251)) * 4180  # a megabyte from any offset in the period
            sent = 0
            try:
                while sent < total:
                    n = min(total - sent, 1 << 20)
                    start = sent % 251
                    self.wfile.write(unit[start:start + n])
                    sent += n
                self.wfile.flush()
            except OSError:
                pass
            if cut:
                self.close_connection = True
        elif p.startswith("/drip/"):
            left = int(p[len("/drip/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(left))
            self.end_headers()
            try:
                while left > 0:
                    n = min(left, 16384)
                    self.wfile.write(b"d" * n)
                    self.wfile.flush()
                    left -= n
                    time.sleep(0.01)
            except OSError:
                pass
        elif p == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            piece = b"e" * (1 << 20)
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                pass
        elif p == "/endless-headers":
            self.send_response(200)
            line = "x" * 1000
            try:
                for n in range(1 << 30):
                    self.send_header("X-Filler-%d" % n, line)
                    if n % 64 == 0:
                        self.flush_headers()
            except OSError:
                pass
            self.close_connection = True
        elif p == "/drip":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(0.3)
            except OSError:
                pass
        elif p == "/silent":
            time.sleep(3600)
        elif p == "/echo":
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length else b""
            head = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.send_body(200, ("%s\n%s\n" % (self.command, head)).encode() + body)
        else:
            self.send_body(404, b"unknown")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


if __name__ == "__main__":
    serve(http.server.HTTPServer, Handler)
