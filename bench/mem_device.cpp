#include "bench/mem_device.h"

#include <cstring>

#include "tests/support/host_link.h"

namespace {

MemDevice* From(LinkPort* pLink) {
    return LinkOwner<MemDevice>(pLink);
}

uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

int32_t MB_STDCALL DeviceSignal(LinkPort*, int32_t) {
    return 1;
}

// Carries out one request frame and leaves the answer frame in the device.
void Serve(MemDevice* d, const uint8_t* f, int32_t nLen) {
    uint8_t* a = d->aAnswer;
    std::memcpy(a, f, 4); // transaction and protocol identifiers
    a[6] = f[6];
    int32_t nPdu = 0;
    const uint8_t fc = f[7];
    const uint32_t addr = Be16(f + 8);
    const uint32_t qty = Be16(f + 10);
    a[7] = fc;
    switch (fc) {
        case kFcReadCoils:
        case kFcReadDiscreteInputs: {
            const uint32_t n = (qty + 7) / 8;
            a[8] = uint8_t(n);
            std::memset(a + 9, 0, n);
            for (uint32_t k = 0; k < qty; ++k)
                if (d->coils[(addr + k) & 0xFFFF])
                    a[9 + k / 8] = uint8_t(a[9 + k / 8] | 1u << (k % 8));
            nPdu = int32_t(2 + n);
            break;
        }
        case kFcReadHoldingRegisters:
        case kFcReadInputRegisters:
            a[8] = uint8_t(2 * qty);
            for (uint32_t i = 0; i < qty; ++i) {
                const uint16_t v = d->holding[(addr + i) & 0xFFFF];
                a[9 + 2 * i] = uint8_t(v >> 8);
                a[10 + 2 * i] = uint8_t(v);
            }
            nPdu = int32_t(2 + 2 * qty);
            break;
        case kFcWriteSingleCoil:
            d->coils[addr] = qty ? 1 : 0;
            std::memcpy(a + 8, f + 8, 4);
            nPdu = 5;
            break;
        case kFcWriteSingleRegister:
            d->holding[addr] = uint16_t(qty);
            std::memcpy(a + 8, f + 8, 4);
            nPdu = 5;
            break;
        case kFcWriteMultipleCoils:
            for (uint32_t k = 0; k < qty && 13 + int32_t(k / 8) < nLen; ++k)
                d->coils[(addr + k) & 0xFFFF] = (f[13 + k / 8] >> (k % 8)) & 1;
            std::memcpy(a + 8, f + 8, 4);
            nPdu = 5;
            break;
        case kFcWriteMultipleRegisters:
            for (uint32_t i = 0; i < qty && 14 + int32_t(2 * i) < nLen; ++i)
                d->holding[(addr + i) & 0xFFFF] = Be16(f + 13 + 2 * i);
            std::memcpy(a + 8, f + 8, 4);
            nPdu = 5;
            break;
        default:
            a[7] = uint8_t(fc | kFcExceptionFlag);
            a[8] = 1;
            nPdu = 2;
            break;
    }
    a[4] = uint8_t((nPdu + 1) >> 8);
    a[5] = uint8_t(nPdu + 1);
    d->nAnswer = kMbapSize + nPdu;
    d->nAnswerPos = 0;
}

int32_t MB_STDCALL MemDeviceSend(LinkPort* pLink, ConnParam*, uint8_t* pBuf, int32_t nBytes) {
    MemDevice* d = From(pLink);
    ++d->nRequests;
    if (nBytes >= 12)
        Serve(d, pBuf, nBytes);
    else
        d->nAnswer = d->nAnswerPos = 0;
    return nBytes;
}

int32_t MB_STDCALL MemDeviceRecv(LinkPort* pLink, ConnParam*, uint8_t* pBuf, int32_t nBytes) {
    MemDevice* d = From(pLink);
    int32_t n = d->nAnswer - d->nAnswerPos;
    if (n > nBytes)
        n = nBytes;
    if (n <= 0)
        return 0;
    std::memcpy(pBuf, d->aAnswer + d->nAnswerPos, size_t(n));
    d->nAnswerPos += n;
    return n;
}

NullDevice* NullFrom(LinkPort* pLink) {
    return LinkOwner<NullDevice>(pLink);
}

// While learning, the teacher serves the request and the answer is kept; afterwards the next
// kept answer goes out with the request's transaction identifier.
int32_t MB_STDCALL NullDeviceSend(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                  int32_t nBytes) {
    NullDevice* d = NullFrom(pLink);
    if (d->pTeacher) {
        const int k = d->rec.nExchanges;
        if (k >= LinkRecording::kMaxExchanges || nBytes > kMbMaxFrame) {
            d->bOverflow = true;
            return 0;
        }
        MemDeviceSend(&d->pTeacher->port, pConn, pBuf, nBytes);
        std::memcpy(d->rec.aRequest[k], pBuf, size_t(nBytes));
        d->rec.anRequest[k] = nBytes;
        std::memcpy(d->aAnswer[k], d->pTeacher->aAnswer, size_t(d->pTeacher->nAnswer));
        d->anAnswer[k] = d->pTeacher->nAnswer;
        d->rec.nExchanges = k + 1;
        d->nNext = k;
    } else if (d->nNext >= d->rec.nExchanges) {
        d->nNext = 0;
    }
    d->nCurrent = d->nNext++;
    d->aAnswer[d->nCurrent][0] = pBuf[0];
    d->aAnswer[d->nCurrent][1] = pBuf[1];
    d->nAnswerPos = 0;
    d->nAnswerLen = d->anAnswer[d->nCurrent];
    return nBytes;
}

int32_t MB_STDCALL NullDeviceRecv(LinkPort* pLink, ConnParam*, uint8_t* pBuf, int32_t nBytes) {
    NullDevice* d = NullFrom(pLink);
    if (d->pTeacher && d->rec.anRecv[d->nCurrent] == 0)
        d->rec.anRecv[d->nCurrent] = nBytes;
    int32_t n = d->nAnswerLen - d->nAnswerPos;
    if (n > nBytes)
        n = nBytes;
    if (n <= 0)
        return 0;
    std::memcpy(pBuf, d->aAnswer[d->nCurrent] + d->nAnswerPos, size_t(n));
    d->nAnswerPos += n;
    return n;
}

} // namespace

NullDevice::NullDevice() {
    InitHostLink(port, this, kLinkKindHostManaged, &DeviceSignal, &DeviceSignal, &NullDeviceRecv,
                 &NullDeviceSend);
}

void ReplayExchanges(LinkPort& port, const LinkRecording& rec) {
    uint8_t aAnswer[kMbMaxFrame];
    for (int k = 0; k < rec.nExchanges; ++k) {
        // the devices only read the request
        port.pfnSend(&port, nullptr, const_cast<uint8_t*>(rec.aRequest[k]), rec.anRequest[k]);
        port.pfnRecv(&port, nullptr, aAnswer, rec.anRecv[k]);
    }
}

MemDevice::MemDevice() {
    InitHostLink(port, this, kLinkKindHostManaged, &DeviceSignal, &DeviceSignal, &MemDeviceRecv,
                 &MemDeviceSend);
    for (uint32_t i = 0; i < kTableSize; ++i) {
        holding[i] = uint16_t(i * 7);
        coils[i] = uint8_t(i % 3 == 0);
    }
}

BenchDevice::BenchDevice(LinkPort* pLink, uint8_t nMaxReadLen, uint8_t nMaxPending) {
    std::memset(&dev, 0, sizeof(dev));
    std::memset(&block, 0, sizeof(block));
    block.ext.opts = kDefaultRegMapOptions;
    block.ext.opts.nMaxPending = nMaxPending;
    std::memset(priv.regMap.MaxReadLen, nMaxReadLen, sizeof(priv.regMap.MaxReadLen));
    dev.nDefStation = 1;
    dev.pLink = pLink;
    dev.nAttempts = 1;
    dev.Conn.hSocket = kNoSocket;
    dev.bInited = 1;
    dev.pPrivate = &priv;
}
