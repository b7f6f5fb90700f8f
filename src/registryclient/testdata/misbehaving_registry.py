#!/usr/bin/env python3
"""A registry that serves broken content, for testing how a client copes.

Serves /v2/, and for repository "broken" the tags:
  wrong-digest  an image whose layer content does not match its digest
  truncated     an image whose layer body ends before its announced length
Prints the port it listens on (127.0.0.1), then serves until killed.
"""
import hashlib
import http.server
import json
import sys

LAYER_GOOD = b"the layer content" * 1000
LAYER_DIGEST = "sha256:" + hashlib.sha256(LAYER_GOOD).hexdigest()
CONFIG = b'{"architecture":"amd64","os":"linux"}'
CONFIG_DIGEST = "sha256:" + hashlib.sha256(CONFIG).hexdigest()
MANIFEST = json.dumps({
    "schemaVersion": 2,
    "mediaType": "application/vnd.oci.image.manifest.v1+json",
    "config": {"mediaType": "application/vnd.oci.image.config.v1+json", "digest": CONFIG_DIGEST, "size": len(CONFIG)},
    "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar", "digest": LAYER_DIGEST, "size": len(LAYER_GOOD)}],
}).encode()
MODE = {"mode": "wrong-digest"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/json", length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self.path
        if path == "/v2/":
            return self.send_body(200, b"{}")
        if path.startswith("/v2/broken/manifests/"):
            MODE["mode"] = path.rsplit("/", 1)[1]
            return self.send_body(200, MANIFEST, "application/vnd.oci.image.manifest.v1+json")
        if path == "/v2/broken/blobs/" + CONFIG_DIGEST:
            return self.send_body(200, CONFIG, "application/octet-stream")
        if path == "/v2/broken/blobs/" + LAYER_DIGEST:
            if MODE["mode"] == "truncated":
                self.send_body(200, LAYER_GOOD[: len(LAYER_GOOD) // 2], "application/octet-stream", len(LAYER_GOOD))
                self.close_connection = True
                return None
            bad = bytearray(LAYER_GOOD)
            bad[10] ^= 1
            return self.send_body(200, bytes(bad), "application/octet-stream")
        return self.send_body(404, b'{"errors":[{"code":"NAME_UNKNOWN","message":"unknown"}]}')


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
