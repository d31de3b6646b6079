/*
 * Implements the fixtures that network tests run on: scratch directories, request strings, kernel
 * settings and a live SNMP agent. SnmpAgent::start writes pass scripts and a configuration into
 * its own TempDir, then hands that directory to Snmpd::start, which forks the daemon and polls
 * /proc/net/udp until the port shows up. Cleanup rests on destructors: SnmpAgent declares its
 * directory before its daemon, so the daemon is stopped before the files it uses are removed.
 * Failures come back as false, with a reason where the caller passes a string for one.
 */
#include "NetTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef SNMPD_PATH
#define SNMPD_PATH "snmpd"
#endif

namespace nettest {

namespace {

// Works depth first, because rmdir only removes an empty directory. lstat makes a symbolic link
// count as a plain entry, so the link is unlinked and its target is left alone. A path that does
// not exist is ignored.
void removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

bool writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing first flushes the buffer, so a failed write shows in good(). The chmod then sets the
    // exact mode whatever the umask is, also on a file that already existed.
    out.close();
    return out.good() && chmod(path.c_str(), mode) == 0;
}

// Whether some socket is bound to UDP 127.0.0.1:port in this namespace.
bool udpPortBound(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream in("/proc/net/udp");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, address;
        fields >> slot >> address;
        if (address == local) return true;
    }
    return false;
}

}  // namespace

TempDir::TempDir() {
    char pattern[] = "/tmp/obrenta-net.XXXXXX";
    const char* made = mkdtemp(pattern);
    // If mkdtemp fails, the placeholder path makes later file operations fail in the test, and the
    // destructor finds nothing to remove.
    path_ = made != nullptr ? made : "/nonexistent";
}

TempDir::~TempDir() { removeTree(path_); }

std::string snmpArgument(const std::string& cancelFlag, const std::string& cancelFile,
                         const std::vector<std::string>& words, const std::string& timeout,
                         const std::string& retries, const std::string& iType,
                         const std::string& rtnCharFlag) {
    // Each value stands before its marker. For the words snmpget and -V with the default iType,
    // the string begins "2:argCount:2:iType:" and ends "snmpget:arg:-V:arg:". No escaping is done,
    // so a word that itself contains ":arg:" adds a marker that argCount does not count.
    std::string arg = std::to_string(words.size()) + ":argCount:" + iType + ":iType:" + cancelFlag +
                      ":cancelFlag:" + cancelFile + ":CancelFileName:" + timeout +
                      ":gSnmpTimeout:" + retries + ":gSnmpRetries:" + rtnCharFlag + ":rtnCharFlag:";
    for (const std::string& w : words) arg += w + ":arg:";
    return arg;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool appendCancelByte(const std::string& path) {
    // Without O_CREAT a missing file makes open fail, so the caller gets false and no new file
    // appears.
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    const unsigned char byte = 0x01;
    bool ok = write(fd, &byte, 1) == 1;
    close(fd);
    return ok;
}

std::size_t threadCount() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

bool InPrivateNetns(std::string* why) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        *why = "cannot list the network interfaces";
        return false;
    }
    bool onlyLoopback = true;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs gives an entry per address, so "lo" can occur several times; names are
        // compared instead of entries counted. *why is written only when the result is false.
        if (std::strcmp(i->ifa_name, "lo") != 0) {
            *why = std::string("interface ") + i->ifa_name + " present: not a private namespace";
            onlyLoopback = false;
            break;
        }
    }
    freeifaddrs(list);
    return onlyLoopback;
}

ProcSetting::ProcSetting(std::string path, const std::string& value) : path_(std::move(path)) {
    std::ifstream in(path_);
    std::getline(in, old_);
    // With no old value read there is nothing to restore, so the setting is left untouched and ok_
    // stays false, which also keeps the destructor from writing.
    if (!in) return;
    std::ofstream out(path_);
    out << value << '\n';
    // The kernel may reject a value only when the buffered text is really written, so the stream
    // is closed before its state is checked.
    out.close();
    ok_ = out.good();
}

ProcSetting::~ProcSetting() {
    if (!ok_) return;
    std::ofstream out(path_);
    out << old_ << '\n';
}

bool SnmpAgent::start(std::string* error) {
    const std::string dir = dir_.path();
    // snmpd runs a pass script with -g and the OID for a GET and expects three lines: OID, type,
    // value. Other requests exit without output, as does an OID that no case matches, and the
    // agent takes that as no such object.
    const std::string header = "#!/bin/sh\n[ \"$1\" = \"-g\" ] || exit 0\nB=.1.3.6.1.4.1.99999\n";
    std::string longOid = ".1.3";  // encodable: the first two sub-identifiers are small
    for (int i = 0; i < 30; ++i) longOid += ".123456789";
    // The && chain stops at the first file that cannot be written, and the daemon is then not
    // started.
    bool ok = writeFile(dir + "/integer.sh",
                        header +
                            "case \"$2\" in\n"
                            "$B.1.1) printf '%s\\ninteger\\n-42\\n' \"$2\";;\n"
                            "$B.1.2) printf '%s\\ninteger\\n2147483647\\n' \"$2\";;\n"
                            "esac\n",
                        0755) &&
              writeFile(dir + "/string.sh",
                        header +
                            "case \"$2\" in\n"
                            "$B.2.1) printf '%s\\nstring\\nhello world\\n' \"$2\";;\n"
                            "$B.2.2) printf '%s\\noctet\\n00 1A 2B 3C 4D 5E\\n' \"$2\";;\n"
                            "$B.2.3) printf '%s\\noctet\\n41 42 00 43\\n' \"$2\";;\n"
                            "$B.2.4) printf '%s\\nstring\\n" +
                            std::string(300, 'x') +
                            "\\n' \"$2\";;\n"
                            "$B.2.5) printf '%s\\noctet\\n0A 0B\\n' \"$2\";;\n"
                            "esac\n",
                        0755) &&
              writeFile(dir + "/oid.sh",
                        header +
                            "case \"$2\" in\n"
                            "$B.3.1) printf '%s\\nobjectid\\n.1.3.6.1.4.1\\n' \"$2\";;\n"
                            "$B.3.2) printf '%s\\nobjectid\\n" +
                            longOid +
                            "\\n' \"$2\";;\n"
                            "esac\n",
                        0755) &&
              writeFile(dir + "/snmpd.conf", "agentAddress udp:" + address() +
                                                 "\n"
                                                 "rocommunity public 127.0.0.1\n"
                                                 "createUser nauser\n"
                                                 "rouser nauser noauth\n"
                                                 "createUser authuser SHA authpass12345\n"
                                                 "rouser authuser auth\n"
                                                 "dontLogTCPWrappersConnects yes\n"
                                                 "pass .1.3.6.1.4.1.99999.1 /bin/sh " +
                                                 dir +
                                                 "/integer.sh\n"
                                                 "pass .1.3.6.1.4.1.99999.2 /bin/sh " +
                                                 dir +
                                                 "/string.sh\n"
                                                 "pass .1.3.6.1.4.1.99999.3 /bin/sh " +
                                                 dir +
                                                 "/oid.sh\n"
                                                 "[snmp] persistentDir " +
                                                 dir + "/persist\n");
    if (!ok) {
        *error = "cannot write the agent's files in " + dir;
        return false;
    }

    return snmpd_.start(dir, port_, {}, error);
}

bool Snmpd::start(const std::string& dir, int port, const std::vector<std::string>& extraArgs,
                  std::string* error) {
    const std::string conf = dir + "/snmpd.conf";
    const std::string log = dir + "/snmpd.log";
    const std::string persist = dir + "/persist";
    if (mkdir(persist.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + persist;
        return false;
    }
    // -f keeps snmpd in the foreground, so the forked pid stays the agent's own and can be
    // signalled and reaped. -Lo logs to standard output, which the child redirects to the log
    // file, and -C with -c reads only the given configuration.
    std::vector<const char*> argv = {"snmpd", "-f", "-Lo", "-C"};
    for (const std::string& a : extraArgs) argv.push_back(a.c_str());
    argv.push_back("-c");
    argv.push_back(conf.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The agent must not outlive the test, even when the test dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
        setenv("MIBS", "", 1);
        execv(SNMPD_PATH, const_cast<char* const*>(argv.data()));
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process; the parent notices the exit in its polling loop.
        _exit(127);
    }
    pid_ = pid;
    // Up to 500 rounds with 10 ms sleeps, so about 5 seconds before giving up.
    for (int i = 0; i < 500; ++i) {
        if (udpPortBound(port)) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already reaped the child, so its pid may be reused; clearing it keeps
            // stop() from signalling another process.
            pid_ = -1;
            *error = "snmpd exited at start; see " + log;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "snmpd did not bind 127.0.0.1:" + std::to_string(port);
    stop();
    return false;
}

void Snmpd::stop() {
    // Makes repeated calls harmless, and keeps -1 away from kill, where it would address every
    // process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    // Blocks until the agent has ended, so no zombie is left and its files are no longer in use on
    // return.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace nettest
