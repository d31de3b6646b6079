#include "HelperRequest.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "ServiceContract.h"
#include "xpc/Client.h"
#include "xpc/Frame.h"

namespace helper {

namespace {

enum class Kind {
    kIsFilePathWritable,
    kWriteDictionary,
    kSendMagicPacket,
    kSendEcho,
    kPdeSnmpGet,
    kCancelFileWrite
};

struct Row {
    const char* command;
    const char* method;
    int values;  // the fixed values after the command name
    Kind kind;
};

// In the order in which argv[1] is compared with them.
constexpr Row kRows[] = {
    {"IsFilePathWritable_XPC", svc::kIsFilePathWritable, 1, Kind::kIsFilePathWritable},
    {"WriteDictionaryToPlistFile_XPC", svc::kWriteDictionaryToPlistFile, 2, Kind::kWriteDictionary},
    {"SendMagicPacket_XPC", svc::kSendMagicPacket, 4, Kind::kSendMagicPacket},
    {"SendEchoAndRecvReply_XPC", svc::kSendEchoAndRecvReply, 2, Kind::kSendEcho},
    {"PdeSnmpGet_XPC", svc::kPdeSnmpGet, 6, Kind::kPdeSnmpGet},
    {"CancelFileWrite_XPC", svc::kCancelFileWrite, 1, Kind::kCancelFileWrite},
};

// The echo's own timeout as the service reads it from the argument; one beyond the
// service's bound is answered at once.
std::chrono::milliseconds echoWait(std::string_view argument) {
    std::int64_t t = svc::DecodeEchoArgument(argument).timeoutMs;
    if (t < 0) t = 0;
    if (t > svc::kMaxEchoTimeoutMs) t = svc::kMaxEchoTimeoutMs;
    return kBaseWait + std::chrono::milliseconds(t);
}

// The process-wide flags of the call: g_X is set before the call and only read
// afterwards; g_LoopFlag is set by the reply handler under gMutex, and gAbandoned by
// the main thread when it stops waiting, so that a late reply prints nothing.
int g_LoopFlag = 0;
int g_X = 0;
bool gAbandoned = false;
std::mutex gMutex;
std::condition_variable gDone;

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report it: the helper never writes to standard error
        }
        done += static_cast<std::size_t>(w);
    }
}

// ZovServiceXPC beside our own executable, or empty when that cannot be told.
std::string serviceBesideUs() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash + 1);
    return path + "ZovServiceXPC";
}

}  // namespace

std::optional<Request> BuildRequest(int argc, const char* const* argv) {
    if (argc < 2 || !argv[1]) return std::nullopt;
    const std::string_view name = argv[1];
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (name == r.command) {
            row = &r;
            break;
        }
    if (!row || argc - 2 < row->values) return std::nullopt;

    Request req;
    req.commandName = row->command;
    req.protocolMethod = row->method;
    std::string& a = req.argument;
    switch (row->kind) {
        case Kind::kIsFilePathWritable:
            a = argv[2];
            break;
        case Kind::kWriteDictionary:
            a = svc::EncodeWriteDictionaryArgument(argv[2], argv[3]);
            break;
        case Kind::kSendMagicPacket:
            a = svc::EncodeMagicPacketArgument(argv[2], argv[3], argv[4]);
            req.printLine = std::string_view(argv[5]) != "OFF";
            break;
        case Kind::kSendEcho:
            a = svc::EncodeEchoArgument(argv[2], argv[3]);
            req.wait = echoWait(a);
            break;
        case Kind::kPdeSnmpGet: {
            const svc::SnmpGetValues values{argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]};
            const std::vector<std::string_view> words(argv + 8, argv + argc);
            a = svc::EncodeSnmpGetArgument(values, words);
            req.wait = kBaseWait + kSnmpWait;
            break;
        }
        case Kind::kCancelFileWrite:
            a = svc::EncodeCancelFileArgument(argv[2]);
            break;
    }
    if (a.size() > xpc::kMaxPayloadBytes) return std::nullopt;
    return req;
}

std::string OutputLine(std::string_view commandName, std::string_view reply) {
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    line.reserve(commandName.size() + reply.size() + 2);
    line.append(commandName).push_back('=');
    for (const char c : reply) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            line += "\\x";
            line.push_back(kHex[b >> 4]);
            line.push_back(kHex[b & 0xF]);
        } else if (b == '\\') {
            line += "\\\\";
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    return line;
}

int Run(int argc, const char* const* argv) {
    const auto started = xpc::Clock::now();
    // Our standard output may be a pipe that its reader closes: that must not kill us.
    ::signal(SIGPIPE, SIG_IGN);

    std::optional<Request> req = BuildRequest(argc, argv);
    if (!req) return 0;
    const auto deadline = started + req->wait;

    std::unique_ptr<xpc::ClientConnection> connection =
        xpc::ClientConnection::Open(svc::kServiceName, serviceBesideUs(), deadline);
    if (!connection) return 0;
    connection->SetRemoteInterface(&svc::XPC_ProtocolC1F2FF99_B7BB_4FF5_972F_A35297039F50());

    g_X = req->printLine ? 1 : 0;
    const std::string_view commandName = req->commandName;
    const bool sent =
        connection->Call(req->protocolMethod, req->argument, [commandName](std::string_view reply) {
            std::lock_guard<std::mutex> lock(gMutex);
            if (gAbandoned) return;
            if (g_X) writeAll(STDOUT_FILENO, OutputLine(commandName, reply));
            g_LoopFlag = 1;
            gDone.notify_all();
        });
    if (sent) {
        std::unique_lock<std::mutex> lock(gMutex);
        if (!gDone.wait_until(lock, deadline, [] { return g_LoopFlag != 0; })) gAbandoned = true;
    }
    connection.reset();
    return 0;
}

}  // namespace helper
