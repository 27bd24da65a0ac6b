// A link object laid out as the test hosts lay it out: the host's own leading bytes carry a
// pointer back to the object that owns the link, so that the entry points find their owner.
#pragma once

#include <cstring>

#include "host/host_records.h"

template <class Owner>
void InitHostLink(LinkPort& link, Owner* pOwner, uint32_t nKind, PFN_LinkSignal pfnPrepare,
                  PFN_LinkSignal pfnBusy, PFN_LinkIo pfnRecv, PFN_LinkIo pfnSend) {
    static_assert(sizeof(pOwner) <= sizeof(link.reserved0));
    std::memset(&link, 0, sizeof(link));
    std::memcpy(link.reserved0, &pOwner, sizeof(pOwner));
    link.nKind = nKind;
    link.hSocket = kNoSocket;
    link.pfnPrepare = pfnPrepare;
    link.pfnBusy = pfnBusy;
    link.pfnRecv = pfnRecv;
    link.pfnSend = pfnSend;
    link.bActive = 1;
    link.bEnabled = 1;
}

template <class Owner> Owner* LinkOwner(const LinkPort* pLink) {
    Owner* pOwner;
    std::memcpy(&pOwner, pLink->reserved0, sizeof(pOwner));
    return pOwner;
}
