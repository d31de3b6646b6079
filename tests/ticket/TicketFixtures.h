// Customization trees the job-ticket tests load.
#pragma once

#include <plist/plist.h>

namespace tt {

// Two PJL options and one PS feature, without a Reserve table, so under the built-in
// categories "Output" and "GENERAL": QXCollate (PJL, serial 1), JobNameType (PJL,
// serial 2, with the job name and login name as arguments) and Offset (PS, keyword
// Offset). fixtures/collate-jobname-offset.plist holds the same tree.
plist_t CollateJobNameOffsetTree();

// A tree that uses every key of the schema: a "Reserve" category table, PJL records
// with arguments and a complex entry, a PS record, the three type lists and
// PJLEmbedEnable.
//   Reserve: PDEName (GENERAL, Output); JobTicketName GENERAL (JobNameType),
//            Output (QXCollate, QXAuthentication, Offset)
//   JobNameType PJL 2: "1" (loginName) / "2" (PMJobName, loginName)
//   QXCollate PJL 1: "true" / "false"
//   QXAuthentication PJL 3: "true" Complex (CertServerType Device / Server)
//   Offset PS "Offset": "true"
//   JobTicketEncodeType (QXUserName, QXPassword), Des (QXDept), Aes (QXPassword)
plist_t RichTree();

}  // namespace tt
