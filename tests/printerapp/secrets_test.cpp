// The log's redaction of job-password, piece by piece as the pipe delivers it, and
// the PIN's way from its request's thread to its job.
#include "Secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string Redact(const std::vector<std::string>& pieces) {
    std::string out;
    bool redacting = false;
    for (const std::string& piece : pieces) {
        std::vector<char> buffer(2 * piece.size() + 16);
        out.append(buffer.data(), papp::RedactLogPiece(piece, &redacting, buffer.data()));
    }
    return out;
}

struct RedactCase {
    const char* what;
    std::vector<std::string> pieces;
    const char* expected;
};

TEST(Secrets, RedactLogPiece) {
    // clang-format off
    const RedactCase cases[] = {
        {"PAPPL's attribute line",
         {"D [t] [Client 3] Print-Job request:   job-password octetString 98765\n"},
         "D [t] [Client 3] Print-Job request:   job-password (hidden)\n"},
        {"a quoted name", {"x \"job-password\"='1234' y\nnext 1234\n"},
         "x \"job-password (hidden)\nnext 1234\n"},
        {"its encryption and other names stay",
         {"job-password-encryption keyword none\njob-passwords 1\n"},
         "job-password-encryption keyword none\njob-passwords 1\n"},
        {"a line in two pieces", {"a job-password octetString 98", "765 still\nb 98765\n"},
         "a job-password (hidden)\nb 98765\n"},
        {"the name at a piece's end", {"a job-password", " 98765\n"},
         "a job-password (hidden)\n"},
        {"every line with the name", {"job-password 1\njob-password 2\n"},
         "job-password (hidden)\njob-password (hidden)\n"},
    };
    // clang-format on
    for (const RedactCase& c : cases) EXPECT_EQ(Redact(c.pieces), c.expected) << c.what;
}

TEST(Secrets, PinGoesFromItsRequestThreadToItsJobOnce) {
    papp::JobSecrets secrets;
    // Stand-ins for two jobs: only their addresses matter.
    const auto* jobA = reinterpret_cast<const pappl_job_t*>(&secrets);
    const auto* jobB = reinterpret_cast<const pappl_job_t*>(&jobA);
    std::thread([&] {
        secrets.SetPending("1234");
        secrets.BindPending(jobA);
    }).join();
    std::thread([&] { secrets.BindPending(jobB); }).join();  // no request of its own
    EXPECT_EQ(secrets.Take(jobB), "");
    EXPECT_EQ(secrets.Take(jobA), "1234");
    EXPECT_EQ(secrets.Take(jobA), "");  // handed out once

    // A request that made no job leaves nothing for the thread's next one.
    secrets.SetPending("9999");
    secrets.SetPending({});
    secrets.BindPending(jobA);
    EXPECT_EQ(secrets.Take(jobA), "");

    secrets.SetPending("5555");
    secrets.BindPending(jobB);
    secrets.Forget(jobB);  // the job ended without printing
    EXPECT_EQ(secrets.Take(jobB), "");
}

}  // namespace
