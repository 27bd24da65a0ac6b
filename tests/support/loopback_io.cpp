/*
 * Wraps blocking TCP sockets on the loopback address. A caller listens, learns the port the kernel
 * chose, connects to it and moves whole buffers with the two loops at the end. A returned
 * descriptor belongs to the caller; on failure it is closed here.
 */
#include "tests/support/loopback_io.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

int ListenLoopback(uint16_t* pPort) {
    const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(sa);
    // Port 0 lets the kernel choose during bind, so getsockname has to come after it to learn the
    // real port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &nLen) != 0) {
        close(fd);
        return -1;
    }
    *pPort = ntohs(sa.sin_port);
    return fd;
}

int ConnectLoopback(uint16_t nPort) {
    const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return -1;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        // send may take fewer bytes than asked, so the loop goes on from there. After false, part
        // of the data may already be out.
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool RecvAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t k = recv(fd, p, n, 0);
        // 0 means that the peer closed, a failure here because bytes are still due.
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}
