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

int32_t TCP_OneConnect_NoBlock(LinkPort* pLink, ConnParam* pConn) {
    if (!pLink || !pConn)
        return 0;
    if (pLink->bEnabled == 0)
        return 0;
    if (pLink->hSocket != kNoSocket && pLink->hSocket != 0)
        return 0; // a link that already has a socket is not connected again

    const PlatSocket s = PlatTcpSocket();
    if (s == kPlatNoSocket)
        return 0;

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
        if (PlatSelectConnect(s, nSec, nUsec, &bFailed) <= 0) {
            std::printf(kFmtSelectFalse, kMsgSelectFalse, kMsgConnectRoutine, errno);
        } else {
            const int32_t nErr = PlatSocketError(s);
            if (nErr == 0 && !bFailed)
                bConnected = true;
            else
                std::printf(kFmtSocketError, kMsgSocketError, kMsgConnectRoutine, nErr);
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

int32_t MB_STDCALL MB_Open(PlcDevice* pDev, uint32_t nUnused1, uint32_t nUnused2) {
    (void)nUnused1;
    (void)nUnused2;
    if (!pDev)
        return 0;
    DriverPrivate* pPriv = pDev->pPrivate;
    LinkPort* pLink = pDev->pLink;
    const uint32_t nKind = pLink ? pLink->nKind : 0;
    ResetLinkState(pDev);
    if (nKind == kLinkKindTcpClient) {
        if (TCP_OneConnect_NoBlock(pLink, &pDev->Conn) == 1) {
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
        return 1;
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
    if (nKind == kLinkKindTcpClient)
        return TCP_Close(pLink);
    if (nKind == kLinkKindHostManaged)
        return 1;
    return 0;
}
