#!/usr/bin/env python3
"""A destination registry that fails while receiving a copy.

Repository "dies": accepts small blobs; for a large one reads the start, then drops the
connection.
Repository "stalls": never answers a blob request.
Prints the port it listens on (127.0.0.1), then serves until killed.
"""
import http.server
import io
import socket
import struct
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        if self.path == "/v2/":
            return self.answer(200)
        return self.answer(404)

    def do_HEAD(self):
        if self.path.startswith("/v2/stalls/"):
            time.sleep(3600)
        return self.answer(404)

    def do_POST(self):
        if self.path.startswith("/v2/dies/blobs/uploads/"):
            return self.answer(202, [("Location", "/upload/1")])
        return self.answer(404)

    def do_PATCH(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length < 64 * 1024:
            self.rfile.read(length)
            return self.answer(202, [("Location", "/upload/1")])
        self.rfile.read(64 * 1024)
        # Gone mid-body: a close with zero linger is a reset. The socket closes only once the
        # handler's file objects let go of it.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rfile.close()
        self.wfile.close()
        self.connection.close()
        self.close_connection = True
        self.wfile = io.BytesIO()  # what the server still flushes goes nowhere

    def do_PUT(self):
        return self.answer(201)

    def do_DELETE(self):
        return self.answer(204)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
