#include "SpoolUtil.h"

#include "Filter_Debug.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr const char kSpoolA[] = "/private/var/spool/cups/tmp/pstoMacZov2SpoolA.tmp.";
constexpr const char kSpoolB[] = "/private/var/spool/cups/tmp/pstoMacZov2SpoolB.tmp.";

// The names of every running job's spool files, for the stop-signal handler: a
// fixed table, so that the handler reads it without locks or allocation. A slot is
// free, being changed, or holds a name.
constexpr int kRegistrySlots = 64;
constexpr std::size_t kRegistryPath = 1024;
enum SlotState : int { kSlotFree = 0, kSlotBusy = 1, kSlotNamed = 2 };
struct RegistrySlot {
    std::atomic<int> state{kSlotFree};
    char path[kRegistryPath];
};
RegistrySlot gRegistry[kRegistrySlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

// A slot holding `path`, or -1 when the name is too long or every slot is taken.
int registerPath(const std::string& path) {
    if (path.size() >= kRegistryPath) return -1;
    for (int i = 0; i < kRegistrySlots; ++i) {
        int expected = kSlotFree;
        if (!gRegistry[i].state.compare_exchange_strong(expected, kSlotBusy)) continue;
        std::memcpy(gRegistry[i].path, path.c_str(), path.size() + 1);
        gRegistry[i].state.store(kSlotNamed);
        return i;
    }
    return -1;
}

void releaseSlot(int* slot) {
    if (*slot < 0) return;
    gRegistry[*slot].state.store(kSlotBusy);
    gRegistry[*slot].path[0] = '\0';
    gRegistry[*slot].state.store(kSlotFree);
    *slot = -1;
}

// Spool file A is written through stdio in large blocks; the file holds every byte
// once finishWriting has flushed it.
constexpr std::size_t kSpoolBufferSize = 32 * 1024;

// Random characters after the process id: anyone who may write the spool directory
// could plant the names of coming process ids and block every job, so the names
// must not be guessable. Six of them, as mkstemp takes.
constexpr std::size_t kSuffixLength = 6;
// Attempts at a fresh name before spool file A counts as impossible to create; a name
// already taken is a chance of one in 62^6, unless someone planted it.
constexpr int kCreateAttempts = 8;

// The fixed part under `root`, the process id, "." and a random suffix; empty when
// no random bytes could be had.
std::string makeName(const std::string& root, const char* fixedPart) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::string();
        got += static_cast<std::size_t>(r);
    }
    std::string name = root + fixedPart;
    name += std::to_string(static_cast<int>(getpid()));
    name += '.';
    for (unsigned char b : bytes) name += kAlphabet[b % (sizeof kAlphabet - 1)];
    return name;
}

}  // namespace

namespace {

// Offset of the first CR or LF in p[0, n), or n.
inline std::size_t findLineEnd(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == '\n' || p[i] == '\r') return i;
    return n;
}

#ifdef __GLIBC__
// Moves bytes that stdio already holds, up to (not including) the first CR or LF, in
// blocks instead of one getc at a time. Advancing the read pointer within the
// buffer is exactly what getc_unlocked does byte by byte, so the stream's position,
// ungetc and ftell stay as they would be. Returns the number of bytes stored.
std::size_t takeBuffered(char* dst, std::size_t room, FILE* fp) {
    std::size_t stored = 0;
    while (stored < room && fp->_IO_read_ptr < fp->_IO_read_end) {
        char* p = fp->_IO_read_ptr;
        std::size_t want = static_cast<std::size_t>(fp->_IO_read_end - p);
        if (want > room - stored) want = room - stored;
        std::size_t k = findLineEnd(p, want);
        std::memcpy(dst + stored, p, k);
        stored += k;
        fp->_IO_read_ptr += k;
        if (k < want) break;  // a line end is next
    }
    return stored;
}
#else
std::size_t takeBuffered(char*, std::size_t, FILE*) { return 0; }
#endif

}  // namespace

char* psgets(char* buf, std::size_t* length, FILE* fp) {
    std::size_t cap = *length;
    if (cap <= 1) {
        // Not even one byte and its terminating zero fit.
        *length = 0;
        return nullptr;
    }
    const std::size_t limit = cap - 1;
    std::size_t n = 0;
    bool sawEof = false;
    for (;;) {
        n += takeBuffered(buf + n, limit - n, fp);
        if (n == limit) break;
        int c = getc_unlocked(fp);
        if (c == EOF) {
            sawEof = true;
            break;
        }
        if (c == '\n') {
            buf[n++] = '\n';
            break;
        }
        if (c == '\r') {
            int next = getc_unlocked(fp);
            buf[n++] = '\r';
            if (next == '\n') {
                if (n < limit)
                    buf[n++] = '\n';
                else
                    ungetc(next, fp);
            } else if (next != EOF) {
                ungetc(next, fp);
            }
            break;
        }
        buf[n++] = static_cast<char>(c);
        if (n == limit) break;
    }
    buf[n] = '\0';
    *length = n;
    if (sawEof && n == 0) return nullptr;
    return buf;
}

const char* pcBufferedInput(FILE* fp, std::size_t* avail) {
#ifdef __GLIBC__
    if (fp->_IO_read_ptr < fp->_IO_read_end) {
        *avail = static_cast<std::size_t>(fp->_IO_read_end - fp->_IO_read_ptr);
        return fp->_IO_read_ptr;
    }
#else
    (void)fp;
#endif
    *avail = 0;
    return nullptr;
}

void vSkipBufferedInput(FILE* fp, std::size_t n) {
#ifdef __GLIBC__
    fp->_IO_read_ptr += n;
#else
    (void)fp;
    (void)n;
#endif
}

StopSignalsHeld::StopSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void vRemoveRegisteredSpoolFiles() {
    for (RegistrySlot& slot : gRegistry)
        if (slot.state.load() == kSlotNamed) unlink(slot.path);
}

JobSpool::JobSpool(std::string root) : root_(std::move(root)) {}

JobSpool::~JobSpool() {
    if (writer_ != nullptr) std::fclose(writer_);
    removeFiles();
}

void JobSpool::removeFiles() {
    StopSignalsHeld held;
    for (std::string* name : {&a_, &b_})
        if (!name->empty()) unlink(name->c_str());
    releaseSlot(&slotA_);
    releaseSlot(&slotB_);
    a_.clear();
    b_.clear();
}

bool JobSpool::create() {
    if (writer_ != nullptr) return false;
    int fd = -1;
    // O_EXCL and O_NOFOLLOW: whatever is already at a name (a planted file or link)
    // is never used; the next attempt draws fresh names.
    for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
        removeFiles();
        std::string a = makeName(root_, kSpoolA), b = makeName(root_, kSpoolB);
        if (a.empty() || b.empty()) break;
        {
            StopSignalsHeld held;
            a_ = std::move(a);
            b_ = std::move(b);
            slotA_ = registerPath(a_);
            slotB_ = registerPath(b_);
        }
        if (slotA_ < 0 || slotB_ < 0) break;
        fd = open(a_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd < 0 && errno != EEXIST) break;
        if (fd < 0) a_.clear();  // someone else's file: never removed
    }
    if (fd >= 0) writer_ = fdopen(fd, "wb");
    if (writer_ == nullptr) {
        if (fd >= 0) close(fd);
        // Only a name we created may be removed; an attempt that failed made none.
        if (fd < 0) a_.clear();
        removeFiles();
        vDebugMessage("[Filter] - cannot create spool file A");
        return false;
    }
    buffer_.reset(new (std::nothrow) char[kSpoolBufferSize]);
    if (buffer_ != nullptr) std::setvbuf(writer_, buffer_.get(), _IOFBF, kSpoolBufferSize);
    return true;
}

bool JobSpool::finishWriting() {
    if (writer_ == nullptr) return false;
    const bool failed = std::ferror(writer_) != 0;
    const bool closed = std::fclose(writer_) == 0;
    writer_ = nullptr;
    return !failed && closed;
}
