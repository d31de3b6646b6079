// Time and memory of the customization loader, once per job in the filter:
//
//   loader_bench FILE [LOADS]   parse alone and parse + load of FILE, LOADS times
//                               (20 unless given): median and best milliseconds; the
//                               peak resident size the first load added; the heap the
//                               loaded tables hold
//   loader_bench --edge FILE    writes a file at every limit of the tables' budget
//                               (XML, a little over 2 MB)
//   loader_bench --grown SAMPLE FILE
//                               writes SAMPLE (examples/FilterCustomize.plist) with its
//                               category rows listed over and over up to the limit of
//                               records: a model's own texts, as many as the budget admits
//
// Run on demand: bench/loader/run.sh (a release build, all three files).
#include "cf/CFLite.h"
#include "plistAccessInternal.h"

#include <malloc.h>
#include <plist/plist.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

plist_t str(const std::string& s) { return plist_new_string(s.c_str()); }

plist_t strings(int n, const std::string& s) {
    plist_t a = plist_new_array();
    for (int i = 0; i < n; ++i) plist_array_append_item(a, str(s));
    return a;
}

std::string named(char c, int i, std::size_t length) {
    std::string s = c + std::to_string(i);
    s.resize(length, c);
    return s;
}

// 1024 records (one description listed 1024 times, beside 1024 names it does not
// describe), each of 4 syntax entries: 2 with 2 arguments of 1000 bytes and a template
// of 1023 bytes, 2 with one complex item whose item and value are 1000 bytes; 1024
// type-list names of 1000 bytes. Every count of the budget is at its limit.
plist_t edgeTree() {
    const std::string option = named('A', 0, 1000);
    plist_t names = plist_new_array();
    for (int i = 0; i < 1024; ++i) plist_array_append_item(names, str(option));
    for (int i = 0; i < 1024; ++i) plist_array_append_item(names, str(named('N', i, 20)));

    plist_t syntax = plist_new_array();
    for (int e = 0; e < 2; ++e) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "Value", str(named('V', e, 1000)));
        plist_t args = plist_new_array();
        plist_array_append_item(args, str(named('a', 2 * e, 1000)));
        plist_array_append_item(args, str(named('a', 2 * e + 1, 1000)));
        plist_dict_set_item(entry, "Argument", args);
        plist_dict_set_item(entry, "String", str("@PJL SET X=%1 Y=%2" + std::string(1005, 't')));
        plist_array_append_item(syntax, entry);
    }
    for (int e = 2; e < 4; ++e) {
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "Item", str(named('I', e, 1000)));
        plist_dict_set_item(item, "Value", str(named('W', e, 1000)));
        plist_t complex = plist_new_array();
        plist_array_append_item(complex, item);
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "Value", str(named('V', e, 1000)));
        plist_dict_set_item(entry, "Complex", complex);
        plist_array_append_item(syntax, entry);
    }
    plist_t description = plist_new_dict();
    plist_dict_set_item(description, "PDL_Type", str("PJL"));
    plist_dict_set_item(description, "Serial", plist_new_uint(1));
    plist_dict_set_item(description, "Syntax", syntax);

    plist_t category = plist_new_dict();
    plist_dict_set_item(category, option.c_str(), description);
    plist_t components = plist_new_dict();
    plist_dict_set_item(components, "C", category);

    plist_t pde = plist_new_array();
    plist_array_append_item(pde, str("C"));
    plist_t ticketNames = plist_new_dict();
    plist_dict_set_item(ticketNames, "C", names);
    plist_t reserve = plist_new_dict();
    plist_dict_set_item(reserve, "PDEName", pde);
    plist_dict_set_item(reserve, "JobTicketName", ticketNames);

    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Reserve", reserve);
    plist_dict_set_item(root, "PDL_Compornents", components);
    plist_dict_set_item(root, "JobTicketEncodeType", strings(512, named('E', 0, 1000)));
    plist_dict_set_item(root, "JobTicketDesType", strings(256, named('D', 0, 1000)));
    plist_dict_set_item(root, "JobTicketAesType", strings(256, named('S', 0, 1000)));
    return root;
}

// SAMPLE's rows GENERAL, Output, Finishing and Stamp 146 times, and Finishing and
// Stamp once more: 1024 records.
plist_t grownTree(const char* samplePath) {
    cf::Plist sample = cf::PropertyListCreateFromFile(samplePath);
    plist_t reserve = plist_dict_get_item(sample.get(), "Reserve");
    if (plist_get_node_type(reserve) != PLIST_DICT) return nullptr;
    plist_t rows = plist_new_array();
    for (int i = 0; i < 146; ++i)
        for (const char* row : {"GENERAL", "Output", "Finishing", "Stamp"})
            plist_array_append_item(rows, str(row));
    plist_array_append_item(rows, str("Finishing"));
    plist_array_append_item(rows, str("Stamp"));
    plist_dict_set_item(reserve, "PDEName", rows);
    return sample.release();
}

int writeTree(plist_t node, const char* path) {
    cf::Plist tree(node);
    if (!tree) return 1;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(tree.get(), &xml, &length);
    if (xml == nullptr) return 1;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(xml, length);
    plist_to_xml_free(xml);
    return out ? 0 : 1;
}

long peakKb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-14s median %8.3f ms  best %8.3f ms\n", what, ms[ms.size() / 2], ms.front());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--edge") return writeTree(edgeTree(), argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--grown")
        return writeTree(grownTree(argv[2]), argv[3]);
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: loader_bench FILE [LOADS] | --edge FILE | --grown SAMPLE FILE\n");
        return 2;
    }
    const int loads = argc == 3 ? std::max(1, std::atoi(argv[2])) : 20;
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = buffer.str();
    if (bytes.empty()) {
        std::fprintf(stderr, "loader_bench: cannot read %s\n", argv[1]);
        return 1;
    }

    // The first load in a fresh process: what it adds to the peak, and what the
    // tables still hold once the parsed file is gone.
    const long peakBefore = peakKb();
    const std::size_t heapBefore = mallinfo2().uordblks;
    PsPjlTables tables{};
    if (ossFilterCreatePsPjlTablesFromData(&tables, bytes.data(), bytes.size()) != 0) {
        std::fprintf(stderr, "loader_bench: %s does not load\n", argv[1]);
        return 1;
    }
    const std::size_t heapHeld = mallinfo2().uordblks - heapBefore;
    const long peakAdded = peakKb() - peakBefore;
    ossFilterFreePsPjlTables(&tables);

    std::vector<double> parse;
    std::vector<double> load;
    for (int i = 0; i < loads; ++i) {
        auto start = std::chrono::steady_clock::now();
        cf::Plist tree = cf::PropertyListCreateFromData(bytes.data(), bytes.size());
        parse.push_back(msSince(start));
        tree.reset();
        start = std::chrono::steady_clock::now();
        ossFilterCreatePsPjlTablesFromData(&tables, bytes.data(), bytes.size());
        load.push_back(msSince(start));
        ossFilterFreePsPjlTables(&tables);
    }
    std::printf("%s (%zu bytes), %d loads\n", argv[1], bytes.size(), loads);
    report("parse alone", parse);
    report("parse + load", load);
    std::printf("  first load: peak grown %ld KB, tables hold %zu KB\n", peakAdded,
                heapHeld / 1024);
    return 0;
}
