#!/usr/bin/env python3
"""A network printer for the tests, inside their private namespace.

  fake_printer.py PORT OUT_PREFIX EVENTS MODE [MAC]

It writes one line per event to EVENTS, in the order they happen: "wol HEX" for each
datagram on UDP port 9, "connect N" when connection N is accepted, "closed N BYTES"
when it ends; the bytes of connection N go to OUT_PREFIX.N. It accepts connections on
127.0.0.1:PORT according to MODE:
  awake         from the start;
  wake-on-lan   only once a magic packet for MAC arrived (a printer asleep until woken);
  after=SECONDS only that many seconds after it started (a printer switched on late);
  off           never.
EVENTS.ready appears once it has bound port 9. It runs until it is killed.
"""
import os
import select
import socket
import sys
import time

port, prefix, events_path, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
mac = bytes.fromhex(sys.argv[5].replace(':', '')) if len(sys.argv) > 5 else None
events = open(events_path, 'a', buffering=1)

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
udp.bind(('0.0.0.0', 9))
open(events_path + '.ready', 'w').close()

start = time.monotonic()
listener = None
conns = {}  # socket -> (number, file)
count = 0


def listen():
    global listener
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(4)


if mode == 'awake':
    listen()
while True:
    if listener is None and mode.startswith('after=') and \
            time.monotonic() - start >= float(mode[6:]):
        listen()
    wanted = [udp] + list(conns) + ([listener] if listener else [])
    ready, _, _ = select.select(wanted, [], [], 0.1)
    for s in ready:
        if s is udp:
            data = udp.recv(2048)
            events.write('wol %s\n' % data.hex())
            if mode == 'wake-on-lan' and listener is None and mac is not None and \
                    data[:6] == b'\xff' * 6 and data[6:12] == mac:
                listen()
        elif s is listener:
            conn, _ = listener.accept()
            count += 1
            conns[conn] = (count, open('%s.%d' % (prefix, count), 'wb'))
            events.write('connect %d\n' % count)
        else:
            number, out = conns[s]
            data = s.recv(65536)
            if data:
                out.write(data)
            else:
                events.write('closed %d %d\n' % (number, out.tell()))
                out.close()
                s.close()
                del conns[s]
