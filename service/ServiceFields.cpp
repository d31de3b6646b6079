/*
 * Cuts fields out of marker-separated argument strings and reads decimal numbers from text.
 * LocateField and TextAfter return views into the caller's string, which must outlive them. Both
 * number readers share one template and differ only in the range at which they saturate.
 */
#include "ServiceFields.h"

#include <limits>

namespace svc {

std::optional<std::string_view> LocateField(std::string_view arg,
                                            std::string_view previousMarker,
                                            std::string_view marker) {
    std::size_t begin = 0;
    if (!previousMarker.empty()) {
        std::size_t p = arg.find(previousMarker);
        if (p == std::string_view::npos) return std::nullopt;
        begin = p + previousMarker.size();
    }
    std::size_t m = arg.find(marker);
    // The second test also keeps m - begin from wrapping round. Equal positions give a present but
    // empty field: in "a:X::Y:" the text between ":X:" and ":Y:" has begin and m both 4.
    if (m == std::string_view::npos || m < begin) return std::nullopt;
    return arg.substr(begin, m - begin);
}

std::optional<std::string_view> TextAfter(std::string_view arg, std::string_view marker) {
    std::size_t m = arg.find(marker);
    if (m == std::string_view::npos) return std::nullopt;
    return arg.substr(m + marker.size());
}

namespace {

template <typename T>
T parseDecimal(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulate toward the sign so that the minimum value is reachable.
    T value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        T digit = static_cast<T>(s[i] - '0');
        if (negative) {
            if (value < (std::numeric_limits<T>::min() + digit) / 10)
                return std::numeric_limits<T>::min();
            value = static_cast<T>(value * 10 - digit);
        } else {
            // Tested before multiplying, since signed overflow is undefined. For 32 bits, value
            // 214748364 and digit 8 give a limit of (2147483647 - 8) / 10 = 214748363, so
            // "2147483648" returns 2147483647.
            if (value > (std::numeric_limits<T>::max() - digit) / 10)
                return std::numeric_limits<T>::max();
            value = static_cast<T>(value * 10 + digit);
        }
    }
    return value;
}

}  // namespace

std::int32_t ParseDecimal32(std::string_view text) { return parseDecimal<std::int32_t>(text); }
std::int64_t ParseDecimal64(std::string_view text) { return parseDecimal<std::int64_t>(text); }

}  // namespace svc
