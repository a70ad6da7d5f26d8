#!/usr/bin/env python3
"""Loopback upload targets for the cloud upload tests.

  cloud_servers.py s3 ACCESS_KEY SECRET STORE_DIR   an S3-compatible PUT target: every request's SigV4
      signature is recomputed with botocore's S3SigV4Auth and checked; a good PUT stores the body under
      STORE_DIR/<bucket>/<key as decoded from the path>. Bucket "sink" only counts the bytes. A signed HEAD
      on a bucket answers 200, or the status a bucket named "status-NNN" names.
  cloud_servers.py rest STORE_DIR                    a multipart form POST target: the parts are parsed
      with the email package and described in the JSON answer and in STORE_DIR/last.json. HEAD answers
      200, or NNN on "/status-NNN"; on "/silent" it never answers.

Prints the port on the first line of standard output, then serves until standard input closes.
"""
import json
import os
import re
import sys
import threading
import urllib.parse
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]*)/s3/aws4_request, "
                  r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")
ERROR_BODY = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code><Message>The "
              "request signature we calculated does not match the signature you provided. Check your key and "
              "signing method.</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>")


class S3Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def signature_ok(self):
        match = AUTH.match(self.headers.get("Authorization", ""))
        if not match or match.group(1) != self.server.access_key:
            return False
        _, date, region, signed, signature = match.groups()
        amz_date = self.headers.get("x-amz-date", "")
        if not amz_date.startswith(date):
            return False
        headers = {name: self.headers.get(name, "") for name in signed.split(";")}
        request = AWSRequest(method=self.command, url="http://" + self.headers["Host"] + self.path, headers=headers)
        request.context["timestamp"] = amz_date
        auth = S3SigV4Auth(Credentials(self.server.access_key, self.server.secret), "s3", region)
        expected = auth.signature(auth.string_to_sign(request, auth.canonical_request(request)), request)
        return expected == signature

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        if not self.signature_ok():
            self.rfile.read(length)
            self.answer(403, ERROR_BODY.encode())
            return
        _, bucket, key = self.path.split("/", 2)
        if bucket == "sink":
            left = length
            while left:
                left -= len(self.rfile.read(min(left, 1 << 20)))
            with open(os.path.join(self.server.store, "sink-count"), "w") as out:
                out.write(str(length))
        else:
            target = os.path.join(self.server.store, bucket, urllib.parse.unquote(key))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                out.write(self.rfile.read(length))
            with open(os.path.join(self.server.store, "last-headers.json"), "w") as out:
                json.dump({k.lower(): v for k, v in self.headers.items()}, out)
        self.answer(200)

    def do_HEAD(self):
        if not self.signature_ok():
            self.answer(403)
            return
        bucket = self.path.strip("/")
        self.answer(int(bucket[len("status-"):]) if bucket.startswith("status-") else 200)


class RestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        message = BytesParser(policy=HTTP).parsebytes(
            b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n" + body)
        parts = []
        for part in message.iter_parts() if message.is_multipart() else []:
            parts.append({
                "disposition": part.get("Content-Disposition", ""),
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_param("filename", header="content-disposition"),
                "content_type": part.get_content_type(),
                "size": len(part.get_payload(decode=True) or b""),
                "extra_headers": [k for k in part.keys() if k.lower() not in ("content-disposition", "content-type")],
            })
        report = {"parts": parts, "headers": {k.lower(): v for k, v in self.headers.items()}, "defects": len(message.defects)}
        with open(os.path.join(self.server.store, "last.json"), "w") as out:
            json.dump(report, out)
        if self.path == "/fail":
            reply, status = ("x" * 150 + "é" * 100).encode(), 500
        elif self.path == "/plain":
            reply, status = b"  https://files.example/plain.png \n", 200
        else:
            name = parts[0]["filename"] if parts else ""
            reply, status = json.dumps({"data": {"files": [{"url": "https://files.example/" + name}]}}).encode(), 200
        self.send_response(status)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def rest_head(self):
    if self.path == "/silent":
        threading.Event().wait()
    status = int(self.path[len("/status-"):]) if self.path.startswith("/status-") else 200
    self.send_response(status)
    self.send_header("Content-Length", "0")
    self.end_headers()


RestHandler.do_HEAD = rest_head


def main():
    mode = sys.argv[1]
    if mode == "s3":
        server = ThreadingHTTPServer(("127.0.0.1", 0), S3Handler)
        server.access_key, server.secret, server.store = sys.argv[2], sys.argv[3], sys.argv[4]
    else:
        server = ThreadingHTTPServer(("127.0.0.1", 0), RestHandler)
        server.store = sys.argv[2]
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
