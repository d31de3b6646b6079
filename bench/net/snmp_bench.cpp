// SNMP GETs per second against a local snmpd: through pdeSnmpGet_XPC (one query at a
// time, and from several connections at once), and with net-snmp's snmpget command
// (a process per GET) on the same object. Runs only inside a private network
// namespace (bench/net/run.sh makes one).
//   net_snmp_bench [GETS [COMMAND_RUNS]]
#include "NetTestSupport.h"
#include "SnmpQuery.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifndef SNMPGET_PATH
#define SNMPGET_PATH "snmpget"
#endif

namespace {

constexpr int kPort = 16161;
const char* const kObject = ".1.3.6.1.2.1.1.1.0";  // sysDescr.0, answered by snmpd itself

// The same version, community, timeout and retry words appear in runSnmpget and
// librarySynchronousGet, so the rows of the report compare like with like. With no retries, a lost
// reply counts as a failure after one second instead of passing as a slow GET.
std::string argumentFor(const std::string& agent, const std::string& cancelFile) {
    return nettest::snmpArgument(
        "NULL", cancelFile,
        {"snmpget", "-v", "2c", "-c", "public", "-t", "1", "-r", "0", agent, kObject}, "0", "0",
        "4");
}

// Forks, replaces the child with the command and waits for it, so the time of one call includes
// process creation, library start-up and exit. The reply text is discarded; only the exit status
// decides the result.
bool runSnmpget(const std::string& agent) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execl(SNMPGET_PATH, "snmpget", "-v", "2c", "-c", "public", "-t", "1", "-r", "0", "-On",
              agent.c_str(), kObject, static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the stdio flush, which would otherwise print
        // the child's copy of the parent's buffered report lines a second time. The nonzero status
        // makes the parent count a failure.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status, so WIFEXITED is tested first and such a run
    // counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same GET with the library's own blocking call, session opened per GET as the
// service does: what the service's wait loop and text handling cost on top.
bool librarySynchronousGet(const std::string& agent) {
    // snmp_parse_args takes non-const char pointers, so the words live in strings that outlast the
    // call. The ten words fill argv[0] to argv[9], and argv[10] is the terminating null.
    std::string words[] = {"snmpget", "-v", "2c", "-c", "public", "-t", "1", "-r", "0", agent};
    char* argv[11];
    for (int i = 0; i < 10; ++i) argv[i] = words[i].data();
    argv[10] = nullptr;
    netsnmp_session session{};
    // The result is the index of the first word not consumed; 10 means that everything up to and
    // including the agent address was accepted.
    if (snmp_parse_args(10, argv, &session, nullptr, nullptr) != 10) return false;
    netsnmp_session* ss = snmp_open(&session);
    // The opened session works on its own copy, so the community allocated during parsing is
    // released here, ahead of the null check, which covers both outcomes.
    std::free(session.community);
    if (ss == nullptr) return false;
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    oid name[MAX_OID_LEN];
    // Passed in as the capacity of name, and set by snmp_parse_oid to the number of identifiers in
    // the object.
    std::size_t length = MAX_OID_LEN;
    snmp_parse_oid(kObject, name, &length);
    snmp_add_null_var(request, name, length);
    netsnmp_pdu* response = nullptr;
    // STAT_SUCCESS only says that a reply arrived; the agent can still report an error in errstat.
    // The library takes over the request, so only the response is freed below.
    bool ok = snmp_synch_response(ss, request, &response) == STAT_SUCCESS && response != nullptr &&
              response->errstat == SNMP_ERR_NOERROR;
    if (response != nullptr) snmp_free_pdu(response);
    snmp_close(ss);
    return ok;
}

void report(const char* what, int count, int failures, double seconds) {
    // For example, 3000 GETs in 1.5 s print as 2000 GETs/s and 0.5 ms/GET.
    std::printf("%-44s %7d GETs %8.3f s %10.1f GETs/s %8.3f ms/GET%s\n", what, count, seconds,
                count / seconds, 1000.0 * seconds / count, failures ? "  (failures!)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    int gets = argc > 1 ? std::atoi(argv[1]) : 3000;
    int commandRuns = argc > 2 ? std::atoi(argv[2]) : 300;
    if (gets < 1 || commandRuns < 1) {
        std::fprintf(stderr, "usage: %s [GETS [COMMAND_RUNS]]\n", argv[0]);
        return 2;
    }
    std::string why;
    if (!nettest::InPrivateNetns(&why)) {
        std::fprintf(stderr, "net_snmp_bench: refusing to run: %s\n", why.c_str());
        return 1;
    }
    nettest::SnmpAgent agent(kPort);
    if (!agent.start(&why)) {
        std::fprintf(stderr, "net_snmp_bench: %s\n", why.c_str());
        return 1;
    }
    nettest::TempDir dir;
    const std::string argument = argumentFor(agent.address(), dir.file("cancel"));
    std::string first = pdeSnmpGet_XPC(argument);
    std::printf("object %s: %s\n\n", kObject, first.c_str());
    // This reply becomes the reference for the runs below: they compare the whole string with it,
    // so it must itself be a success.
    if (first.rfind("TRUE:", 0) != 0) return 1;
    for (int i = 0; i < 100; ++i) pdeSnmpGet_XPC(argument);  // warm the agent and the caches

    int failures = 0;
    auto start = nettest::Clock::now();
    for (int i = 0; i < gets; ++i) failures += pdeSnmpGet_XPC(argument) != first;
    report("pdeSnmpGet_XPC, one caller", gets, failures, nettest::secondsSince(start));

    const int callers = 4;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed; the sum is taken after every
    // thread has been joined.
    std::vector<int> threadFailures(callers, 0);
    start = nettest::Clock::now();
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            // Integer division drops the remainder: 3002 GETs give 750 per caller, and the report
            // is passed 3000, the number really made.
            for (int i = 0; i < gets / callers; ++i)
                threadFailures[t] += pdeSnmpGet_XPC(argument) != first;
        });
    }
    for (auto& t : threads) t.join();
    int parallelFailures = 0;
    for (int f : threadFailures) parallelFailures += f;
    report("pdeSnmpGet_XPC, 4 callers (run one by one)", gets / callers * callers, parallelFailures,
           nettest::secondsSince(start));

    failures = 0;
    start = nettest::Clock::now();
    for (int i = 0; i < gets; ++i) failures += !librarySynchronousGet(agent.address());
    report("net-snmp snmp_synch_response, same process", gets, failures,
           nettest::secondsSince(start));

    failures = 0;
    start = nettest::Clock::now();
    for (int i = 0; i < commandRuns; ++i) failures += !runSnmpget(agent.address());
    report("snmpget command, a process per GET", commandRuns, failures,
           nettest::secondsSince(start));
    return 0;
}
