#!/usr/bin/env python3
"""An snmpd pass script that serves a table file: one object a line, "OID TYPE VALUE"
(TYPE as snmpd's pass protocol names it: integer, string, octet, objectid, ...).

    pass PREFIX /usr/bin/python3 snmp_table_pass.py TABLE

snmpd adds "-g OID" (GET) or "-n OID" (GETNEXT); the answer is the object's OID,
type and value on three lines, nothing for an object not in the table."""
import sys


def key(oid):
    return tuple(int(x) for x in oid.strip('.').split('.'))


rows = []
for line in open(sys.argv[1]):
    parts = line.split(None, 2)
    if len(parts) == 3:
        rows.append((key(parts[0]), parts[0], parts[1], parts[2].strip()))
rows.sort()
if len(sys.argv) < 4:
    sys.exit(0)
op, asked = sys.argv[2], key(sys.argv[3])
for k, name, kind, value in rows:
    if (op == '-g' and k == asked) or (op == '-n' and k > asked):
        print(name)
        print(kind)
        print(value)
        break
