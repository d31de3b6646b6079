// Helpers shared by the network tests: temporary directories, argument strings of
// pdeSnmpGet_XPC, /proc settings of the private network namespace, a real snmpd.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace nettest {

// A fresh directory under /tmp, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The argument string of pdeSnmpGet_XPC, every marker present.
std::string snmpArgument(const std::string& cancelFlag, const std::string& cancelFile,
                         const std::vector<std::string>& words, const std::string& timeout = "0",
                         const std::string& retries = "0", const std::string& iType = "2",
                         const std::string& rtnCharFlag = "0");

bool exists(const std::string& path);
// Appends the cancel byte 0x01 the way cancelFileWrite_XPC does (never creating).
bool appendCancelByte(const std::string& path);
std::size_t threadCount();

using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when the only network interface is loopback: a private namespace.
bool InPrivateNetns(std::string* why);

// Writes a /proc/sys setting of this namespace and restores the old value.
class ProcSetting {
public:
    ProcSetting(std::string path, const std::string& value);
    ~ProcSetting();
    ProcSetting(const ProcSetting&) = delete;
    ProcSetting& operator=(const ProcSetting&) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    std::string old_;
    bool ok_ = false;
};

// A real snmpd on 127.0.0.1:port, run with the snmpd.conf written in dir (its log
// and persistent state go beside it), ready once the port is bound. The agent dies
// with the test process; stop() ends it by its own pid.
class Snmpd {
public:
    Snmpd() = default;
    ~Snmpd() { stop(); }
    Snmpd(const Snmpd&) = delete;
    Snmpd& operator=(const Snmpd&) = delete;
    bool start(const std::string& dir, int port, const std::vector<std::string>& extraArgs,
               std::string* error);
    void stop();

private:
    pid_t pid_ = -1;
};

// A real snmpd on 127.0.0.1:port, with pass scripts under .1.3.6.1.4.1.99999:
//   .1.1 INTEGER -42            .1.2 INTEGER 2147483647
//   .2.1 "hello world"          .2.2 00 1A 2B 3C 4D 5E     .2.3 41 42 00 43
//   .2.4 300 x "x"              .2.5 0A 0B
//   .3.1 OID .1.3.6.1.4.1       .3.2 OID 1.3 and 30 x 123456789 (303 characters)
// Anything else under .1, .2 and .3 is missing.
class SnmpAgent {
public:
    explicit SnmpAgent(int port) : port_(port) {}
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;
    bool start(std::string* error);
    void stop() { snmpd_.stop(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    TempDir dir_;
    Snmpd snmpd_;
};

}  // namespace nettest
