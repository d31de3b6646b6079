// Protocol logic of the service: the listener delegate, the exported object and the
// decoding of the argument strings. Nothing here knows the transport beyond the
// delegate and exported-object interfaces, so the logic runs and is tested without
// a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ServiceContract.h"
#include "xpc/Listener.h"

namespace svc {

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
