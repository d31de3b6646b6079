#include "SpoolUtil.h"

#include "Filter_Debug.h"
#include "cf/RootPath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

char* cpSpoolFileAwithPID = nullptr;
char* cpSpoolFileBwithPID = nullptr;
int giSpoolHandle = -1;

namespace {

constexpr const char kSpoolA[] = "/private/var/spool/cups/tmp/pstoMacZov2SpoolA.tmp.";
constexpr const char kSpoolB[] = "/private/var/spool/cups/tmp/pstoMacZov2SpoolB.tmp.";

// Spool writes are gathered here and written in large blocks; the file holds every
// byte once vCloseSpoolFile has flushed it.
constexpr std::size_t kSpoolBufferSize = 64 * 1024;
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

char* makeName(const char* fixedPart) {
    std::string name = cf::RootedPath(fixedPart);
    name += std::to_string(static_cast<int>(getpid()));
    char* heap = static_cast<char*>(std::malloc(name.size() + 1));
    if (heap != nullptr) std::memcpy(heap, name.c_str(), name.size() + 1);
    return heap;
}

}  // namespace

char* psgets(char* buf, std::size_t* length, FILE* fp) {
    std::size_t cap = *length;
    if (cap <= 1) {
        // Nothing fits besides the terminating zero.
        if (cap == 1) buf[0] = '\0';
        *length = 0;
        return nullptr;
    }
    std::size_t n = 0;
    bool sawEof = false;
    for (;;) {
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
                if (n < cap - 1)
                    buf[n++] = '\n';
                else
                    ungetc(next, fp);
            } else if (next != EOF) {
                ungetc(next, fp);
            }
            break;
        }
        buf[n++] = static_cast<char>(c);
        if (n == cap - 1) break;
    }
    buf[n] = '\0';
    *length = n;
    if (sawEof && n == 0) return nullptr;
    return buf;
}

void vCreateSpoolFileName() {
    std::free(cpSpoolFileAwithPID);
    std::free(cpSpoolFileBwithPID);
    cpSpoolFileAwithPID = makeName(kSpoolA);
    cpSpoolFileBwithPID = makeName(kSpoolB);
}

void vCreateSpoolFile() {
    vCreateSpoolFileName();
    gSpoolBuffered = 0;
    gSpoolWriteFailed = false;
    giSpoolHandle = -1;
    if (cpSpoolFileAwithPID == nullptr) {
        vDebugMessage("ERROR: unable to open print file.");
        return;
    }
    unlink(cpSpoolFileAwithPID);
    // O_EXCL and O_NOFOLLOW: whatever appears at the path between the removal and
    // the open (a planted link included) makes the open fail instead of being used.
    giSpoolHandle = open(cpSpoolFileAwithPID,
                         O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (giSpoolHandle < 0) vDebugMessage("ERROR: unable to open print file.");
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
