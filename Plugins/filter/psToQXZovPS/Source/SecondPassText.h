// What the layouts of the second pass (covers and N-up, booklets, posters) write
// alike: the save and restore around a placed page, the lines that give showpage its
// meaning, per-job lines formatted once, and writes to the output stream.
#pragma once

#include "FilterJob.h"

#include <cups/cups.h>

#include <cstddef>
#include <cstdio>
#include <string>

constexpr char kPageSaveLine[] = "userdict/ESPsave save put\n";
constexpr char kPageRestoreLine[] = "userdict /ESPsave get restore\n";
constexpr char kShiftLine[] = "12.0 12.0 translate\n";
// Before the trailer: showpage is the real one again.
constexpr char kShowpageBackLine[] = "userdict/showpage/ESPshowpage load put\n";

// A per-job line made once from a format (at most 511 bytes).
std::string sFormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What vWriteFrame writes for one cell of an N-up count, captured once; empty for
// border type 0.
std::string sFrameText(int border, int orientation, int nup, float width, float height);

// One cgpdftops one-up document's page procedures: ESPshowpage the real showpage,
// showpage silent.
void vWriteShowpageSwap(FILE* out);

// Document pages a printed cover shows: 2 for code 3, 1 for code 2, else 0.
int iCoverPageCount(int coverCode);

inline void vPutBytes(const char* bytes, std::size_t n, FILE* out) {
    if (n > 0) fwrite_unlocked(bytes, 1, n, out);
}
inline void vPutText(const std::string& text, FILE* out) {
    vPutBytes(text.data(), text.size(), out);
}
#define PUT_LITERAL(lit, out) vPutBytes(lit, sizeof(lit) - 1, out)
