#!/usr/bin/env python3
"""One Print-Job request sent as it is, over plain HTTP, with no retry: what a client
that does not upgrade to TLS gets. Prints the HTTP status, then the IPP status
code in hexadecimal when the answer is an IPP response.

  ipp_post.py HOST PORT RESOURCE DOCUMENT [job-password]
"""
import http.client
import struct
import sys


def attr(tag: int, name: str, value: bytes) -> bytes:
    n = name.encode()
    return struct.pack(">BH", tag, len(n)) + n + struct.pack(">H", len(value)) + value


def main() -> int:
    host, port, resource, document = sys.argv[1:5]
    password = sys.argv[5].encode() if len(sys.argv) > 5 else None
    uri = f"ipp://{host}:{port}{resource}".encode()
    body = struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01"
    body += attr(0x47, "attributes-charset", b"utf-8")
    body += attr(0x48, "attributes-natural-language", b"en")
    body += attr(0x45, "printer-uri", uri)
    body += attr(0x42, "requesting-user-name", b"remote")
    body += attr(0x49, "document-format", b"application/postscript")
    if password is not None:
        body += attr(0x30, "job-password", password)
        body += attr(0x44, "job-password-encryption", b"none")
    body += b"\x03"
    with open(document, "rb") as f:
        body += f.read()
    conn = http.client.HTTPConnection(host, int(port), timeout=30)
    conn.request("POST", resource, body, {"Content-Type": "application/ipp"})
    response = conn.getresponse()
    data = response.read()
    print(response.status)
    if response.getheader("Content-Type", "").startswith("application/ipp") and len(data) >= 4:
        print("%04x" % struct.unpack(">H", data[2:4])[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
