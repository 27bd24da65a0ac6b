/*
 * Answers Modbus reads from a background thread, where one select loop watches the listening
 * socket and the connected clients. Start fills the registers, opens the socket and learns its
 * port before it launches the thread. From then on the libmodbus context belongs to that thread,
 * until Stop raises the atomic flag, joins it and only then frees what it used.
 */
#include "bench/block_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

BlockServer::BlockServer(bool bNoDelay) : bNoDelay_(bNoDelay) {}

BlockServer::~BlockServer() {
    Stop();
}

bool BlockServer::Start() {
    map_ = modbus_mapping_new(0, 0, kRegisters, 0);
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    if (!map_ || !ctx_)
        return false;
    for (int i = 0; i < kRegisters; ++i)
        map_->tab_registers[i] = ValueOf(i);
    listener_ = modbus_tcp_listen(ctx_, 8);
    if (listener_ < 0)
        return false;
    // The context was created with port 0, which lets the system choose, so the real port can be
    // read only once the socket is bound.
    sockaddr_in sa;
    socklen_t nLen = sizeof(sa);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &nLen);
    nPort_ = ntohs(sa.sin_port);
    thread_ = std::thread(&BlockServer::Serve, this);
    return true;
}

// Can be called repeatedly and after a failed Start, since each handle is tested and then cleared.
void BlockServer::Stop() {
    bStop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
    if (ctx_)
        modbus_free(ctx_);
    ctx_ = nullptr;
    if (map_)
        modbus_mapping_free(map_);
    map_ = nullptr;
}

// The requests of every connection in turn, each answered as it is read: several requests sent
// together are answered one after the other.
void BlockServer::Serve() {
    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!bStop_) {
        // select overwrites the set, and on Linux the timeout as well, so both are built anew each
        // round.
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(listener_, &rset);
        int nMax = listener_;
        for (int c : clients) {
            FD_SET(c, &rset);
            nMax = c > nMax ? c : nMax;
        }
        timeval tv = {0, 20000}; // look at the stop flag every 20 ms
        if (select(nMax + 1, &rset, nullptr, nullptr, &tv) <= 0)
            continue;
        if (FD_ISSET(listener_, &rset)) {
            // The accept call takes a pointer, so it gets a copy and cannot change listener_.
            int s = listener_;
            const int c = modbus_tcp_accept(ctx_, &s);
            if (c >= 0) {
                if (bNoDelay_) {
                    int nOn = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
                }
                clients.push_back(c);
            }
        }
        // A client accepted just above is not in rset and waits for the next round. The index
        // stays put after an erase, because the next client moves into that slot.
        for (size_t i = 0; i < clients.size();) {
            const int c = clients[i];
            if (!FD_ISSET(c, &rset)) {
                ++i;
                continue;
            }
            // The context holds one socket at a time, and accept changes it too.
            modbus_set_socket(ctx_, c);
            const int n = modbus_receive(ctx_, query);
            if (n > 0)
                modbus_reply(ctx_, query, n, map_);
            // Zero means a request to ignore: no reply, but the connection stays.
            if (n >= 0) {
                ++i;
                continue;
            }
            close(c); // the client went away
            clients.erase(clients.begin() + long(i));
        }
    }
    for (int c : clients)
        close(c);
    modbus_set_socket(ctx_, -1);
}
