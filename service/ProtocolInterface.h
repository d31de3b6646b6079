// The service's name and its one protocol, shared by the service and its clients.
#pragma once

#include "xpc/Interface.h"

namespace svc {

inline constexpr const char kServiceName[] = "obrenta.790";

inline constexpr const char kIsFilePathWritable[] = "isFilePathWritable_XPC";
inline constexpr const char kWriteDictionaryToPlistFile[] = "writeDictionaryToPlistFile_XPC";
inline constexpr const char kSendMagicPacket[] = "sendMagicPacket_XPC";
inline constexpr const char kSendEchoAndRecvReply[] = "sendEchoAndRecvReply_XPC";
inline constexpr const char kPdeSnmpGet[] = "pdeSnmpGet_XPC";
inline constexpr const char kCancelFileWrite[] = "cancelFileWrite_XPC";

// Interface description of the protocol: its six methods, in their order. Every
// method takes one argument string and answers one reply string.
inline const xpc::Interface& XPC_ProtocolC1F2FF99_B7BB_4FF5_972F_A35297039F50() {
    static const xpc::Interface protocol("XPC_ProtocolC1F2FF99_B7BB_4FF5_972F_A35297039F50",
                                         {kIsFilePathWritable, kWriteDictionaryToPlistFile,
                                          kSendMagicPacket, kSendEchoAndRecvReply, kPdeSnmpGet,
                                          kCancelFileWrite});
    return protocol;
}

}  // namespace svc
