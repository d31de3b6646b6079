// SNMP reads of whole tables for a printer's status: GET of named objects and walks
// under a subtree (GETBULK with SNMPv2c, GETNEXT with SNMPv1), each through a session
// of its own, so that any number of threads may read at once. OCTET STRING values are
// kept whole, zero bytes included.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace snmpwalk {

// Where and how to ask.
struct Target {
    std::string agent;  // "host" or "host:port" (udp)
    std::string community = "public";
    int version = 2;       // 1 or 2 (SNMPv2c)
    int timeoutMs = 1000;  // per try
    int retries = 1;       // tries after the first
};

// One object as the agent answered it.
struct Value {
    std::string oid;    // numeric, dotted, with a leading dot: ".1.3.6.1.2.1.25.3.5.1.1.1"
    int type = 0;       // the ASN.1 type: 2 INTEGER, 4 OCTET STRING, 6 OBJECT IDENTIFIER, ...
    long integer = 0;   // INTEGER, Counter32, Gauge32, TimeTicks
    std::string bytes;  // OCTET STRING (whole), or the dotted OBJECT IDENTIFIER
};

enum class Result {
    kOk,
    kNoResponse,  // the agent did not answer within timeout x (retries + 1)
    kError,       // the agent answered with an error status, or the request could not be made
    kUsage,       // a malformed agent or object identifier
};

// GET of `oids` in one request. Objects the agent does not have are left out of *out
// (SNMPv2c noSuchObject / noSuchInstance; with SNMPv1 a noSuchName makes the whole
// request kError).
Result Get(const Target& target, const std::vector<std::string>& oids, std::vector<Value>* out);

// Every object under `root`, in the agent's order, at most `limit` of them (an agent
// that never ends its table, or loops, stops there).
Result Walk(const Target& target, const std::string& root, std::vector<Value>* out,
            std::size_t limit = 4096);

// The index of `oid` under `column` (the sub-identifiers after it, dotted, without a
// leading dot: "1.2"), or "" when `oid` does not lie under `column`.
std::string IndexUnder(const std::string& oid, const std::string& column);

}  // namespace snmpwalk
