/*
 * Runs one thread that accepts clients and answers their Modbus requests from a mapping shared
 * with the test. Start opens the listener and launches Serve, which waits in select on the
 * listener and the clients; Stop raises a flag, joins the thread and then frees what it used. One
 * libmodbus context serves all clients, its socket being switched before each request. The mapping
 * lives from constructor to destructor, so its contents survive a stop and a new start.
 */
#include "tests/support/mb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

MbServer::MbServer(int nBits, int nInputBits, int nRegisters, int nInputRegisters) {
    map_ = modbus_mapping_new(nBits, nInputBits, nRegisters, nInputRegisters);
}

MbServer::~MbServer() {
    Stop();
    if (map_)
        modbus_mapping_free(map_);
}

bool MbServer::Start(uint16_t nPort) {
    if (Running() || !map_)
        return false;
    ctx_ = modbus_new_tcp("127.0.0.1", nPort);
    if (!ctx_)
        return false;
    listener_ = modbus_tcp_listen(ctx_, 16);
    if (listener_ < 0) {
        modbus_free(ctx_);
        ctx_ = nullptr;
        return false;
    }
    sockaddr_in sa;
    socklen_t nLen = sizeof(sa);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &nLen);
    nPort_ = ntohs(sa.sin_port);
    bStop_ = false;
    thread_ = std::thread(&MbServer::Serve, this);
    return true;
}

void MbServer::Stop() {
    // The thread uses listener_ and ctx_, so it is joined before they go. A second call finds
    // nothing left to do, which lets the destructor call this after an explicit stop.
    if (thread_.joinable()) {
        bStop_ = true;
        thread_.join();
    }
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
    if (ctx_) {
        modbus_free(ctx_);
        ctx_ = nullptr;
    }
}

void MbServer::Serve() {
    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!bStop_) {
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(listener_, &rset);
        int nMax = listener_;
        for (int c : clients) {
            FD_SET(c, &rset);
            if (c > nMax)
                nMax = c;
        }
        timeval tv = {0, 20000}; // look at the stop flag every 20 ms
        // After a time-out or an error there is nothing to read from rset, so the round ends and
        // the flag is looked at again.
        if (select(nMax + 1, &rset, nullptr, nullptr, &tv) <= 0)
            continue;
        if (FD_ISSET(listener_, &rset)) {
            const int c = accept(listener_, nullptr, nullptr);
            if (c >= 0) {
                // answers leave at once, also several in a row for requests sent together
                int nOn = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
                clients.push_back(c);
                ++nConnections_;
            }
        }
        for (size_t i = 0; i < clients.size();) {
            const int c = clients[i];
            // A client accepted in this round was not in the set given to select, so it is skipped
            // here and read in a later round.
            if (!FD_ISSET(c, &rset)) {
                ++i;
                continue;
            }
            modbus_set_socket(ctx_, c);
            const int n = modbus_receive(ctx_, query);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                // counted before the answer leaves, so a client that has its answer sees it
                ++nRequests_;
                modbus_reply(ctx_, query, n, map_);
                ++i;
            } else if (n == 0) {
                ++i; // a request for another unit or ignored: nothing to answer
            } else {
                close(c); // the client went away, or sent something unreadable
                // The next client moves into slot i, so i stays.
                clients.erase(clients.begin() + long(i));
            }
        }
    }
    for (int c : clients)
        close(c);
}
