// The web interface's labels for the printer's own attributes: PAPPL strings files
// ("NAME" = "label"; "NAME.VALUE" = "label";), one per language, named LANG.strings
// in one directory. Finding them knows nothing of PAPPL, so that it can be checked
// without a server.
#pragma once

#include <string>
#include <vector>

namespace papp {

struct WebStringsFile {
    std::string language;  // "en", "pt-BR": the file's name without ".strings"
    std::string path;
};

// The strings files in `dir`, sorted by language. A name that is not a language tag
// (letters, then groups of a '-' and letters or digits) is skipped: the language
// becomes part of a resource path the server serves.
std::vector<WebStringsFile> FindWebStrings(const std::string& dir);

// Whether `tag` reads as a language tag: "en", "de-DE", "zh-Hans".
bool bIsLanguageTag(const std::string& tag);

}  // namespace papp
