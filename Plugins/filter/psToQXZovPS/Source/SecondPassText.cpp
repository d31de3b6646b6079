/*
 * Formats or captures per-job text in memory for the layouts to reuse, and writes their showpage
 * lines.
 */
#include "SecondPassText.h"

#include "JobTicketAccess.h"
#include "PSUtilNup.h"

#include <cstdarg>
#include <cstdlib>

std::string sFormatLine(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) n = 0;
    // vsnprintf returns the untruncated length: for 600 bytes, n drops to the 511 that text really
    // holds.
    if (n >= static_cast<int>(sizeof text)) n = static_cast<int>(sizeof text) - 1;
    return std::string(text, static_cast<std::size_t>(n));
}

std::string sFrameText(int border, int orientation, int nup, float width, float height) {
    if (border == kFrameNone) return std::string();
    char* bytes = nullptr;
    std::size_t size = 0;
    FILE* mem = open_memstream(&bytes, &size);
    if (mem == nullptr) return std::string();
    vWriteFrame(mem, border, orientation, nup, width, height);
    // Closing flushes the stream and settles bytes and size, so they are read only afterwards.
    std::fclose(mem);
    std::string text(bytes != nullptr ? bytes : "", size);
    std::free(bytes);
    return text;
}

void vWriteShowpageSwap(FILE* out) {
    // Must come first: once showpage is emptied, ESPshowpage would pick up the silent one.
    PUT_LITERAL("userdict/ESPshowpage/showpage load put\n", out);
    PUT_LITERAL("userdict/showpage{}put\n", out);
}

int iCoverPageCount(int coverCode) {
    return coverCode == kCoverPrintedDouble ? 2 : coverCode == kCoverPrintedSingle ? 1 : 0;
}
