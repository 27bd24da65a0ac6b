// Link open and close: the bounded non-blocking TCP connect of a kind 4 link, and
// its close. Kind 3 links are the host's; any other kind is neither opened nor closed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "host/messages.h"
#include "platform/platform.h"

void ConnectTimeoutParts(int32_t nTimeoutMs, int32_t* pSec, int32_t* pUsec) {
    // C++ division truncates toward zero, so a negative time-out gives negative parts
    if (pSec)
        *pSec = nTimeoutMs / 1000;
    if (pUsec)
        *pUsec = (nTimeoutMs % 1000) * 1000;
}

int32_t TCP_OneConnect_NoBlock(LinkPort* pLink, ConnParam* pConn, ConnectOutcome* pOutcome) {
    ConnectOutcome o = {ConnectOutcome::Connected, 0};
    ConnectOutcome& r = pOutcome ? *pOutcome : o;
    r = o;
    if (!pLink || !pConn)
        return 0;
    if (pLink->bEnabled == 0) {
        r.kind = ConnectOutcome::Disabled;
        return 0;
    }
    if (pLink->hSocket != kNoSocket && pLink->hSocket != 0) {
        r.kind = ConnectOutcome::HasSocket;
        return 0; // a link that already has a socket is not connected again
    }

    const PlatSocket s = PlatTcpSocket();
    if (s == kPlatNoSocket) {
        r = {ConnectOutcome::NoSocket, PlatLastSocketError()};
        return 0;
    }

    if (!pLink->pAuxBlock) {
        // the host's block; a failed allocation leaves the pointer null and the connect goes on
        pLink->pAuxBlock = std::calloc(1, kLinkAuxBlockSize);
    }

    PlatSetNonBlocking(s, 1);
    bool bConnected = PlatConnect(s, pConn->nIpAddr, pConn->nPort) >= 0;
    if (!bConnected) {
        int32_t nSec = 0;
        int32_t nUsec = 0;
        ConnectTimeoutParts(pConn->nTimeoutMs, &nSec, &nUsec);
        int32_t bFailed = 0;
        const int32_t nReady = PlatSelectConnect(s, nSec, nUsec, &bFailed);
        if (nReady <= 0) {
            r = nReady == 0 ? ConnectOutcome{ConnectOutcome::TimedOut, 0}
                            : ConnectOutcome{ConnectOutcome::WaitFailed, PlatLastSocketError()};
            std::printf(kFmtSelectFalse, kMsgSelectFalse, kMsgConnectRoutine, errno);
        } else {
            const int32_t nErr = PlatSocketError(s);
            if (nErr == 0 && !bFailed) {
                bConnected = true;
            } else {
                r = {ConnectOutcome::SocketError, nErr};
                std::printf(kFmtSocketError, kMsgSocketError, kMsgConnectRoutine, nErr);
            }
        }
    }

    if (!bConnected) {
        PlatCloseSocket(s);
        pLink->hSocket = kNoSocket;
        pConn->hSocket = kNoSocket;
        std::printf(kFmtConnectFailed, kMsgConnectFailed, kMsgConnectRoutine, errno);
        return 0;
    }

    // the host's send and receive entry points work on a blocking socket
    PlatSetNonBlocking(s, 0);
    pLink->hSocket = s;
    pConn->hSocket = s;
    return 1;
}

int32_t TCP_Close(LinkPort* pLink) {
    if (!pLink)
        return 0;
    const uint32_t hSocket = pLink->hSocket;
    int32_t nResult = 0;
    if (pLink->bActive != 0 && pLink->bEnabled != 0) {
        std::free(pLink->pAuxBlock);
        pLink->pAuxBlock = nullptr;
        nResult = 1;
    }
    if (hSocket != kNoSocket && hSocket != 0) { // 0 is no socket, as for the connect
        PlatCloseSocket(hSocket);
        pLink->hSocket = kNoSocket;
    }
    return nResult;
}

namespace {

// "connect 192.168.0.10:502: " for the log's lines of the link.
void PutPeer(LogText& t, const char* pszWhat, const ConnParam& c) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&c.nIpAddr); // network byte order
    LogPut(t, "%s %u.%u.%u.%u:%u", pszWhat, unsigned(b[0]), unsigned(b[1]), unsigned(b[2]),
           unsigned(b[3]), unsigned(c.nPort));
}

void PutError(LogText& t, int32_t nErr) {
    char aText[160];
    PlatErrorText(nErr, aText, int32_t(sizeof(aText)));
    LogPut(t, "error %d (%s)", int(nErr), aText);
}

void LogConnect(PlcDevice* pDev, DeviceLog* pLog, const ConnectOutcome& o, uint64_t nUs) {
    LogText t;
    LogStart(t);
    PutPeer(t, "connect", pDev->Conn);
    switch (o.kind) {
        case ConnectOutcome::Connected:
            LogPut(t, ": connected in ");
            LogPutMs(t, nUs);
            break;
        case ConnectOutcome::Disabled:
            LogPut(t, ": not tried: the link is not enabled");
            break;
        case ConnectOutcome::HasSocket:
            LogPut(t, ": not tried: the link has a socket already (not closed since its open)");
            break;
        case ConnectOutcome::NoSocket:
            LogPut(t, ": no socket: ");
            PutError(t, o.nErr);
            break;
        case ConnectOutcome::TimedOut:
            LogPut(t, ": failed after ");
            LogPutMs(t, nUs);
            LogPut(t, ": no connection within the time-out (%d ms)", int(pDev->Conn.nTimeoutMs));
            break;
        case ConnectOutcome::WaitFailed:
            LogPut(t, ": failed after ");
            LogPutMs(t, nUs);
            LogPut(t, ": the wait for the connection failed: ");
            PutError(t, o.nErr);
            break;
        case ConnectOutcome::SocketError:
            LogPut(t, ": failed after ");
            LogPutMs(t, nUs);
            LogPut(t, ": ");
            PutError(t, o.nErr);
            break;
    }
    LogWrite(pLog, LogStation(pLog), t);
}

} // namespace

int32_t MB_STDCALL MB_Open(PlcDevice* pDev, uint32_t nUnused1, uint32_t nUnused2) {
    (void)nUnused1;
    (void)nUnused2;
    if (!pDev)
        return 0;
    DriverPrivate* pPriv = pDev->pPrivate;
    LinkPort* pLink = pDev->pLink;
    const uint32_t nKind = pLink ? pLink->nKind : 0;
    ResetLinkState(pDev);
    DeviceLog* pLog = DeviceLogOf(pDev);
    if (nKind == kLinkKindTcpClient) {
        ConnectOutcome o = {ConnectOutcome::Connected, 0};
        const uint64_t nStartUs = pLog ? DeviceNowUs(pDev) : 0;
        const int32_t bConnected = TCP_OneConnect_NoBlock(pLink, &pDev->Conn, pLog ? &o : nullptr);
        if (pLog)
            LogConnect(pDev, pLog, o, DeviceNowUs(pDev) - nStartUs);
        if (bConnected == 1) {
            // Several requests under way must each go out at once in a segment of its own: some
            // devices answer only the first request of a segment. Their answers come unasked,
            // so they are acknowledged at once: a server that holds each answer until the last
            // one is acknowledged would otherwise wait for the delayed acknowledgement.
            if (DeviceOptions(pDev).nMaxPending > 1) {
                PlatSetNoDelay(pLink->hSocket, 1);
                PlatAckAtOnce(pLink->hSocket);
            }
            return 1;
        }
    } else if (nKind == kLinkKindHostManaged) {
        if (pLog)
            LogLine(pLog, LogStation(pLog), "open: the host's own link");
        return 1;
    } else if (pLog) {
        LogLine(pLog, LogStation(pLog), "open: link kind %u, which the driver does not open",
                unsigned(nKind));
    }
    // a failed connect, or a link kind the driver neither opens nor closes
    if (!pPriv)
        return 0;
    pPriv->bCommErr = 1;
    return 1;
}

int32_t MB_STDCALL MB_Close(PlcDevice* pDev, uint32_t nUnused1, uint32_t nUnused2) {
    (void)nUnused1;
    (void)nUnused2;
    if (!pDev)
        return 0;
    LinkPort* pLink = pDev->pLink;
    const uint32_t nKind = pLink ? pLink->nKind : 0;
    ResetLinkState(pDev);
    if (DeviceLog* pLog = DeviceLogOf(pDev)) {
        if (nKind == kLinkKindTcpClient) {
            LogText t;
            LogStart(t);
            PutPeer(t, "close", pDev->Conn);
            if (pLink->hSocket == kNoSocket || pLink->hSocket == 0)
                LogPut(t, ": no connection to close");
            LogWrite(pLog, LogStation(pLog), t);
        } else if (nKind == kLinkKindHostManaged) {
            LogLine(pLog, LogStation(pLog), "close: the host's own link");
        }
    }
    if (nKind == kLinkKindTcpClient)
        return TCP_Close(pLink);
    if (nKind == kLinkKindHostManaged)
        return 1;
    return 0;
}
