/*
 * Prepares the input of the ticket tests and turns the loaded result into text. A property-list
 * tree is built, serialised by ToBytes and written by WriteCustomizeBytes under a temporary root;
 * after the tables are loaded from there, DumpTables prints them with broken rules marked. The
 * whole process shares that root, which must be in the environment before the first load. Options
 * and Capture hold the job options and the stream that a ticket writer is given.
 */
#include "TicketTestSupport.h"

#include "PJLUtil.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tt {

namespace {

struct RootDir {
    std::string path;
    RootDir() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char templ[] = "/tmp/ticket-test-root.XXXXXX";
        const char* made = mkdtemp(templ);
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path = made;
        // Must happen before anything asks for the root: it is read once per process.
        setenv("OBRENTA_ROOT", path.c_str(), 1);
    }
    ~RootDir() {
        // With an error code, remove_all reports a failure instead of throwing, which in a
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

RootDir& rootDir() {
    // Made on the first call, so a static initialiser elsewhere that asks for the root early still
    // gets a finished directory.
    static RootDir dir;
    return dir;
}

// Set the root while the test program starts, before any test runs.
const bool kRootReady = [] {
    rootDir();
    return true;
}();

// What the writers rely on in every text of the tables: no longer than its field and
// read whole as a C string.
void checkText(std::ostringstream& os, const std::string& text, std::size_t limit) {
    // A text of exactly `limit` bytes passes. The mark goes into the dump itself, so it shows up
    // when dumps are compared.
    if (text.size() > limit) os << "  BROKEN text of " << text.size() << " bytes\n";
    if (text.find('\0') != std::string::npos) os << "  BROKEN zero byte in a text\n";
}

void dumpSlots(std::ostringstream& os, const std::vector<std::string>& names) {
    os << "[";
    for (std::size_t i = 0; i < names.size(); ++i) os << (i ? "," : "") << '"' << names[i] << '"';
    os << "]";
}

void dumpNames(std::ostringstream& os, const std::vector<std::string>& names) {
    // An empty argument list prints as null, while the type lists go straight to dumpSlots and
    // print as [].
    if (names.empty()) {
        os << "null";
        return;
    }
    for (const std::string& name : names) checkText(os, name, kPsPjlMaxName);
    if (names.size() > static_cast<std::size_t>(kMaxTemplateArguments))
        os << "  BROKEN " << names.size() << " arguments kept\n";
    dumpSlots(os, names);
}

void dumpText(std::ostringstream& os, const std::optional<std::string>& text) {
    // A missing template prints as null and an empty one as "", which keeps the two apart.
    if (!text) {
        os << "null";
        return;
    }
    checkText(os, *text, kPsPjlMaxTemplate);
    os << '"' << *text << '"';
}

void dumpRecord(std::ostringstream& os, const char* kind, std::int32_t index,
                const OptionRecord& r) {
    checkText(os, r.name, kPsPjlMaxName);
    checkText(os, r.dscKeyword, kPsPjlMaxName);
    os << kind << "[" << index << "] serial=" << r.serial << " name=" << r.name
       << " dsc=" << r.dscKeyword << " syntaxCount=" << r.syntaxCount() << "\n";
    for (const SyntaxEntry& e : r.syntax) {
        checkText(os, e.value, kPsPjlMaxName);
        if (!e.arguments.empty() && !e.complexItems.empty())
            os << "  BROKEN arguments beside complex items\n";
        os << "  entry value=" << e.value << " count=" << e.count() << " args=";
        dumpNames(os, e.arguments);
        os << " template=";
        dumpText(os, e.templateText);
        os << "\n";
        for (const ComplexItem& c : e.complexItems) {
            checkText(os, c.item, kPsPjlMaxName);
            checkText(os, c.value, kPsPjlMaxName);
            os << "    item=" << c.item << " value=" << c.value << " argCount=" << c.argCount()
               << " args=";
            dumpNames(os, c.arguments);
            os << " template=";
            dumpText(os, c.templateText);
            os << "\n";
        }
    }
}

}  // namespace

const std::string& TestRoot() { return rootDir().path; }

Options::Options(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    // A name given twice keeps its last value: cupsAddOption replaces it and the count does not
    // grow.
    for (const auto& p : pairs) add(p.first, p.second);
}

Options::Options(const Pairs& pairs) {
    for (const auto& p : pairs) add(p.first, p.second);
}

Options::~Options() { cupsFreeOptions(count_, options_); }

Options& Options::add(const char* name, const char* value) {
    // CUPS may move the array as it grows, so a pointer taken earlier from get() may no longer
    // hold. It copies both strings, so callers may pass temporaries.
    count_ = cupsAddOption(name, value, count_, &options_);
    return *this;
}

Options& Options::add(const std::string& name, const std::string& value) {
    return add(name.c_str(), value.c_str());
}

plist_t Str(const std::string& s) { return plist_new_string(s.c_str()); }
plist_t Int(std::int64_t v) { return plist_new_uint(static_cast<std::uint64_t>(v)); }
plist_t Bool(bool b) { return plist_new_bool(b ? 1 : 0); }
plist_t Real(double d) { return plist_new_real(d); }

plist_t Arr(std::initializer_list<plist_t> items) {
    plist_t a = plist_new_array();
    // The array now owns the item, so the same tree must not go into a second container.
    for (plist_t item : items) plist_array_append_item(a, item);
    return a;
}

plist_t Dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
    plist_t d = plist_new_dict();
    for (const auto& item : items) plist_dict_set_item(d, item.first, item.second);
    return d;
}

// Walks to the parent of the last segment and sets the value there: for {"Reserve", "PDEName"} the
// loop fetches Reserve, then PDEName is set in it. The path needs at least one segment, and all
// before the last must exist.
void SetPath(plist_t root, const std::vector<std::string>& path, plist_t value) {
    // A segment "#n" is element n of an array, any other a dictionary key.
    auto isIndex = [](const std::string& seg) { return !seg.empty() && seg[0] == '#'; };
    auto index = [](const std::string& seg) {
        return static_cast<uint32_t>(std::stoul(seg.substr(1)));
    };
    plist_t node = root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        node = isIndex(path[i]) ? plist_array_get_item(node, index(path[i]))
                                : plist_dict_get_item(node, path[i].c_str());
        if (node == nullptr) throw std::runtime_error("SetPath: no element " + path[i]);
    }
    if (isIndex(path.back()))
        plist_array_set_item(node, value, index(path.back()));
    else
        plist_dict_set_item(node, path.back().c_str(), value);
}

std::string ToBytes(plist_t tree, Format format) {
    char* data = nullptr;
    uint32_t len = 0;
    std::string out;
    if (format == Format::kXml) {
        plist_to_xml(tree, &data, &len);
        // The length is needed because a binary list can hold zero bytes.
        if (data) out.assign(data, len);
        plist_to_xml_free(data);
    } else {
        plist_to_bin(tree, &data, &len);
        if (data) out.assign(data, len);
        plist_to_bin_free(data);
    }
    if (out.empty()) throw std::runtime_error("plist serialisation failed");
    return out;
}

// The bytes are not checked, so a test can hand the loader a malformed file. A second write for
// the same model replaces the first.
std::string WriteCustomizeBytes(const std::string& model, const std::string& bytes) {
    std::filesystem::path dir =
        std::filesystem::path(TestRoot()) / "Library/Printers/OBRENTA" / model / "Plist";
    std::filesystem::create_directories(dir);
    std::string path = (dir / "FilterCustomize.plist").string();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so it also ends here.
    if (!f) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string WriteCustomize(const std::string& model, plist_t tree, Format format) {
    return WriteCustomizeBytes(model, ToBytes(tree, format));
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream os;
    // A file that cannot be opened gives an empty string, just like an empty file.
    os << f.rdbuf();
    return os.str();
}

std::string DumpTables(const PsPjlTables& t) {
    std::ostringstream os;
    for (std::int32_t i = 0; i < t.pjlCount(); ++i) dumpRecord(os, "PJL", i, t.pjlRecords[i]);
    for (std::int32_t i = 0; i < t.psCount(); ++i) dumpRecord(os, "PS", i, t.psRecords[i]);
    for (const auto* names : {&t.encodeNames, &t.desNames, &t.aesNames})
        for (const std::string& name : *names) checkText(os, name, kPsPjlMaxName);
    os << "encode=";
    dumpSlots(os, t.encodeNames);
    os << " des=";
    dumpSlots(os, t.desNames);
    os << " aes=";
    dumpSlots(os, t.aesNames);
    os << " embed=" << t.embedEnabled << "\n";
    return os.str();
}

Capture::Capture() : fp_(std::tmpfile()) {
    if (fp_ == nullptr) throw std::runtime_error("tmpfile failed");
}

Capture::~Capture() {
    if (fp_) std::fclose(fp_);
}

std::string Capture::bytes() {
    std::fflush(fp_);
    // Writing leaves the position at the end, so it equals the length: after "@PJL A\n" it is 7.
    long end = std::ftell(fp_);
    std::string out(static_cast<std::size_t>(end), '\0');
    std::rewind(fp_);
    std::size_t got = std::fread(&out[0], 1, out.size(), fp_);
    out.resize(got);
    // Back to the end, so that the next write appends. C also requires a reposition between
    // reading and writing the same stream.
    std::fseek(fp_, 0, SEEK_END);
    return out;
}

std::string UniqueModel(const char* stem) {
    static int counter = 0;
    // All stems share one counter: "budget" and then "reading" give budget-1 and reading-2. It can
    // restart in each process because the root is new as well.
    return std::string(stem) + "-" + std::to_string(++counter);
}

}  // namespace tt
