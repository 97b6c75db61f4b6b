#!/usr/bin/env python3
# A local object store for the upload's tests, on 127.0.0.1 at a free port:
# it takes path-style PUTs into FOLDER (the object's bytes at FOLDER/<path>,
# its content type beside it in <path>.content-type) and checks every
# request's AWS Signature Version 4 with an implementation of its own, on
# Python's hmac and hashlib, under the one key pair given. A request whose
# signature or payload digest does not match gets 403 and nothing is stored.
# Prints the port on a line of its own and serves until its input closes.
#
#   fake_s3.py FOLDER KEY SECRET
import hashlib
import hmac
import http.server
import os
import re
import sys
import threading
import urllib.parse

FOLDER, KEY, SECRET = sys.argv[1], sys.argv[2], sys.argv[3]
AUTH = re.compile(
    r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
    r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def digest(data):
    return hashlib.sha256(data).hexdigest()


def mac(key, text):
    return hmac.new(key, text.encode("utf-8"), hashlib.sha256).digest()


def expected(method, raw_path, headers, signed, stamp, region, service):
    path, _, query = raw_path.partition("?")
    pairs = sorted(urllib.parse.parse_qsl(query, keep_blank_values=True))
    canonical_query = "&".join(
        urllib.parse.quote(k, safe="-_.~") + "=" + urllib.parse.quote(v, safe="-_.~")
        for k, v in pairs)
    canonical_headers = "".join(
        name + ":" + " ".join(headers.get(name, "").split()) + "\n" for name in signed)
    request = "\n".join([method, path or "/", canonical_query, canonical_headers,
                         ";".join(signed), headers.get("x-amz-content-sha256", "")])
    scope = "/".join([stamp, region, service, "aws4_request"])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", headers.get("x-amz-date", ""), scope,
                         digest(request.encode("utf-8"))])
    key = mac(("AWS4" + SECRET).encode("utf-8"), stamp)
    for part in (region, service, "aws4_request"):
        key = mac(key, part)
    return hmac.new(key, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()


class Store(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, code):
        self.answer(403, ("<?xml version=\"1.0\"?><Error><Code>" + code +
                          "</Code></Error>").encode())

    def do_PUT(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        headers = {k.lower(): v for k, v in self.headers.items()}
        found = AUTH.match(headers.get("authorization", ""))
        if not found or found.group(1) != KEY:
            return self.refuse("InvalidAccessKeyId")
        _, stamp, region, service, signed, signature = found.groups()
        if headers.get("x-amz-content-sha256") != digest(body):
            return self.refuse("XAmzContentSHA256Mismatch")
        want = expected("PUT", self.path, headers, signed.split(";"), stamp, region, service)
        if not hmac.compare_digest(want, signature):
            return self.refuse("SignatureDoesNotMatch")
        parts = [p for p in urllib.parse.unquote(self.path.partition("?")[0]).split("/") if p]
        if not parts or any(p in (".", "..") for p in parts):
            return self.answer(400)
        path = os.path.join(FOLDER, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        with open(path + ".content-type", "w", encoding="utf-8") as f:
            f.write(headers.get("content-type", ""))
        self.answer(200)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Store)
print(server.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
server.serve_forever()
