#include "FileOps.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ServiceFields.h"
#include "xpc/UniqueFd.h"

namespace svc {

namespace {

constexpr char kAddURLMarker[] = ":AddURL:END";
constexpr char kCancelFileNameMarker[] = ":CancelFileName:";

// The longest path the probe takes: its 256-byte buffer with the terminator.
constexpr std::size_t kMaxProbePathBytes = 255;

void syslogSink(int priority, const char* format, const char* value) {
    syslog(priority, format, value);  // NOLINT: the formats are the fixed ones below
}

std::atomic<LogSink> gLogSink{syslogSink};

bool hasZeroByte(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Owns the members of a parsed URI.
struct ParsedUri {
    UriUriA uri{};
    bool parsed = false;
    ~ParsedUri() {
        if (parsed) uriFreeUriMembersA(&uri);
    }
};

std::string_view rangeText(const UriTextRangeA& r) {
    if (!r.first || !r.afterLast) return {};
    return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

bool present(const UriTextRangeA& r) { return r.first != nullptr; }

bool equalsNoCase(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

void SetLogSink(LogSink sink) { gLogSink.store(sink ? sink : syslogSink); }

bool isFilePathWritable_XPC(std::string_view path) {
    if (path.size() > kMaxProbePathBytes || hasZeroByte(path)) return false;
    const std::string p(path);

    struct stat st {};
    const bool existed = ::stat(p.c_str(), &st) == 0;
    ::umask(002);

    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    xpc::UniqueFd fd;
    bool created = false;
    if (!existed) {
        // Exclusive, so that the file removed below is the one made here and never
        // one that appeared meanwhile, or the target of a dangling link.
        fd.reset(::open(p.c_str(), flags | O_CREAT | O_EXCL, 0664));
        if (fd)
            created = true;
        else if (errno == EEXIST)
            fd.reset(::open(p.c_str(), flags));
    } else {
        fd.reset(::open(p.c_str(), flags));
    }
    if (!fd) return false;
    fd.reset();
    if (created) ::unlink(p.c_str());
    return true;
}

std::optional<std::string> FilePathFromURL(std::string_view url) {
    if (hasZeroByte(url)) return std::nullopt;
    const std::string text(url);
    ParsedUri parsed;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&parsed.uri, text.c_str(), &errorPos) != URI_SUCCESS)
        return std::nullopt;
    parsed.parsed = true;
    const UriUriA& u = parsed.uri;

    if (!equalsNoCase(rangeText(u.scheme), "file")) return std::nullopt;
    if (present(u.userInfo) || present(u.portText)) return std::nullopt;
    if (present(u.hostText)) {
        const std::string_view host = rangeText(u.hostText);
        if (!host.empty() && !equalsNoCase(host, "localhost")) return std::nullopt;
    } else if (!u.absolutePath) {
        return std::nullopt;  // "file:relative"
    }

    std::string path;
    for (const UriPathSegmentA* seg = u.pathHead; seg; seg = seg->next) {
        std::string piece(rangeText(seg->text));
        piece.push_back('\0');
        const char* end = uriUnescapeInPlaceExA(piece.data(), URI_FALSE, URI_BR_DONT_TOUCH);
        const std::string_view decoded(piece.data(), static_cast<std::size_t>(end - piece.data()));
        if (hasZeroByte(decoded)) return std::nullopt;  // %00 would cut the path short
        path.push_back('/');
        path.append(decoded);
    }
    if (path.empty()) path = "/";
    return path;
}

bool WriteDictionaryToPlistFile(std::string_view argument) {
    const std::optional<std::string_view> url = LocateField(argument, "", kAddURLMarker);
    if (!url) return false;
    const std::string_view content = TextAfter(argument, kAddURLMarker).value_or("");
    const std::optional<std::string> path = FilePathFromURL(*url);
    if (!path) return false;

    // Non-blocking open and a type check first: a FIFO (or a device) at the path
    // would otherwise hold this connection until someone reads it.
    xpc::UniqueFd fd(
        ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    if (::ftruncate(fd.get(), 0) != 0) return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t w = ::write(fd.get(), content.data() + done, content.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return ::close(fd.release()) == 0;
}

bool CancelFileWrite(std::string_view argument) {
    const LogSink log = gLogSink.load();
    const std::string whole(argument);
    log(LOG_ERR, "helper - cancelFileWrite - argString = %s\n", whole.c_str());

    const std::optional<std::string_view> name = LocateField(argument, "", kCancelFileNameMarker);
    const std::string nameText(name.value_or(""));
    log(LOG_ERR, "helper - cancelFileWrite - argcStr = %s\n", name ? nameText.c_str() : "(null)");

    ::umask(002);
    if (!name || hasZeroByte(*name)) return false;
    xpc::UniqueFd fd(::open(nameText.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    const unsigned char cancelByte = 0x01;
    ssize_t w = ::write(fd.get(), &cancelByte, 1);
    if (w < 0) w = ::write(fd.get(), &cancelByte, 1);
    fd.reset();
    return w == 1;
}

}  // namespace svc
