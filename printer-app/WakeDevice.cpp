#include "WakeDevice.h"

#include "DeviceUri.h"
#include "NetUtil.h"
#include "xpc/UniqueFd.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace papp {

namespace {

using Clock = std::chrono::steady_clock;

// One connection attempt never waits longer than this: a printer that is waking
// answers a later attempt, and the magic packet is repeated between attempts.
constexpr auto kConnectAttempt = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::seconds(1);
// A packet may be lost, and some printers sleep too deeply to see the first one.
constexpr auto kWakeRepeat = std::chrono::seconds(10);
// As PAPPL's socket device: a read waits this long for the printer to say something.
constexpr int kReadWaitMs = 10000;
// How often a wait looks whether its job was cancelled.
constexpr auto kCancelCheck = std::chrono::milliseconds(100);

struct WakeDevice {
    WakeDeviceAddress address;
    xpc::UniqueFd fd;
    Clock::time_point lastWake{};
    // A wait ended without a connection (it passed, or its job was cancelled): that
    // job's further writes, its final flush among them, fail at once.
    bool waitEnded = false;
    int waitEndedJob = 0;  // its job's id (0: outside a job)
    bool gaveUp = false;   // the last wait passed: the printer is offline
};

int JobKey(pappl_job_t* job) { return job != nullptr ? papplJobGetID(job) : 0; }

bool bCanceled(pappl_job_t* job) { return job != nullptr && papplJobIsCanceled(job); }

// Sleeps for `pause`, or until the job is cancelled.
void vPause(pappl_job_t* job, Clock::duration pause) {
    const auto until = Clock::now() + pause;
    for (auto now = Clock::now(); now < until && !bCanceled(job); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(kCancelCheck, until - now));
}

WakeDevice* DeviceOf(pappl_device_t* device) {
    return static_cast<WakeDevice*>(papplDeviceGetData(device));
}

void SendWake(pappl_device_t* device, WakeDevice* d) {
    if (d->address.mac.empty()) return;
    // The limited broadcast reaches a sleeping printer on the local network, whose
    // address the network may already have forgotten.
    if (SendMagicPacket(nullptr, d->address.mac.c_str(), nullptr) != 0)
        papplDeviceError(device, "Unable to send the Wake-on-LAN packet for %s: %s",
                         d->address.mac.c_str(), std::strerror(errno));
    d->lastWake = Clock::now();
}

// Whether the non-blocking connect on `fd` completes within `limit`; false as soon as
// the job is cancelled (a host that is down answers nothing for the whole limit).
bool bConnected(int fd, std::chrono::milliseconds limit, pappl_job_t* job) {
    const auto until = Clock::now() + limit;
    for (;;) {
        if (bCanceled(job)) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready =
            poll(&p, 1,
                 static_cast<int>(std::min<std::chrono::milliseconds>(left, kCancelCheck).count()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 1) break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// One non-blocking connect to each address of the host, each given `limit`.
xpc::UniqueFd ConnectOnce(const WakeDeviceAddress& address, std::chrono::milliseconds limit,
                          pappl_job_t* job) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(address.port);
    if (getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list) != 0) return {};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        xpc::UniqueFd fd(
            socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
        if (!fd) continue;
        if (connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS || !bConnected(fd.get(), limit, job)) continue;
        }
        const int flags = fcntl(fd.get(), F_GETFL);
        if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) continue;
        const int on = 1;
        (void)setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    return {};
}

// Connects once, retrying and waking the printer until its wait has passed or the
// job that writes is cancelled. Each job gets a wait of its own.
bool bEnsureConnected(pappl_device_t* device, WakeDevice* d) {
    if (d->fd) return true;
    pappl_job_t* job = ServedJob::Current();
    if (d->waitEnded && d->waitEndedJob == JobKey(job)) return false;
    // The packet of the device's open was for an earlier job; the printer may have
    // gone back to sleep since.
    if (d->waitEnded) SendWake(device, d);
    d->waitEnded = false;
    const auto deadline = Clock::now() + std::chrono::seconds(d->address.waitSeconds);
    for (;;) {
        if (bCanceled(job)) break;
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const auto limit = std::min<std::chrono::milliseconds>(
            kConnectAttempt, std::max(left, std::chrono::milliseconds(100)));
        d->fd = ConnectOnce(d->address, limit, job);
        if (d->fd) {
            d->gaveUp = false;
            return true;
        }
        if (bCanceled(job)) break;
        if (Clock::now() >= deadline) {
            d->gaveUp = true;
            papplDeviceError(device,
                             "The printer at %s port %d did not accept a connection within %d s.",
                             d->address.host.c_str(), d->address.port, d->address.waitSeconds);
            break;
        }
        if (!d->address.mac.empty() && Clock::now() - d->lastWake >= kWakeRepeat)
            SendWake(device, d);
        vPause(job, std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
    }
    if (bCanceled(job))
        papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                    "Cancelled while waiting for the printer: nothing was sent.");
    d->waitEnded = true;
    d->waitEndedJob = JobKey(job);
    return false;
}

bool bOpen(pappl_device_t* device, const char* uri, const char* name) {
    (void)name;
    std::unique_ptr<WakeDevice> d(new (std::nothrow) WakeDevice);
    if (!d) return false;
    std::string error;
    if (!ParseWakeDeviceUri(uri, &d->address, &error)) {
        papplDeviceError(device, "Bad device URI: %s.", error.c_str());
        return false;
    }
    SendWake(device, d.get());
    papplDeviceSetData(device, d.release());
    return true;
}

void vClose(pappl_device_t* device) { delete DeviceOf(device); }

ssize_t Write(pappl_device_t* device, const void* buffer, size_t bytes) {
    WakeDevice* d = DeviceOf(device);
    if (!bEnsureConnected(device, d)) return -1;
    const auto* p = static_cast<const char*>(buffer);
    size_t left = bytes;
    while (left > 0) {
        const ssize_t n = send(d->fd.get(), p, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            papplDeviceError(device, "Unable to write to the printer: %s", std::strerror(errno));
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(bytes);
}

ssize_t Read(pappl_device_t* device, void* buffer, size_t bytes) {
    WakeDevice* d = DeviceOf(device);
    if (!bEnsureConnected(device, d)) return -1;
    pollfd p{d->fd.get(), POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, kReadWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return ready;
    ssize_t n;
    do {
        n = recv(d->fd.get(), buffer, bytes, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

pappl_preason_t Status(pappl_device_t* device) {
    const WakeDevice* d = DeviceOf(device);
    return d != nullptr && d->gaveUp ? PAPPL_PREASON_OFFLINE : PAPPL_PREASON_NONE;
}

}  // namespace

void RegisterWakeDeviceScheme() {
    // PAPPL makes its own schemes (socket, usb, ...) when it first looks one up, but
    // not when a scheme is added first: the table would then hold ours alone.
    (void)papplDeviceIsSupported("socket://localhost");
    papplDeviceAddScheme(kWakeScheme, PAPPL_DEVTYPE_CUSTOM_NETWORK, nullptr, bOpen, vClose, Read,
                         Write, Status, nullptr);
}

}  // namespace papp
