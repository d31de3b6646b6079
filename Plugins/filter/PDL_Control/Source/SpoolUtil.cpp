#include "SpoolUtil.h"

#include "Filter_Debug.h"
#include "cf/RootPath.h"

#include <cerrno>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

char* cpSpoolFileAwithPID = nullptr;
char* cpSpoolFileBwithPID = nullptr;
int giSpoolHandle = -1;

namespace {

constexpr const char kSpoolA[] = "/private/var/spool/cups/tmp/pstoMacZov2SpoolA.tmp.";
constexpr const char kSpoolB[] = "/private/var/spool/cups/tmp/pstoMacZov2SpoolB.tmp.";

// Spool writes are gathered here and written in large blocks; the file holds every
// byte once vCloseSpoolFile has flushed it.
constexpr std::size_t kSpoolBufferSize = 32 * 1024;
char gSpoolBuffer[kSpoolBufferSize];
std::size_t gSpoolBuffered = 0;
bool gSpoolWriteFailed = false;

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void flushSpool() {
    if (gSpoolBuffered == 0) return;
    if (giSpoolHandle < 0 || !writeAll(giSpoolHandle, gSpoolBuffer, gSpoolBuffered))
        gSpoolWriteFailed = true;
    gSpoolBuffered = 0;
}

void spoolWrite(const char* p, std::size_t n) {
    if (giSpoolHandle < 0) {
        // Writes into a spool file that could not be made are lost; say so at the end.
        if (n > 0) gSpoolWriteFailed = true;
        return;
    }
    if (n >= kSpoolBufferSize) {
        flushSpool();
        if (!writeAll(giSpoolHandle, p, n)) gSpoolWriteFailed = true;
        return;
    }
    if (gSpoolBuffered + n > kSpoolBufferSize) flushSpool();
    std::memcpy(gSpoolBuffer + gSpoolBuffered, p, n);
    gSpoolBuffered += n;
}

// Random characters after the process id: anyone who may write the spool directory
// could plant the names of coming process ids and block every job, so the names
// must not be guessable. Six of them, as mkstemp takes.
constexpr std::size_t kSuffixLength = 6;
// Attempts at a fresh name before spool file A counts as impossible to create; a name
// already taken is a chance of one in 62^6, unless someone planted it.
constexpr int kCreateAttempts = 8;

// The fixed part, the process id, "." and a random suffix, on the heap; null when
// no random bytes or no memory could be had.
char* makeName(const char* fixedPart) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return nullptr;
        got += static_cast<std::size_t>(r);
    }
    std::string name = cf::RootedPath(fixedPart);
    name += std::to_string(static_cast<int>(getpid()));
    name += '.';
    for (unsigned char b : bytes) name += kAlphabet[b % (sizeof kAlphabet - 1)];
    char* heap = static_cast<char*>(std::malloc(name.size() + 1));
    if (heap != nullptr) std::memcpy(heap, name.c_str(), name.size() + 1);
    return heap;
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

void vCreateSpoolFileName() {
    std::free(cpSpoolFileAwithPID);
    std::free(cpSpoolFileBwithPID);
    cpSpoolFileAwithPID = makeName(kSpoolA);
    cpSpoolFileBwithPID = makeName(kSpoolB);
}

void vCreateSpoolFile() {
    gSpoolBuffered = 0;
    gSpoolWriteFailed = false;
    giSpoolHandle = -1;
    // O_EXCL and O_NOFOLLOW: whatever is already at a name (a planted file or link)
    // is never used; the next attempt draws fresh names.
    for (int attempt = 0; attempt < kCreateAttempts && giSpoolHandle < 0; ++attempt) {
        vCreateSpoolFileName();
        if (cpSpoolFileAwithPID == nullptr || cpSpoolFileBwithPID == nullptr) break;
        giSpoolHandle = open(cpSpoolFileAwithPID,
                             O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (giSpoolHandle < 0 && errno != EEXIST) break;
    }
    if (giSpoolHandle < 0) vDebugMessage("[Filter] - cannot create spool file A");
}

void vCloseSpoolFile() {
    flushSpool();
    if (giSpoolHandle >= 0) {
        if (close(giSpoolHandle) != 0) gSpoolWriteFailed = true;
    }
}

bool bSpoolFileHealthy() { return giSpoolHandle >= 0 && !gSpoolWriteFailed; }

void vWrappedFwrite(const void* bytes, std::size_t size, std::size_t count, FILE* stream,
                    int spoolFlag) {
    if (spoolFlag == 1) {
        spoolWrite(static_cast<const char*>(bytes), size * count);
        return;
    }
    fwrite_unlocked(bytes, size, count, stream);
}

void vWrappedFprintf(FILE* stream, const char* text, int spoolFlag) {
    vWrappedFwrite(text, std::strlen(text), 1, stream, spoolFlag);
}
