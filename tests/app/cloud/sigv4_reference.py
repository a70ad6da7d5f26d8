#!/usr/bin/env python3
"""Prints generated S3 requests signed by botocore's S3SigV4Auth, one JSON object per line.

Each line holds the signer's inputs and the Authorization header botocore builds for them, so the C++
signer can be compared with an independent implementation. Usage: sigv4_reference.py COUNT SEED
"""
import json
import random
import string
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def word(rng, alphabet, low, high):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


def encoded_path(rng):
    raw = "/" + word(rng, string.ascii_lowercase, 3, 10) + "/" + word(rng, string.ascii_letters + " #%+é_-~./", 1, 16)
    out = []
    for byte in raw.encode():
        c = chr(byte)
        out.append(c if c.isascii() and (c.isalnum() or c in "-._~/") else "%%%02X" % byte)
    return "".join(out)


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(count):
        method = rng.choice(["GET", "PUT", "HEAD", "POST", "DELETE"])
        name = word(rng, string.ascii_lowercase, 3, 12)
        # Default ports are left out of the Host a client sends, and botocore signs that Host.
        endpoint = rng.choice(["", "https://", "http://"]) + name + rng.choice(
            [".example.com", ".r2.dev:8443", ":9000", ":80", ":443", ".example.com:443", ".example.com:80"])
        endpoint += rng.choice(["", "", "/"])
        url = endpoint.rstrip("/")
        if not url.startswith(("http://", "https://")):
            url = "https://" + url
        path = encoded_path(rng)
        region = rng.choice(["us-east-1", "eu-central-1", "auto", "weur"])
        key_id = word(rng, string.ascii_uppercase + string.digits, 16, 20)
        secret = word(rng, string.ascii_letters + string.digits + "/+", 30, 40)
        payload = rng.choice(["UNSIGNED-PAYLOAD", "%064x" % rng.getrandbits(256)])
        time = "2%03d%02d%02dT%02d%02d%02dZ" % (rng.randint(10, 60), rng.randint(1, 12), rng.randint(1, 28),
                                               rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))
        extras = []
        for name in rng.sample(["Content-Type", "x-amz-acl", "Range", "X-Amz-Meta-Note", "Cache-Control"],
                               rng.randint(0, 4)):
            # Outer white space is trimmed and inner runs squeezed to one space before signing.
            value = " " * rng.randint(0, 2) + word(rng, string.ascii_letters + "/=-", 1, 8)
            for _ in range(rng.randint(0, 2)):
                value += word(rng, " \t", 1, 3) + word(rng, string.ascii_letters, 1, 6)
            extras.append([name, value + " " * rng.randint(0, 2)])

        headers = {"x-amz-content-sha256": payload, "x-amz-date": time}
        for name, value in extras:
            headers[name] = value
        request = AWSRequest(method=method, url=url + path, headers=headers)
        request.context["timestamp"] = time
        auth = S3SigV4Auth(Credentials(key_id, secret), "s3", region)
        canonical = auth.canonical_request(request)
        signature = auth.signature(auth.string_to_sign(request, canonical), request)
        auth._inject_signature_to_request(request, signature)
        print(json.dumps({
            "method": method, "endpoint": endpoint, "path": path, "region": region, "access_key_id": key_id,
            "secret": secret, "payload_hash": payload, "time": time, "extra_headers": extras,
            "authorization": request.headers["Authorization"],
        }))


if __name__ == "__main__":
    main()
