/*
 * Reads SNMP objects with net-snmp, either a named set in one request or a whole subtree step by
 * step. Get and Walk both turn dotted text into sub-identifiers, open a session that lasts for the
 * call, pass each request through exchange and convert the answer's variables with valueOf. The
 * only state shared between calls is the library's one-time set-up, which has to come before the
 * first parse or open, so both of those trigger it themselves.
 */
#include "SnmpWalk.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <memory>
#include <mutex>

namespace snmpwalk {

namespace {

// The library's own set-up, once for the process; every request then runs in a
// session of its own.
void initOnce() {
    static std::once_flag once;
    // Threads arriving together wait here until the first has finished, so none uses a
    // half-initialised library.
    std::call_once(once, [] {
        // Every object identifier here is numeric; the agents are named per target.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
        init_snmp("obrenta-snmpwalk");
    });
}

struct SessionCloser {
    void operator()(void* s) const { snmp_sess_close(s); }
};
using Session = std::unique_ptr<void, SessionCloser>;

struct PduFree {
    void operator()(netsnmp_pdu* p) const { snmp_free_pdu(p); }
};
using Pdu = std::unique_ptr<netsnmp_pdu, PduFree>;

// An empty Session stands for every failure here, a bad target as well as a refused open, and both
// callers report it as kUsage.
Session open(const Target& target) {
    initOnce();
    if (target.agent.empty() || (target.version != 1 && target.version != 2)) return Session();
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = target.version == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    // snmp_sess_open copies the peer name and the community.
    session.peername = const_cast<char*>(target.agent.c_str());
    session.community = reinterpret_cast<u_char*>(const_cast<char*>(target.community.c_str()));
    session.community_len = target.community.size();
    // The library counts in microseconds: the default 1000 ms becomes 1000000.
    session.timeout = static_cast<long>(target.timeoutMs) * 1000;
    session.retries = target.retries;
    return Session(snmp_sess_open(&session));
}

std::string dotted(const oid* name, std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
        s += '.';
        s += std::to_string(name[i]);
    }
    return s;
}

// On entry *length must give the capacity of `name`, which therefore needs room for MAX_OID_LEN
// elements; on success it holds the number used.
bool parse(const std::string& text, oid* name, std::size_t* length) {
    // The library reads no object identifier before it is set up, and a walk parses
    // its root before it opens a session.
    initOnce();
    *length = MAX_OID_LEN;
    return !text.empty() && read_objid(text.c_str(), name, length) != 0;
}

// SNMPv2c marks a missing object inside an otherwise successful answer through the variable's
// type, so the error status alone does not reveal it.
bool isException(const netsnmp_variable_list* v) {
    return v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE ||
           v->type == SNMP_ENDOFMIBVIEW;
}

// Types outside the cases, such as Counter64, keep their type code but leave integer 0 and bytes
// empty.
Value valueOf(const netsnmp_variable_list* v) {
    Value value;
    value.oid = dotted(v->name, v->name_length);
    value.type = v->type;
    switch (v->type) {
        case ASN_INTEGER:
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
            if (v->val.integer != nullptr) value.integer = *v->val.integer;
            break;
        case ASN_OCTET_STR:
        case ASN_IPADDRESS:
        case ASN_OPAQUE:
            if (v->val.string != nullptr)
                value.bytes.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
            break;
        case ASN_OBJECT_ID:
            // val_len counts bytes, not sub-identifiers: with 8-byte elements, 80 bytes are 10 of
            // them.
            if (v->val.objid != nullptr)
                value.bytes = dotted(v->val.objid, v->val_len / sizeof(oid));
            break;
        default:
            break;
    }
    return value;
}

// Sends `request` and waits for its answer.
Result exchange(void* session, netsnmp_pdu* request, Pdu* response) {
    netsnmp_pdu* answer = nullptr;
    const int status = snmp_sess_synch_response(session, request, &answer);
    // Handed over before the status checks, so the answer is freed on every path and Walk can
    // still read errstat after kError.
    response->reset(answer);
    if (status == STAT_TIMEOUT) return Result::kNoResponse;
    if (status != STAT_SUCCESS || answer == nullptr) return Result::kError;
    if (answer->errstat != SNMP_ERR_NOERROR) return Result::kError;
    return Result::kOk;
}

}  // namespace

Result Get(const Target& target, const std::vector<std::string>& oids, std::vector<Value>* out) {
    out->clear();
    Session session = open(target);
    if (!session) return Result::kUsage;
    Pdu request(snmp_pdu_create(SNMP_MSG_GET));
    if (!request) return Result::kError;
    for (const std::string& text : oids) {
        oid name[MAX_OID_LEN];
        std::size_t length = 0;
        // One malformed identifier abandons the whole request before anything is sent.
        if (!parse(text, name, &length)) return Result::kUsage;
        snmp_add_null_var(request.get(), name, length);
    }
    Pdu response;
    // The library frees the request whether or not sending succeeds, hence release(): keeping
    // ownership would free it twice.
    const Result r = exchange(session.get(), request.release(), &response);
    if (r != Result::kOk) return r;
    for (const netsnmp_variable_list* v = response->variables; v != nullptr; v = v->next_variable)
        if (!isException(v)) out->push_back(valueOf(v));
    return Result::kOk;
}

Result Walk(const Target& target, const std::string& root, std::vector<Value>* out,
            std::size_t limit) {
    out->clear();
    oid rootName[MAX_OID_LEN];
    std::size_t rootLength = 0;
    if (!parse(root, rootName, &rootLength)) return Result::kUsage;
    Session session = open(target);
    if (!session) return Result::kUsage;

    // `next` holds the last object received, starting with the root itself; each request asks for
    // what follows it.
    oid next[MAX_OID_LEN];
    std::size_t nextLength = rootLength;
    std::copy(rootName, rootName + rootLength, next);
    const bool bulk = target.version == 2;
    for (;;) {
        Pdu request(snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT));
        if (!request) return Result::kError;
        // With 16 objects to a full answer, the default limit of 4096 takes 256 round trips,
        // against 4096 with GETNEXT.
        if (bulk) {
            request->non_repeaters = 0;
            request->max_repetitions = 16;
        }
        snmp_add_null_var(request.get(), next, nextLength);
        Pdu response;
        const Result r = exchange(session.get(), request.release(), &response);
        // SNMPv1 ends a walk at the end of the agent's view with noSuchName.
        if (r == Result::kError && !bulk && response && response->errstat == SNMP_ERR_NOSUCHNAME)
            return Result::kOk;
        // Objects gathered before a failure stay in *out.
        if (r != Result::kOk) return r;
        bool any = false;
        for (const netsnmp_variable_list* v = response->variables; v != nullptr;
             v = v->next_variable) {
            // Only the first rootLength sub-identifiers are compared, and the length test keeps
            // that comparison inside the name.
            if (isException(v) || v->name_length < rootLength ||
                snmp_oid_compare(rootName, rootLength, v->name, rootLength) != 0)
                return Result::kOk;  // past the subtree
            // An agent that answers with an object not after the one asked for loops.
            if (snmp_oid_compare(v->name, v->name_length, next, nextLength) <= 0)
                return Result::kOk;
            out->push_back(valueOf(v));
            if (out->size() >= limit) return Result::kOk;
            std::copy(v->name, v->name + v->name_length, next);
            nextLength = v->name_length;
            any = true;
        }
        // An answer without variables would leave `next` unchanged and repeat the same request
        // forever.
        if (!any) return Result::kOk;
    }
}

std::string IndexUnder(const std::string& oid, const std::string& column) {
    // The dot test stops a partial number from matching: under ".1.3.6", ".1.3.6.1.2" gives "1.2"
    // but ".1.3.61.2" gives "".
    if (oid.size() <= column.size() + 1 || oid.compare(0, column.size(), column) != 0 ||
        oid[column.size()] != '.')
        return std::string();
    return oid.substr(column.size() + 1);
}

}  // namespace snmpwalk
