// ZovServiceXPC: the device service. Serves the protocol on its listener until the
// process is ended from outside, or until nobody has been connected for a while
// (OBRENTA_SERVICE_IDLE_SECONDS, 60 by default, 0 for never).
#include <signal.h>
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "Protocol.h"
#include "xpc/Listener.h"

int main() {
    try {
        ::signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply must not end the service
        // A file-size limit makes a too-large write fail (and the property-list write
        // leave the old file alone) instead of ending the service.
        ::signal(SIGXFSZ, SIG_IGN);
        ::openlog("ZovServiceXPC", LOG_PID, LOG_USER);
        svc::MacZovXPCServiceDelegateC1F2FF99_B7BB_4FF5_972F_A35297039F50 delegate;
        std::unique_ptr<xpc::Listener> listener = xpc::Listener::ServiceListener(svc::kServiceName);
        if (!listener) return 0;
        listener->SetDelegate(&delegate);
        // Started on demand, the service ends after a quiet while and removes its
        // socket; the next client (or the systemd socket unit) starts it again.
        xpc::Limits limits;
        limits.idleExit = std::chrono::seconds(60);
        if (const char* v = std::getenv("OBRENTA_SERVICE_IDLE_SECONDS")) {
            char* end = nullptr;
            const long seconds = std::strtol(v, &end, 10);
            if (end != v && *end == '\0' && seconds >= 0 && seconds <= 86400)
                limits.idleExit = std::chrono::seconds(seconds);
        }
        listener->SetLimits(limits);
        listener->Resume();
    } catch (...) {
    }
    return 0;
}
