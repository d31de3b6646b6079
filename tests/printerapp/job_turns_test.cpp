// A printer's turn: its jobs one at a time, other printers' jobs beside them, and
// which of PAPPL's job starts the application lets through.
#include "JobTurns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Printers are only compared by address here.
const auto* const kPrinter1 = reinterpret_cast<const pappl_printer_t*>(0x1000);
const auto* const kPrinter2 = reinterpret_cast<const pappl_printer_t*>(0x2000);

TEST(PrinterTurns, OneJobOfAPrinterAtATime) {
    papp::PrinterTurns turns;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const papp::PrinterTurns::Turn turn(turns, kPrinter1);
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
}

TEST(PrinterTurns, AnotherPrinterDoesNotWait) {
    papp::PrinterTurns turns;
    const papp::PrinterTurns::Turn first(turns, kPrinter1);
    // Would never return if the turn were one for all printers.
    const papp::PrinterTurns::Turn second(turns, kPrinter2);
    SUCCEED();
}

struct StartCase {
    const char* what;
    ipp_jstate_t state;
    const char* filename;
    bool process;
};

TEST(PrinterTurns, WhichStartsAreProcessed) {
    // clang-format off
    const StartCase cases[] = {
        {"a spooled job waiting",             IPP_JSTATE_PENDING,    "/spool/p1j1.pdf", true},
        {"a streamed raster job (no file)",   IPP_JSTATE_PENDING,    nullptr,           false},
        {"a job with an empty file name",     IPP_JSTATE_PENDING,    "",                false},
        {"the second start, first one done",  IPP_JSTATE_COMPLETED,  "/spool/p1j1.pdf", false},
        {"the second start, first one failed", IPP_JSTATE_ABORTED,   "/spool/p1j1.pdf", false},
        {"a job cancelled while it waited",   IPP_JSTATE_CANCELED,   "/spool/p1j1.pdf", false},
        {"a held job",                        IPP_JSTATE_HELD,       "/spool/p1j1.pdf", false},
    };
    // clang-format on
    for (const StartCase& c : cases) {
        EXPECT_EQ(papp::bShouldProcess(c.state, c.filename), c.process) << c.what;
    }
}

}  // namespace
