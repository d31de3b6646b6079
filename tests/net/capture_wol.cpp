// Captures the datagrams that reach UDP port 9 of this (private) namespace:
//   net_capture_wol READY_FILE IDLE_MS
// Binds 0.0.0.0:9, creates READY_FILE, then prints one line per datagram, its length
// and its bytes in hexadecimal, until IDLE_MS pass without one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s READY_FILE IDLE_MS\n", argv[0]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(9);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::perror("net_capture_wol: bind 0.0.0.0:9");
        return 1;
    }
    int ready = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (ready < 0) {
        std::perror("net_capture_wol: ready file");
        return 1;
    }
    close(ready);
    const int idleMs = std::atoi(argv[2]);
    unsigned char buffer[2048];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, idleMs) != 1) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) break;
        std::printf("%zd ", n);
        for (ssize_t i = 0; i < n; ++i) std::printf("%02x", buffer[i]);
        std::printf("\n");
        std::fflush(stdout);
    }
    close(fd);
    return 0;
}
