// Protocol logic of the service: the listener delegate, the exported object and the
// decoding of the argument strings. Nothing here knows the transport beyond the
// delegate and exported-object interfaces, so the logic runs and is tested without
// a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ProtocolInterface.h"
#include "xpc/Listener.h"

namespace svc {

// ip ":ARGipAddressStr:" mac ":ARGmacAddressStr:" password ":ARGpasswordStr:".
// A field is absent when its marker (or the one before it) is missing or when its
// value is exactly "NULL".
struct MagicPacketFields {
    std::optional<std::string> ip;
    std::optional<std::string> mac;
    std::optional<std::string> password;
};
MagicPacketFields DecodeMagicPacketArgument(std::string_view argument);

// ip ":sIpAddr:END" timeout. Without the marker ip is absent and timeout is 0.
// A timeout above kMaxEchoTimeoutMs is out of range: the method answers "FALSE" at
// once and sends nothing, as for a missing address. (A negative one counts as 0.)
inline constexpr std::int64_t kMaxEchoTimeoutMs = 60000;
struct EchoFields {
    std::optional<std::string> ip;
    std::int64_t timeoutMs = 0;
};
EchoFields DecodeEchoArgument(std::string_view argument);

// The network work behind three methods. DeviceOperations() gives the real ones;
// tests of the protocol logic put their own in its place.
struct ServiceOperations {
    int (*sendMagicPacket)(const char* ip, const char* mac, const char* password);
    bool (*sendEchoAndRecvReply)(const char* ip, std::int64_t timeoutMs);
    std::string (*pdeSnmpGet)(const std::string& argument);  // the whole reply string
};
const ServiceOperations& DeviceOperations();

// The exported object: one per connection, without state of its own. Each method
// runs its work on the calling thread and replies exactly once before it returns.
class MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50 : public xpc::ExportedObject {
public:
    explicit MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50(
        const ServiceOperations& operations = DeviceOperations())
        : operations_(operations) {}

    void isFilePathWritable_XPC(const std::string& argument, const xpc::ReplyFn& reply);
    void writeDictionaryToPlistFile_XPC(const std::string& argument, const xpc::ReplyFn& reply);
    void sendMagicPacket_XPC(const std::string& argument, const xpc::ReplyFn& reply);
    void sendEchoAndRecvReply_XPC(const std::string& argument, const xpc::ReplyFn& reply);
    void pdeSnmpGet_XPC(const std::string& argument, const xpc::ReplyFn& reply);
    void cancelFileWrite_XPC(const std::string& argument, const xpc::ReplyFn& reply);

    // Routes a call to the method of that name; a name outside the protocol gets no
    // reply (the transport then closes the connection).
    void Deliver(std::string_view method, const std::string& argument,
                 const xpc::ReplyFn& reply) override;

private:
    const ServiceOperations& operations_;
};

// Accepts every connection: exported interface, a new exported object, resume.
class MacZovXPCServiceDelegateC1F2FF99_B7BB_4FF5_972F_A35297039F50 : public xpc::ListenerDelegate {
public:
    explicit MacZovXPCServiceDelegateC1F2FF99_B7BB_4FF5_972F_A35297039F50(
        const ServiceOperations& operations = DeviceOperations())
        : operations_(operations) {}

    bool ShouldAcceptNewConnection(xpc::Listener& listener, xpc::Connection& connection) override;

private:
    const ServiceOperations& operations_;
};

}  // namespace svc
