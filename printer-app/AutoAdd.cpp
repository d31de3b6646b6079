/*
 * Decides from a device ID, a string of KEY:value pairs split by ';', whether a found device gets
 * this driver. AutoAddDriver passes the ID to bIsModelDeviceId, which has FieldValue scan it from
 * the start for the make and again for the model, then compares both. The scan works on views into
 * the caller's string, so nothing is copied.
 */
#include "AutoAdd.h"

#include "DriverName.h"

#include <cctype>
#include <cstddef>

namespace papp {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool bSameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The value of the first pair whose key is `key` or `longKey`; `found` tells an
// empty value from a missing key.
std::string_view FieldValue(std::string_view id, std::string_view key, std::string_view longKey,
                            bool* found) {
    *found = false;
    while (!id.empty()) {
        const std::size_t end = id.find(';');
        const std::string_view pair = id.substr(0, end);
        // A last pair without ';' is still read: `id` then becomes empty and ends the loop.
        // "MFG:OBRENTA;MDL:790" gives "MFG:OBRENTA", then "MDL:790".
        id = end == std::string_view::npos ? std::string_view() : id.substr(end + 1);
        // The first colon splits the pair, so a value may hold further colons. A piece without
        // one, such as the blank after a final ';', is skipped.
        const std::size_t colon = pair.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = Trimmed(pair.substr(0, colon));
        if (bSameText(name, key) || bSameText(name, longKey)) {
            *found = true;
            return Trimmed(pair.substr(colon + 1));
        }
    }
    return {};
}

}  // namespace

bool bIsModelDeviceId(std::string_view deviceId) {
    bool hasMake = false;
    bool hasModel = false;
    const std::string_view make = FieldValue(deviceId, "MFG", "MANUFACTURER", &hasMake);
    const std::string_view model = FieldValue(deviceId, "MDL", "MODEL", &hasModel);
    return hasMake && hasModel && bSameText(make, "OBRENTA") && bSameText(model, "790");
}

const char* AutoAddDriver(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                          void* data) {
    (void)deviceInfo;
    (void)deviceUri;
    (void)data;
    if (deviceId == nullptr || !bIsModelDeviceId(deviceId)) return nullptr;
    return kDriverName;
}

}  // namespace papp
