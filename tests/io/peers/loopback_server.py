"""The serve loop the loopback peers share.

`serve(server_class, handler)` binds a threading server on a free loopback port, speaks TLS
when the command line names a certificate and key, prints the port on the first line and
serves until stdin closes.
"""
import os
import socketserver
import ssl
import sys
import threading


def serve(server_class, handler):
    class Server(socketserver.ThreadingMixIn, server_class):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), handler)
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)
