// ZovServiceXPC: the device service. Serves the protocol on its listener until the
// process is ended from outside.
#include <signal.h>
#include <syslog.h>

#include <memory>

#include "Protocol.h"
#include "xpc/Listener.h"

int main() {
    try {
        ::signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply must not end the service
        ::openlog("ZovServiceXPC", LOG_PID, LOG_USER);
        svc::MacZovXPCServiceDelegateC1F2FF99_B7BB_4FF5_972F_A35297039F50 delegate;
        std::unique_ptr<xpc::Listener> listener = xpc::Listener::ServiceListener(svc::kServiceName);
        if (!listener) return 0;
        listener->SetDelegate(&delegate);
        listener->Resume();
    } catch (...) {
    }
    return 0;
}
