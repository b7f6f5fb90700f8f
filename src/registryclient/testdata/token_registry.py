#!/usr/bin/env python3
"""A read-only registry behind a bearer-token service, for testing the token handshake.

/v2/ answers 401 with a Bearer challenge naming /token on the same server. /token checks HTTP basic
credentials tester:s3cret and the requested scope, and hands out a token. Repository "app" with tag
"1" holds a one-layer image. Prints the port it listens on (127.0.0.1), then serves until killed.
"""
import base64
import hashlib
import http.server
import json
import urllib.parse

LAYER = b"layer behind a token" * 100
CONFIG = b'{"architecture":"amd64","os":"linux"}'
def digest(b): return "sha256:" + hashlib.sha256(b).hexdigest()
MANIFEST = json.dumps({
    "schemaVersion": 2,
    "mediaType": "application/vnd.oci.image.manifest.v1+json",
    "config": {"mediaType": "application/vnd.oci.image.config.v1+json", "digest": digest(CONFIG), "size": len(CONFIG)},
    "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar", "digest": digest(LAYER), "size": len(LAYER)}],
}).encode()
BLOBS = {digest(CONFIG): CONFIG, digest(LAYER): LAYER}
TOKEN = "token-for-app"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/token":
            query = urllib.parse.parse_qs(url.query)
            want = "Basic " + base64.b64encode(b"tester:s3cret").decode()
            if self.headers.get("Authorization") != want or query.get("scope") != ["repository:app:pull"] \
                    or query.get("service") != ["test-registry"]:
                return self.reply(401, b'{"errors":[{"code":"UNAUTHORIZED","message":"bad credentials"}]}')
            return self.reply(200, json.dumps({"token": TOKEN}).encode())
        if self.headers.get("Authorization") != "Bearer " + TOKEN:
            realm = 'Bearer realm="http://127.0.0.1:%d/token",service="test-registry"' % self.server.server_address[1]
            return self.reply(401, b'{"errors":[{"code":"UNAUTHORIZED","message":"authentication required"}]}',
                              headers=[("WWW-Authenticate", realm)])
        if url.path == "/v2/":
            return self.reply(200, b"{}")
        if url.path == "/v2/app/manifests/1":
            return self.reply(200, MANIFEST, "application/vnd.oci.image.manifest.v1+json",
                              [("Docker-Content-Digest", digest(MANIFEST))])
        if url.path.startswith("/v2/app/blobs/") and url.path[len("/v2/app/blobs/"):] in BLOBS:
            return self.reply(200, BLOBS[url.path[len("/v2/app/blobs/"):]], "application/octet-stream")
        return self.reply(404, b'{"errors":[{"code":"NAME_UNKNOWN","message":"unknown"}]}')


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
