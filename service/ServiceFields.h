// Field location and number reading for the service's argument strings.
//
// An argument string is field values each followed by a fixed marker. A field runs
// from the end of the previous marker (or the start of the string) to the first
// occurrence of its own marker anywhere in the string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace svc {

// The text before the first occurrence of `marker` in `arg`, beginning right after
// the first occurrence of `previousMarker` (or at the start when `previousMarker`
// is empty). Absent when `marker` does not occur, when `previousMarker` is given but
// does not occur, or when `marker` occurs only before the end of `previousMarker`.
std::optional<std::string_view> LocateField(std::string_view arg,
                                            std::string_view previousMarker,
                                            std::string_view marker);

// The text after the first occurrence of `marker` (absent when it does not occur).
std::optional<std::string_view> TextAfter(std::string_view arg, std::string_view marker);

// Leading decimal integer: white space skipped, optional sign, digits; the rest is
// ignored; no digits give 0; values beyond the range saturate at its end.
std::int32_t ParseDecimal32(std::string_view text);
std::int64_t ParseDecimal64(std::string_view text);

}  // namespace svc
