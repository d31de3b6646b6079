/*
 * Writes messages to standard error as prefixed lines, the form CUPS reads as log levels; debug
 * messages need an environment switch, warnings and errors do not.
 */
#include "Filter_Debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool debugEnabled() {
    // Evaluated once, at the first call; unset, empty or exactly "0" means off, so "00" turns it
    // on.
    static const bool enabled = [] {
        const char* v = std::getenv("OBRENTA_FILTER_DEBUG");
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

}  // namespace

void vDebugMessage(const char* format, ...) {
    if (!debugEnabled() || format == nullptr) return;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to 2047 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // One "DEBUG: " line per message, whatever line ends the text carries.
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
    for (char* p = text; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    std::fprintf(stderr, "DEBUG: %s\n", text);
}

// The text is not flattened here, so callers pass one line without a line end.
void vWarningMessage(const char* message) {
    std::fprintf(stderr, "WARNING: %s\n", message ? message : "");
    std::fflush(stderr);
}

void vErrorMessage(const char* message) {
    std::fprintf(stderr, "ERROR: %s\n", message ? message : "");
    std::fflush(stderr);
}
