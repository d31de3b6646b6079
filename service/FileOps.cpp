#include "FileOps.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "ServiceContract.h"
#include "xpc/UniqueFd.h"

namespace svc {

namespace {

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

// Whether the link `link`, found in `directory`, may be followed under the kernel's
// rule for shared directories (fs.protected_symlinks): in a sticky directory that
// everyone may write, such as /tmp, only a link of our own or of the directory's
// owner. Anyone can plant a link there, and following it would let its owner turn
// our write onto a file that only we may write. The links are followed here, where
// the kernel never sees them, so the rule holds whatever that setting says.
bool mayFollow(const struct stat& link, const std::string& directory) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0) return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return dir.st_uid == link.st_uid;
}

// The path of the file that `path` (absolute) names once every symbolic link at its
// end is followed, so that the write replaces that file and leaves the links as they
// are. Links among the directories need no following: the directory is the same.
// A path that does not exist (yet) is its own end; empty after too many links, and
// at a link that mayFollow refuses.
std::optional<std::string> followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) return path;
        const std::size_t slash = path.rfind('/');
        if (!mayFollow(st, slash == 0 ? "/" : path.substr(0, slash))) return std::nullopt;
        char text[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text - 1) return std::nullopt;
        const std::string link(text, static_cast<std::size_t>(n));
        if (link[0] == '/') {
            path = link;
        } else {
            path.resize(path.rfind('/') + 1);
            path += link;
        }
    }
    return std::nullopt;
}

// Whether the service may write the existing file, as an open for writing would
// decide (opening it would be the one thing to avoid for what is not a plain file).
bool writableByUs(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool writeWhole(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;  // EFBIG past a file-size limit, ENOSPC, EIO, ...
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Makes a completed rename last through a crash; a failure changes nothing now.
void syncDirectory(const std::string& directory) {
    xpc::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
}

// A new file beside the target, under a name of its own, removed again unless it
// has been renamed over the target.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // Created exclusively with mode 0666 reduced by the process's mask, which is the
    // mode of a new property-list file.
    bool create(const std::string& directory, const std::string& targetName) {
        const std::string stem = (directory == "/" ? "" : directory) + "/." +
                                 targetName.substr(0, kTemporaryStemBytes) + ".";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = stem + uniqueSuffix();
            fd_.reset(::open(candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                             0666));
            if (fd_) {
                path_ = std::move(candidate);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    int fd() const { return fd_.get(); }

    // Closes the file (a failed close is a failed write) and renames it over `target`.
    bool renameTo(const std::string& target) {
        if (::close(fd_.release()) != 0) return false;
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    // Room for the dot, the suffix and the name's limit of 255 bytes.
    static constexpr std::size_t kTemporaryStemBytes = 200;

    static std::string uniqueSuffix() {
        static std::atomic<unsigned long> counter{0};
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) !=
            static_cast<ssize_t>(sizeof random)) {
            const unsigned long n = counter.fetch_add(1) ^ static_cast<unsigned long>(::getpid());
            std::memcpy(random, &n, std::min(sizeof n, sizeof random));
        }
        static const char kDigits[] =
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string suffix;
        for (unsigned char b : random) suffix.push_back(kDigits[b % 62]);
        return suffix;
    }

    xpc::UniqueFd fd_;
    std::string path_;
};

}  // namespace

void SetLogSink(LogSink sink) { gLogSink.store(sink ? sink : syslogSink); }

bool isFilePathWritable_XPC(std::string_view path) {
    if (path.size() > kMaxProbePathBytes || hasZeroByte(path)) return false;
    const std::string p(path);

    struct stat st {};
    const bool existed = ::stat(p.c_str(), &st) == 0;

    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    xpc::UniqueFd fd;
    bool created = false;
    if (!existed) {
        // Exclusive, so that the file removed below is the one made here and never
        // one that appeared meanwhile, or the target of a dangling link.
        fd.reset(::open(p.c_str(), flags | O_CREAT | O_EXCL, 0664));
        if (fd) {
            created = true;
            (void)::fchmod(fd.get(), 0664);  // its mode whatever the process's mask
        } else if (errno == EEXIST) {
            fd.reset(::open(p.c_str(), flags));
        }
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
    const WriteDictionaryFields fields = DecodeWriteDictionaryArgument(argument);
    if (!fields.url) return false;
    const std::string_view content = fields.content;
    const std::optional<std::string> path = FilePathFromURL(*fields.url);
    if (!path) return false;
    const std::optional<std::string> target = followLinks(*path);
    if (!target) return false;
    const std::size_t slash = target->rfind('/');
    const std::string directory = slash == 0 ? "/" : target->substr(0, slash);
    const std::string name = target->substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;

    // What is there now: nothing, or a plain file the service may write. Anything
    // else (a directory, a FIFO, a device) is refused before a byte is written; it is
    // only looked at, never opened, so a FIFO cannot hold the call. Looked at without
    // following, too: a link here now has appeared since its links were judged.
    struct stat old {};
    bool replacing = false;
    if (::lstat(target->c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode) || !writableByUs(*target)) return false;
        replacing = true;
    } else if (errno != ENOENT) {
        return false;
    }

    TemporaryFile temporary;
    if (!temporary.create(directory, name)) return false;
    if (replacing) {
        // The owner first: a change of owner clears the set-id bits of the mode.
        // Only root may give a file away: for anyone else the file stays theirs.
        if (::fchown(temporary.fd(), old.st_uid, old.st_gid) != 0) {
        }
        if (::fchmod(temporary.fd(), old.st_mode & 07777) != 0) return false;
    }
    if (!writeWhole(temporary.fd(), content) || ::fsync(temporary.fd()) != 0) return false;
    if (!temporary.renameTo(*target)) return false;
    syncDirectory(directory);
    return true;
}

bool CancelFileWrite(std::string_view argument) {
    const LogSink log = gLogSink.load();
    const std::string whole(argument);
    log(LOG_ERR, "helper - cancelFileWrite - argString = %s\n", whole.c_str());

    const std::optional<std::string_view> name = DecodeCancelFileArgument(argument);
    const std::string nameText(name.value_or(""));
    log(LOG_ERR, "helper - cancelFileWrite - argcStr = %s\n", name ? nameText.c_str() : "(null)");

    if (!name || hasZeroByte(*name)) return false;
    // Non-blocking, and only a plain file: a FIFO whose pipe is full (planted by
    // anyone) would otherwise hold this connection for ever.
    xpc::UniqueFd fd(
        ::open(nameText.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const unsigned char cancelByte = 0x01;
    ssize_t w = ::write(fd.get(), &cancelByte, 1);
    if (w < 0) w = ::write(fd.get(), &cancelByte, 1);
    fd.reset();
    return w == 1;
}

}  // namespace svc
