#include "bench/packet_delay.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool g_bPrivate = false;

std::string Errno(const char* pszWhat) {
    return std::string(pszWhat) + ": " + std::strerror(errno);
}

// A netlink message to the queue subsystem: header, the queue's generic header, attributes.
struct QueueMsg {
    alignas(4) uint8_t aBuf[128];
    uint32_t nLen = 0;

    QueueMsg(uint16_t nType, uint16_t nFlags, uint16_t nQueue) {
        std::memset(aBuf, 0, sizeof(aBuf));
        nlmsghdr* h = reinterpret_cast<nlmsghdr*>(aBuf);
        h->nlmsg_type = uint16_t(NFNL_SUBSYS_QUEUE << 8 | nType);
        h->nlmsg_flags = uint16_t(NLM_F_REQUEST | nFlags);
        nfgenmsg* g = reinterpret_cast<nfgenmsg*>(aBuf + NLMSG_HDRLEN);
        g->nfgen_family = AF_UNSPEC;
        g->version = NFNETLINK_V0;
        g->res_id = htons(nQueue);
        nLen = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
        h->nlmsg_len = nLen;
    }
    void Attr(uint16_t nType, const void* p, uint32_t n) {
        nlattr* a = reinterpret_cast<nlattr*>(aBuf + nLen);
        a->nla_type = nType;
        a->nla_len = uint16_t(NLA_HDRLEN + n);
        std::memcpy(aBuf + nLen + NLA_HDRLEN, p, n);
        nLen += NLA_ALIGN(NLA_HDRLEN + n);
        reinterpret_cast<nlmsghdr*>(aBuf)->nlmsg_len = nLen;
    }
};

bool SendMsg(int fd, const QueueMsg& m) {
    sockaddr_nl sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.nl_family = AF_NETLINK;
    return sendto(fd, m.aBuf, m.nLen, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) ==
           ssize_t(m.nLen);
}

// Sends a request that asks for an acknowledgement and waits for it: 0, or the kernel's error.
int Request(int fd, const QueueMsg& m) {
    if (!SendMsg(fd, m))
        return errno ? errno : EIO;
    alignas(4) uint8_t aBuf[1024];
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0)
        return ETIMEDOUT;
    const ssize_t n = recv(fd, aBuf, sizeof(aBuf), 0);
    if (n < ssize_t(NLMSG_HDRLEN + sizeof(nlmsgerr)))
        return EIO;
    const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(aBuf);
    if (h->nlmsg_type != NLMSG_ERROR)
        return EIO;
    return -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
}

// Adds one rule to the private network's filter table, with whichever iptables is there.
bool AddRule(const std::string& rule) {
    const std::string cmd =
        "{ iptables-legacy -w " + rule + " || iptables -w " + rule + "; } >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace

bool EnterPrivateNetwork(std::string* pWhy) {
    if (g_bPrivate)
        return true;
    if (unshare(CLONE_NEWNET) != 0) {
        *pWhy = Errno("no network namespace of its own (unshare)");
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    std::strcpy(ifr.ifr_name, "lo");
    bool bUp = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    bUp = bUp && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (s >= 0)
        close(s);
    if (!bUp) {
        *pWhy = Errno("the private network's loopback did not come up");
        return false;
    }
    g_bPrivate = true;
    return true;
}

bool InPrivateNetwork() {
    return g_bPrivate;
}

PacketDelay::PacketDelay(int nDelayUs) : nDelayUs_(nDelayUs) {}

PacketDelay::~PacketDelay() {
    Stop();
}

bool PacketDelay::Start(std::string* pWhy) {
    if (!g_bPrivate) {
        *pWhy = "no network of its own for the queue rules (run as root)";
        return false;
    }
    static uint16_t s_nNextQueue = 40;
    nQueue_ = s_nNextQueue++;
    fd_ = socket(AF_NETLINK, SOCK_RAW, NETLINK_NETFILTER);
    if (fd_ < 0) {
        *pWhy = Errno("netfilter socket");
        return false;
    }
    int nRcvBuf = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof(nRcvBuf));
    QueueMsg bind(NFQNL_MSG_CONFIG, NLM_F_ACK, nQueue_);
    nfqnl_msg_config_cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.command = NFQNL_CFG_CMD_BIND;
    cmd.pf = htons(AF_INET);
    bind.Attr(NFQA_CFG_CMD, &cmd, sizeof(cmd));
    int nErr = Request(fd_, bind);
    if (nErr == 0) {
        // only the verdict's identifier is needed, not the segment's bytes
        QueueMsg params(NFQNL_MSG_CONFIG, NLM_F_ACK, nQueue_);
        nfqnl_msg_config_params cp;
        std::memset(&cp, 0, sizeof(cp));
        cp.copy_range = htonl(0);
        cp.copy_mode = NFQNL_COPY_META;
        params.Attr(NFQA_CFG_PARAMS, &cp, sizeof(cp));
        nErr = Request(fd_, params);
    }
    if (nErr != 0) {
        *pWhy = std::string("netfilter queue not bound: ") + std::strerror(nErr);
        close(fd_);
        fd_ = -1;
        return false;
    }
    thread_ = std::thread(&PacketDelay::Run, this);
    return true;
}

bool PacketDelay::Route(uint16_t nPort, std::string* pWhy) {
    if (fd_ < 0 || !g_bPrivate) {
        *pWhy = "the delay is not running";
        return false;
    }
    const std::string q = " -j NFQUEUE --queue-num " + std::to_string(nQueue_);
    const std::string p = std::to_string(nPort);
    // Held where the loopback delivers them, not on the way out: a segment still owned by its
    // sending socket would count against that socket's queue limit (TCP small queues) and hold
    // its next segments back until it has been let go, which a real link does not.
    if (!AddRule("-t mangle -A PREROUTING -i lo -p tcp --sport " + p + q) ||
        !AddRule("-t mangle -A PREROUTING -i lo -p tcp --dport " + p + q)) {
        *pWhy = "iptables could not add the queue rules (make bench installs iptables)";
        return false;
    }
    return true;
}

void PacketDelay::Stop() {
    bStop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool PacketDelay::Verdict(uint32_t nId) {
    QueueMsg m(NFQNL_MSG_VERDICT, 0, nQueue_);
    nfqnl_msg_verdict_hdr v;
    v.verdict = htonl(NF_ACCEPT);
    v.id = htonl(nId);
    m.Attr(NFQA_VERDICT_HDR, &v, sizeof(v));
    return SendMsg(fd_, m);
}

// The segments in the order the kernel queued them, each let go once its delay has passed:
// with one delay for all, the order on the link is kept.
void PacketDelay::Run() {
    prctl(PR_SET_TIMERSLACK, 1UL); // wake at the time asked, not up to 50 us later
    struct Held {
        Clock::time_point due;
        uint32_t nId;
    };
    std::deque<Held> held;
    const auto delay = std::chrono::microseconds(nDelayUs_);
    alignas(4) static thread_local uint8_t aBuf[65536];
    while (!bStop_) {
        Clock::time_point now = Clock::now();
        while (!held.empty() && held.front().due <= now) {
            Verdict(held.front().nId);
            held.pop_front();
        }
        long nWaitNs = 50000000; // look at the stop flag every 50 ms
        if (!held.empty()) {
            const long n =
                long(std::chrono::duration_cast<std::chrono::nanoseconds>(held.front().due - now)
                         .count());
            nWaitNs = n < nWaitNs ? n : nWaitNs;
        }
        pollfd p = {fd_, POLLIN, 0};
        timespec ts = {nWaitNs / 1000000000, nWaitNs % 1000000000};
        if (ppoll(&p, 1, &ts, nullptr) <= 0)
            continue;
        for (;;) {
            const ssize_t n = recv(fd_, aBuf, sizeof(aBuf), MSG_DONTWAIT);
            if (n <= 0)
                break;
            const Clock::time_point t = Clock::now();
            int nLeft = int(n);
            for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(aBuf); NLMSG_OK(h, nLeft);
                 h = NLMSG_NEXT(h, nLeft)) {
                if ((h->nlmsg_type & 0xFF) != NFQNL_MSG_PACKET)
                    continue;
                const uint8_t* pAttr =
                    reinterpret_cast<const uint8_t*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(nfgenmsg));
                const uint8_t* pEnd = reinterpret_cast<const uint8_t*>(h) + h->nlmsg_len;
                while (pAttr + NLA_HDRLEN <= pEnd) {
                    const nlattr* a = reinterpret_cast<const nlattr*>(pAttr);
                    if (a->nla_len < NLA_HDRLEN)
                        break;
                    if ((a->nla_type & NLA_TYPE_MASK) == NFQA_PACKET_HDR) {
                        nfqnl_msg_packet_hdr ph;
                        std::memcpy(&ph, pAttr + NLA_HDRLEN, sizeof(ph));
                        held.push_back({t + delay, ntohl(ph.packet_id)});
                        ++nSegments_;
                        break;
                    }
                    pAttr += NLA_ALIGN(a->nla_len);
                }
            }
        }
    }
    for (const Held& h : held)
        Verdict(h.nId); // nothing stays queued behind the stop
}
