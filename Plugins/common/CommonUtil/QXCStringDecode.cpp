#include "QXCStringDecode.h"

namespace {

unsigned nibble(char c) {
    unsigned b = static_cast<unsigned char>(c);
    // Values typed by people come in either case: a to f are the digits A to F.
    if (b >= 'a' && b <= 'f') return b - 87u;
    return b > '@' ? b - 55u : b - 48u;  // wraps for bytes below "0"; reduced below
}

}  // namespace

void QXCStringDecode(const char* hexText, char* output, std::size_t length) {
    if (hexText == nullptr || output == nullptr || length % 2 != 0) return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; i += 2, ++out) {
        unsigned byte = (16u * nibble(hexText[i]) + nibble(hexText[i + 1])) & 0xffu;
        output[out] = static_cast<char>(static_cast<unsigned char>(byte));
    }
    output[out] = '\0';
}
