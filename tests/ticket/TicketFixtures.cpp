/*
 * Builds customization trees in memory as nested property-list nodes, so that tests can serialise
 * them in either format or change an element first. Both trees follow the same path: category,
 * option name, then a record whose Syntax array holds one entry for each option value. Each call
 * makes a new tree that belongs to the caller, so a change made by one test does not reach
 * another.
 */
#include "TicketFixtures.h"

#include "TicketTestSupport.h"

namespace tt {

namespace {

// Makes the plain form of a syntax entry: the option value it stands for, its argument names and
// its template. With no arguments the entry still has an Argument key, holding an empty array. The
// nodes in `args` pass to that array and must not be freed or used in a second tree.
plist_t entry(const char* value, std::initializer_list<plist_t> args, const char* text) {
    return Dict({{"Value", Str(value)}, {"Argument", Arr(args)}, {"String", Str(text)}});
}

}  // namespace

// The templates end in a backslash and the letter n, two characters in the file, not a line feed;
// turning them into a line end is part of what is tested. %1 and %2 number the Argument names in
// order, so for value "2" %1 is the job name and %2 the login name. Offset has no Serial here,
// unlike in RichTree, which gives it 4.
plist_t CollateJobNameOffsetTree() {
    return Dict(
        {{"PDL_Compornents",
          Dict(
              {{"Output",
                Dict({{"QXCollate",
                       Dict({{"PDL_Type", Str("PJL")},
                             {"Serial", Int(1)},
                             {"Syntax", Arr({entry("true", {}, "@PJL SET COLLATE=ON\\n"),
                                             entry("false", {}, "@PJL SET COLLATE=OFF\\n")})}})},
                      {"Offset",
                       Dict({{"PDL_Type", Str("PS")},
                             {"PS_DSC", Str("Offset")},
                             {"Syntax",
                              Arr({entry("true", {},
                                         "1 dict dup /Jog 3 put setpagedevice\\n")})}})}})},
               {"GENERAL",
                Dict({{"JobNameType",
                       Dict({{"PDL_Type", Str("PJL")},
                             {"Serial", Int(2)},
                             {"Syntax", Arr({entry("1", {Str("obrenta.printers.loginName")},
                                                   "@PJL SET JOBUSER=%1\\n"),
                                             entry("2",
                                                   {Str("com.apple.print.JobInfo.PMJobName"),
                                                    Str("obrenta.printers.loginName")},
                                                   "@PJL SET JOBNAME=%1 OWNER=%2\\n")})}})}})}})}});
}

plist_t RichTree() {
    // The complex form has no Argument or String of its own; each item carries both, with a
    // condition in Item and Value. The two items test the same option for different values, so at
    // most one can match: with CertServerType set to Server, it is the one whose template has
    // SERVER=%2. It is built by hand because entry() makes just the plain form. The node goes into
    // the tree once, since a node can have one parent.
    plist_t complexEntry =
        Dict({{"Value", Str("true")},
              {"Complex", Arr({Dict({{"Item", Str("CertServerType")},
                                     {"Value", Str("Device")},
                                     {"Argument", Arr({Str("QXUserName"), Str("QXPassword")})},
                                     {"String", Str("@PJL SET AUTHUSER=%1 PASS=%2\\n")}}),
                               Dict({{"Item", Str("CertServerType")},
                                     {"Value", Str("Server")},
                                     {"Argument", Arr({Str("QXUserName"), Str("CertServerNum")})},
                                     {"String", Str("@PJL SET AUTHUSER=%1 SERVER=%2\\n")}})})}});
    // The categories are listed as GENERAL, then Output, so the listed order of the options gives
    // serials 2, 1, 3, 4. File order and serial order therefore differ, and a test can tell which
    // of them was used. QXPassword is in both the encode and the AES list, which covers a name
    // that belongs to two lists. A name added to JobTicketName needs a description of the same
    // name under the same category in PDL_Compornents to yield a record.
    return Dict(
        {{"Reserve",
          Dict({{"PDEName", Arr({Str("GENERAL"), Str("Output")})},
                {"JobTicketName", Dict({{"GENERAL", Arr({Str("JobNameType")})},
                                        {"Output", Arr({Str("QXCollate"), Str("QXAuthentication"),
                                                        Str("Offset")})}})}})},
         {"PDL_Compornents",
          Dict({{"GENERAL",
                 Dict({{"JobNameType",
                        Dict({{"PDL_Type", Str("PJL")},
                              {"Serial", Int(2)},
                              {"Syntax", Arr({entry("1", {Str("obrenta.printers.loginName")},
                                                    "@PJL SET JOBUSER=%1\\n"),
                                              entry("2",
                                                    {Str("com.apple.print.JobInfo.PMJobName"),
                                                     Str("obrenta.printers.loginName")},
                                                    "@PJL SET JOBNAME=%1 OWNER=%2\\n")})}})}})},
                {"Output",
                 Dict({{"QXCollate",
                        Dict({{"PDL_Type", Str("PJL")},
                              {"Serial", Int(1)},
                              {"Syntax", Arr({entry("true", {}, "@PJL SET COLLATE=ON\\n"),
                                              entry("false", {}, "@PJL SET COLLATE=OFF\\n")})}})},
                       {"QXAuthentication",
                        Dict({{"PDL_Type", Str("PJL")},
                              {"Serial", Int(3)},
                              {"Syntax",
                               Arr({complexEntry, entry("false", {}, "@PJL SET AUTH=OFF\\n")})}})},
                       {"Offset",
                        Dict({{"PDL_Type", Str("PS")},
                              {"PS_DSC", Str("Offset")},
                              {"Serial", Int(4)},
                              {"Syntax",
                               Arr({entry("true", {},
                                          "1 dict dup /Jog 3 put setpagedevice\\n")})}})}})}})},
         {"JobTicketEncodeType", Arr({Str("QXUserName"), Str("QXPassword")})},
         {"JobTicketDesType", Arr({Str("QXDept")})},
         {"JobTicketAesType", Arr({Str("QXPassword")})},
         {"PJLEmbedEnable", Bool(true)}});
}

}  // namespace tt
