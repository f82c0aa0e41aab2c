#!/usr/bin/env python3
"""A loopback WebSocket echo peer (RFC 6455), written apart from the engine's own code.

With a certificate and key it speaks TLS (wss). Prints its port on the first line, then serves
until stdin closes. Every client frame must be masked (an unmasked one is closed with 1002).
Messages, fragmented or not, are echoed whole with their own type, except:
  "ping-me"   the peer sends a ping "abcd"; the client's pong comes back as the text "pong:<payload>"
  "close-me"  the peer starts the close handshake with status 1000
A close from the client is answered with the same status.
"""
import base64
import hashlib
import socketserver
import ssl
import struct

from loopback_server import serve

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


class Handler(socketserver.BaseRequestHandler):
    def read(self, n):
        out = b""
        while len(out) < n:
            piece = self.request.recv(n - len(out))
            if not piece:
                raise EOFError
            out += piece
        return out

    def handle(self):
        try:
            self.serve()
        except (EOFError, OSError, ssl.SSLError):
            pass

    def serve(self):
        head = b""
        while b"\r\n\r\n" not in head:
            piece = self.request.recv(1)
            if not piece:
                return
            head += piece
        key = None
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"sec-websocket-key:"):
                key = line.split(b":", 1)[1].strip()
        if key is None:
            self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        self.request.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        message, kind = b"", 0
        while True:
            b0, b1 = self.read(2)
            fin, opcode, masked, n = b0 & 0x80, b0 & 0x0F, b1 & 0x80, b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self.read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self.read(8))[0]
            if not masked:
                self.request.sendall(frame(8, struct.pack(">H", 1002)))
                return
            mask = self.read(4)
            payload = bytes(c ^ mask[i % 4] for i, c in enumerate(self.read(n)))
            if opcode == 8:
                self.request.sendall(frame(8, payload[:2]))
                return
            if opcode == 9:
                self.request.sendall(frame(10, payload))
                continue
            if opcode == 10:
                self.request.sendall(frame(1, b"pong:" + payload))
                continue
            if opcode in (1, 2):
                message, kind = payload, opcode
            else:
                message += payload
            if not fin:
                continue
            if message == b"ping-me":
                self.request.sendall(frame(9, b"abcd"))
            elif message == b"close-me":
                self.request.sendall(frame(8, struct.pack(">H", 1000)))
            else:
                self.request.sendall(frame(kind, message))


if __name__ == "__main__":
    serve(socketserver.TCPServer, Handler)
