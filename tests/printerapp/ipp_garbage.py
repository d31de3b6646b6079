#!/usr/bin/env python3
"""Clients that send the server garbage: bytes that are no HTTP, HTTP that carries no
IPP, IPP messages cut short or with lengths that run past their end, and a document
that stops half way. Each runs on a connection of its own, to 127.0.0.1:PORT.

    ipp_garbage.py PORT RESOURCE

Prints one line per client: its name and what the server did (answered with a
status line, closed the connection, or kept it open past the time limit). Exits 0
once every client has been answered or let go; the caller then checks that the
server still serves."""
import os
import random
import socket
import struct
import sys

port, resource = int(sys.argv[1]), sys.argv[2]
rng = random.Random(790)


def attr(tag, name, value):
    name, value = name.encode(), value.encode()
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value


def ipp(op, body, request_id=1):
    return struct.pack(">BBHI", 2, 0, op, request_id) + body


def operation_attrs(uri):
    return (b"\x01" + attr(0x47, "attributes-charset", "utf-8") +
            attr(0x48, "attributes-natural-language", "en") + attr(0x45, "printer-uri", uri))


uri = f"ipp://localhost:{port}{resource}"
print_job_head = ipp(0x0002, operation_attrs(uri) + attr(0x42, "requesting-user-name", "garbage") +
                     attr(0x49, "document-format", "application/pdf") + b"\x03")


def http_post(body, length=None, extra=b""):
    length = len(body) if length is None else length
    return (f"POST {resource} HTTP/1.1\r\nHost: localhost:{port}\r\n"
            f"Content-Type: application/ipp\r\nContent-Length: {length}\r\n").encode() + extra + b"\r\n" + body


clients = {
    "random bytes": bytes(rng.getrandbits(8) for _ in range(4096)),
    "an HTTP line that never ends": b"GET /" + b"A" * 70000,
    "an unknown HTTP method": b"FROB / HTTP/1.1\r\nHost: localhost\r\n\r\n",
    "IPP cut inside its header": http_post(b"\x02\x00\x00"),
    "an attribute longer than the message": http_post(
        ipp(0x000B, b"\x01" + struct.pack(">BH", 0x47, 18) + b"attributes-charset" +
            struct.pack(">H", 60000) + b"utf-8")),
    "a name length past the end": http_post(ipp(0x000B, b"\x01\x47\xff\xff")),
    "attributes without a group": http_post(ipp(0x000B, attr(0x47, "attributes-charset", "utf-8") + b"\x03")),
    "a value tag nobody knows": http_post(
        ipp(0x000B, operation_attrs(uri) + attr(0x7e, "x-unknown", "\x00" * 10) + b"\x03")),
    "a collection never closed": http_post(
        ipp(0x0002, operation_attrs(uri) + b"\x02" + attr(0x34, "media-col", "") +
            attr(0x4a, "", "media-size") + b"\x03")),
    "a Print-Job whose PDF stops half way": http_post(
        print_job_head + b"%PDF-1.4\n1 0 obj\n<<", length=len(print_job_head) + 100000),
    "a Print-Job of random bytes as PDF": http_post(
        print_job_head + bytes(rng.getrandbits(8) for _ in range(20000))),
    "chunked data that lies about its chunks": (
        f"POST {resource} HTTP/1.1\r\nHost: localhost:{port}\r\nContent-Type: application/ipp\r\n"
        "Transfer-Encoding: chunked\r\n\r\nfffffff\r\n").encode() + print_job_head,
}

for name, data in clients.items():
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        except OSError as e:
            print(f"{name}: the server closed the connection while it was sent ({e.strerror})")
            continue
        try:
            reply = s.recv(200)
        except socket.timeout:
            print(f"{name}: no answer within 10 s (let go)")
            continue
        except OSError as e:
            print(f"{name}: connection reset ({e.strerror})")
            continue
        first = reply.split(b"\r\n", 1)[0].decode("latin-1") if reply else "closed without an answer"
        print(f"{name}: {first}")
sys.exit(0)
