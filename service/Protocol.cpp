/*
 * Turns a named protocol call into one piece of work and one reply string. The delegate gives an
 * accepted connection its exported object, Deliver picks the method by name, and that method
 * replies with TRUE or FALSE, a decimal number or the query's own string. File work is called
 * directly, while network work goes through the ServiceOperations table. Delegate and exported
 * object hold that table by reference, so it must outlive both.
 */
#include "Protocol.h"

#include <new>

#include "FileOps.h"
#include "NetUtil.h"
#include "SnmpQuery.h"

namespace svc {

namespace {

// The pointer belongs to the optional's string, so the decoded fields must stay alive through the
// call that uses it. A present but empty value gives a pointer to an empty string, not null.
const char* orNull(const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; }

const char* trueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

}  // namespace

const ServiceOperations& DeviceOperations() {
    // Built once, on the first call, and valid until the process ends. The entries must follow the
    // member order of ServiceOperations.
    static const ServiceOperations real{
        SendMagicPacket,
        // An echo whose client has gone stops waiting (or sleeping) for nobody.
        [](const char* ip, std::int64_t timeoutMs) {
            netutil::EchoSocket used;
            return netutil::EchoAndReply(ip, timeoutMs, &used, xpc::CallerGone);
        },
        [](const std::string& argument) { return ::pdeSnmpGet_XPC(argument, xpc::CallerGone); },
    };
    return real;
}

void MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::isFilePathWritable_XPC(
    const std::string& argument, const xpc::ReplyFn& reply) {
    // The svc:: is needed: inside the class the bare name means this method.
    reply(trueFalse(svc::isFilePathWritable_XPC(argument)));
}

void MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::writeDictionaryToPlistFile_XPC(
    const std::string& argument, const xpc::ReplyFn& reply) {
    reply(trueFalse(WriteDictionaryToPlistFile(argument)));
}

void MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::sendMagicPacket_XPC(
    const std::string& argument, const xpc::ReplyFn& reply) {
    const MagicPacketFields f = DecodeMagicPacketArgument(argument);
    reply(std::to_string(
        operations_.sendMagicPacket(orNull(f.ip), orNull(f.mac), orNull(f.password))));
}

void MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::sendEchoAndRecvReply_XPC(
    const std::string& argument, const xpc::ReplyFn& reply) {
    // A missing marker leaves a null address and timeout 0, which passes the limit below and
    // reaches the operation. 60000 passes, 60001 is refused, and digits too large for 64 bits
    // saturate and are refused too.
    const EchoFields f = DecodeEchoArgument(argument);
    // Bounded here, since the echo sleeps its whole timeout when it cannot send.
    if (f.timeoutMs > kMaxEchoTimeoutMs) {
        reply(trueFalse(false));
        return;
    }
    reply(trueFalse(operations_.sendEchoAndRecvReply(orNull(f.ip), f.timeoutMs)));
}

void MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::pdeSnmpGet_XPC(
    const std::string& argument, const xpc::ReplyFn& reply) {
    reply(operations_.pdeSnmpGet(argument));
}

void MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::cancelFileWrite_XPC(
    const std::string& argument, const xpc::ReplyFn& reply) {
    reply(trueFalse(CancelFileWrite(argument)));
}

void MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::Deliver(std::string_view method,
                                                                   const std::string& argument,
                                                                   const xpc::ReplyFn& reply) {
    using Method = void (MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50::*)(
        const std::string&, const xpc::ReplyFn&);
    struct Route {
        const char* name;
        Method method;
    };
    using Self = MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50;
    // A new protocol method needs a row here as well as its name in the interface; without the row
    // its calls get no reply.
    static const Route routes[] = {
        {kIsFilePathWritable, &Self::isFilePathWritable_XPC},
        {kWriteDictionaryToPlistFile, &Self::writeDictionaryToPlistFile_XPC},
        {kSendMagicPacket, &Self::sendMagicPacket_XPC},
        {kSendEchoAndRecvReply, &Self::sendEchoAndRecvReply_XPC},
        {kPdeSnmpGet, &Self::pdeSnmpGet_XPC},
        {kCancelFileWrite, &Self::cancelFileWrite_XPC},
    };
    for (const Route& r : routes) {
        if (method == r.name) {
            (this->*r.method)(argument, reply);
            return;
        }
    }
}

bool MacZovXPCServiceDelegateC1F2FF99_B7BB_4FF5_972F_A35297039F50::ShouldAcceptNewConnection(
    xpc::Listener& listener, xpc::Connection& connection) {
    (void)listener;
    connection.SetExportedInterface(&XPC_ProtocolC1F2FF99_B7BB_4FF5_972F_A35297039F50());
    // With nothrow a failed allocation gives a null pointer, and the connection is then resumed
    // without an exported object.
    std::unique_ptr<MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50> object(
        new (std::nothrow) MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50(operations_));
    if (object) connection.SetExportedObject(std::move(object));
    connection.Resume();
    return true;
}

}  // namespace svc
