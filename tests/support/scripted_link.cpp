/*
 * Plays a Modbus TCP device and the host's socket in one object. Each OnSend logs the request,
 * picks a scripted action, lets Answer work on the register tables and queues the reply in
 * inbound; OnRecv then hands those bytes out in the manner of the chosen LinkModel. Time is the
 * counter nowUs, which moves on when the driver sleeps or a receive waits in vain, so time-outs
 * take no real time. Replies held back sit in held_ or overdue_ until a later call releases them.
 * TestDevice ties a driver device to such a link and its clock.
 */
#include "tests/support/scripted_link.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "modbus/modbus.h"
#include "tests/support/host_link.h"

namespace {

constexpr uint8_t kExIllegalFunction = 1;
constexpr uint8_t kExIllegalAddress = 2;
constexpr uint8_t kExIllegalValue = 3;

// High byte first: 0x12 0x34 gives 0x1234. Byte i + 1 must exist, so callers test the frame size
// beforehand.
uint16_t Be16(const std::vector<uint8_t>& f, size_t i) {
    return uint16_t(f[i] << 8 | f[i + 1]);
}
void PutBe16(std::vector<uint8_t>& f, uint16_t v) {
    f.push_back(uint8_t(v >> 8));
    f.push_back(uint8_t(v));
}

// An answer frame around a PDU, echoing the request's MBAP fields.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& req, const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> f;
    f.reserve(7 + pdu.size());
    f = {req[0], req[1], 0, 0};
    // The length field counts the unit byte and the PDU: the two bytes of an exception give 3.
    PutBe16(f, uint16_t(pdu.size() + 1));
    f.push_back(req[6]);
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

// An answer frame built in place (the request's MBAP fields, then the PDU): protocol 0 and its
// length set.
std::vector<uint8_t> Finished(std::vector<uint8_t> f) {
    f[2] = 0;
    f[3] = 0;
    // The length leaves out the six bytes up to and including itself: a read of one register makes
    // an 11-byte frame with length 5.
    f[4] = uint8_t((f.size() - 6) >> 8);
    f[5] = uint8_t(f.size() - 6);
    return f;
}

// The answer of a write: the request's MBAP fields and the first nPdu bytes of its PDU.
std::vector<uint8_t> Echo(const std::vector<uint8_t>& req, size_t nPdu) {
    // req must hold 7 + nPdu bytes, which Answer has tested by then. nPdu is 5 for function,
    // address and quantity or value, and 7 for the mask write with its two masks.
    std::vector<uint8_t> f(req.begin(), req.begin() + long(7 + nPdu));
    f[2] = 0;
    f[3] = 0;
    f[4] = uint8_t((nPdu + 1) >> 8);
    f[5] = uint8_t(nPdu + 1);
    return f;
}

std::vector<uint8_t> ExceptionFrame(const std::vector<uint8_t>& req, uint8_t nCode) {
    // The high bit marks an exception: function 0x03 comes back as 0x83.
    const uint8_t fc = req.size() > 7 ? req[7] : 0;
    return Frame(req, {uint8_t(fc | 0x80), nCode});
}

} // namespace

const LinkModel kAllLinkModels[5] = {LinkModel::Stream, LinkModel::Exact, LinkModel::Frame,
                                     LinkModel::Flush, LinkModel::Partial};

const char* LinkModelName(LinkModel m) {
    switch (m) {
        case LinkModel::Stream:
            return "stream";
        case LinkModel::Exact:
            return "exact";
        case LinkModel::Frame:
            return "frame";
        case LinkModel::Flush:
            return "flush";
        case LinkModel::Partial:
            return "partial";
    }
    return "?";
}

ScriptedLink::ScriptedLink()
    : coils(kTableSize), discreteInputs(kTableSize), holding(kTableSize), input(kTableSize),
      deltaHC(kDeltaCounters) {
    // The port leads back to this instance, so the object has to stay where it was built while the
    // driver uses the port.
    InitHostLink(port, this, kLinkKindHostManaged, &OnPrepare, &OnBusy, &OnRecv, &OnSend);
}

// The host's own bytes at the start of the link object carry the way back to this instance.
ScriptedLink* ScriptedLink::From(LinkPort* pLink) {
    return LinkOwner<ScriptedLink>(pLink);
}

void ScriptedLink::ThenSilent(int n) {
    for (int i = 0; i < n; ++i) {
        LinkAction a;
        a.kind = LinkAction::Silent;
        Then(a);
    }
}

void ScriptedLink::ThenException(uint8_t nCode) {
    LinkAction a;
    a.kind = LinkAction::Exception;
    a.nCode = nCode;
    Then(a);
}

void ScriptedLink::ThenShort(int32_t nBytes) {
    LinkAction a;
    a.kind = LinkAction::Short;
    a.nBytes = nBytes;
    Then(a);
}

void ScriptedLink::ThenLate() {
    LinkAction a;
    a.kind = LinkAction::Late;
    Then(a);
}

void ScriptedLink::ThenRaw(std::vector<uint8_t> bytes, bool bPatchId) {
    LinkAction a;
    // The transaction id is not known while the script is written, so RawWithId has it copied from
    // the request at the send.
    a.kind = bPatchId ? LinkAction::RawWithId : LinkAction::Raw;
    a.raw = std::move(bytes);
    Then(a);
}

std::vector<uint8_t> ScriptedLink::PduOf(size_t nFrame) const {
    // at() throws for a frame that was not sent. A frame of 7 bytes or fewer has no PDU and gives
    // an empty vector.
    const std::vector<uint8_t>& f = sent.at(nFrame);
    return std::vector<uint8_t>(f.begin() + (f.size() > 7 ? 7 : long(f.size())), f.end());
}

std::vector<std::string> ScriptedLink::PduHexes() const {
    std::vector<std::string> v;
    for (size_t i = 0; i < sent.size(); ++i)
        v.push_back(Hex(PduOf(i)));
    return v;
}

uint16_t ScriptedLink::TransIdOf(size_t nFrame) const {
    const std::vector<uint8_t>& f = sent.at(nFrame);
    return uint16_t(f.at(0) << 8 | f.at(1));
}

std::string ScriptedLink::EventString() const {
    std::string s;
    for (const LinkEvent& e : events) {
        if (!s.empty())
            s += ' ';
        // The letters stand in the order of the LinkEvent kinds and have to follow it. A send of
        // 12 bytes and a receive of 7 give "S12 R7".
        s += "PBSRW"[e.kind]; // W: a wait (a sleep of the device's clock)
        s += std::to_string(e.nValue);
    }
    return s;
}

// Forgets the bytes not yet received and the answers still held back. The script, the log and the
// register tables stay.
void ScriptedLink::DropPending() {
    inbound.clear();
    held_.clear();
    overdue_.clear();
}

// Overdue answers whose time has come join the stream, in the order of their requests.
void ScriptedLink::ReleaseOverdue() {
    // Stops at the first answer not yet due, which keeps the order: with due times 500 and 300 and
    // the clock at 400, both stay.
    while (!overdue_.empty() && overdue_.front().nDueUs <= nowUs) {
        inbound.insert(inbound.end(), overdue_.front().bytes.begin(), overdue_.front().bytes.end());
        overdue_.erase(overdue_.begin());
    }
}

// Empties the records only, so queued actions, unread bytes and table contents carry on.
void ScriptedLink::ClearLog() {
    sent.clear();
    recvAsked.clear();
    recvd.clear();
    events.clear();
    answerExceptions.clear();
    stores.clear();
}

// The device: carries out the request on the register image and builds its answer.
std::vector<uint8_t> ScriptedLink::Answer(const std::vector<uint8_t>& f) {
    // Without a function code there is nothing to answer, so the device stays silent.
    if (f.size() < 8)
        return {};
    const uint8_t fc = f[7];
    // The functions served here have at least two 16-bit fields after the function code, which
    // makes 12 bytes. The test comes before the switch, so a short frame with an unknown function
    // gets an illegal value too.
    if (f.size() < 12)
        return ExceptionFrame(f, kExIllegalValue);
    // 32 bits keep the sums below from wrapping: address 65535 plus 2 is 65537 and not 1.
    const uint32_t addr = Be16(f, 8);
    const uint32_t qty = Be16(f, 10);
    // The answer frame is built in place: the request's MBAP fields, then the PDU.
    std::vector<uint8_t> ans;
    ans.reserve(kMbMaxFrame);
    ans.insert(ans.end(), f.begin(), f.begin() + 7);
    ans.push_back(fc);
    // From kDeltaHcBase on, functions 0x03 and 0x10 reach 32-bit counters, one address each but
    // four data bytes. The other functions go on to the plain tables even for these addresses.
    if (bDeltaHC && addr >= kDeltaHcBase && (fc == 0x03 || fc == 0x10)) {
        const uint32_t n0 = addr - kDeltaHcBase;
        if (fc == 0x03) {
            // Two counters make a byte count of 8. The one-byte count allows 63 of them;
            // bEnforceLimits lowers that to 62, the whole counters that fit in 125 registers.
            if (qty < 1 || 4 * qty > 255 || (bEnforceLimits && 2 * qty > 125))
                return ExceptionFrame(f, kExIllegalValue);
            if (n0 + qty > kDeltaCounters)
                return ExceptionFrame(f, kExIllegalAddress);
            ans.push_back(uint8_t(4 * qty));
            for (uint32_t i = 0; i < qty; ++i) {
                PutBe16(ans, uint16_t(deltaHC[n0 + i] >> 16));
                PutBe16(ans, uint16_t(deltaHC[n0 + i]));
            }
            return Finished(std::move(ans));
        }
        if (f.size() < 13)
            return ExceptionFrame(f, kExIllegalValue);
        const uint32_t n = f[12];
        // The byte count has to agree with the quantity and the data has to be there; bytes after
        // the data are accepted. Enforced limits allow 61 counters.
        if (qty < 1 || n != 4 * qty || f.size() < 13 + n || (bEnforceLimits && 2 * qty > 123))
            return ExceptionFrame(f, kExIllegalValue);
        if (n0 + qty > kDeltaCounters)
            return ExceptionFrame(f, kExIllegalAddress);
        // All tests are done before the first store, so a refused request changes nothing. The
        // block writes below keep this order as well.
        for (uint32_t i = 0; i < qty; ++i) {
            // High word first: 00 01 00 02 becomes 0x00010002.
            deltaHC[n0 + i] = uint32_t(Be16(f, 13 + 4 * i)) << 16 | Be16(f, 15 + 4 * i);
            Stored(kStoreCounter, n0 + i);
        }
        return Echo(f, 5);
    }
    switch (fc) {
        case 0x01:
        case 0x02: {
            // The one-byte count allows up to 2040 bits; bEnforceLimits makes it 2000.
            if (qty < 1 || (qty + 7) / 8 > 255 || (bEnforceLimits && qty > 2000))
                return ExceptionFrame(f, kExIllegalValue);
            if (addr + qty > kTableSize)
                return ExceptionFrame(f, kExIllegalAddress);
            const std::vector<uint8_t>& t = fc == 0x01 ? coils : discreteInputs;
            const uint32_t n = (qty + 7) / 8;
            ans.push_back(uint8_t(n));
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t b = 0;
                // The lowest bit is the first address, and bits past the quantity stay 0: 10 bits
                // take two bytes, the second using just bits 0 and 1.
                for (uint32_t k = 0; k < 8 && 8 * i + k < qty; ++k)
                    b = uint8_t(b | (t[addr + 8 * i + k] ? 1u << k : 0u));
                ans.push_back(b);
            }
            return Finished(std::move(ans));
        }
        case 0x03:
        case 0x04: {
            // The byte count allows 127 registers, or 125 with enforced limits.
            if (qty < 1 || 2 * qty > 255 || (bEnforceLimits && qty > 125))
                return ExceptionFrame(f, kExIllegalValue);
            if (addr + qty > kTableSize)
                return ExceptionFrame(f, kExIllegalAddress);
            const std::vector<uint16_t>& t = fc == 0x03 ? holding : input;
            ans.push_back(uint8_t(2 * qty));
            for (uint32_t i = 0; i < qty; ++i)
                PutBe16(ans, t[addr + i]);
            return Finished(std::move(ans));
        }
        case 0x05:
            // Here qty is the value field of a single coil: 0xFF00 switches it on and 0 off.
            if (qty != 0xFF00 && qty != 0)
                return ExceptionFrame(f, kExIllegalValue);
            coils[addr] = qty ? 1 : 0;
            Stored(kStoreCoil, addr);
            return Echo(f, 5);
        case 0x06:
            holding[addr] = uint16_t(qty);
            Stored(kStoreHolding, addr);
            return Echo(f, 5);
        case 0x0F: {
            if (f.size() < 13)
                return ExceptionFrame(f, kExIllegalValue);
            const uint32_t n = f[12];
            if (qty < 1 || n != (qty + 7) / 8 || f.size() < 13 + n ||
                (bEnforceLimits && qty > 1968))
                return ExceptionFrame(f, kExIllegalValue);
            if (addr + qty > kTableSize)
                return ExceptionFrame(f, kExIllegalAddress);
            for (uint32_t k = 0; k < qty; ++k) {
                // For k = 9 this takes bit 1 of the second data byte, f[14].
                coils[addr + k] = (f[13 + k / 8] >> (k % 8)) & 1;
                Stored(kStoreCoil, addr + k);
            }
            return Echo(f, 5);
        }
        case 0x10: {
            if (f.size() < 13)
                return ExceptionFrame(f, kExIllegalValue);
            const uint32_t n = f[12];
            if (qty < 1 || n != 2 * qty || f.size() < 13 + n || (bEnforceLimits && qty > 123))
                return ExceptionFrame(f, kExIllegalValue);
            if (addr + qty > kTableSize)
                return ExceptionFrame(f, kExIllegalAddress);
            for (uint32_t i = 0; i < qty; ++i) {
                holding[addr + i] = Be16(f, 13 + 2 * i);
                Stored(kStoreHolding, addr + i);
            }
            return Echo(f, 5);
        }
        case 0x16: {
            // Mask write register: (current AND and-mask) OR (or-mask AND NOT and-mask); the
            // answer echoes the request.
            if (f.size() != 14)
                return ExceptionFrame(f, kExIllegalValue);
            const uint16_t nAnd = Be16(f, 10);
            const uint16_t nOr = Be16(f, 12);
            // A register of 0x1234 with and-mask 0xFF00 and or-mask 0x0056 becomes 0x1256.
            holding[addr] = uint16_t((holding[addr] & nAnd) | (nOr & ~nAnd));
            Stored(kStoreHolding, addr);
            return Echo(f, 7);
        }
        default:
            return ExceptionFrame(f, kExIllegalFunction);
    }
}

int32_t MB_STDCALL ScriptedLink::OnPrepare(LinkPort* pLink, int32_t nValue) {
    From(pLink)->Event(LinkEvent::Prepare, nValue);
    return 1;
}

int32_t MB_STDCALL ScriptedLink::OnBusy(LinkPort* pLink, int32_t nValue) {
    From(pLink)->Event(LinkEvent::Busy, nValue);
    return 1;
}

uint64_t ScriptedLink::NowUs(void* pCtx) {
    return static_cast<ScriptedLink*>(pCtx)->nowUs;
}

// Only moves the simulated clock. Answers that fall due meanwhile join the stream at the next send
// or receive.
void ScriptedLink::SleepMs(void* pCtx, uint32_t nMs) {
    ScriptedLink* self = static_cast<ScriptedLink*>(pCtx);
    self->Event(LinkEvent::Sleep, int32_t(nMs));
    self->nowUs += uint64_t(nMs) * 1000;
}

int32_t MB_STDCALL ScriptedLink::OnSend(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                        int32_t nBytes) {
    ScriptedLink* self = From(pLink);
    self->Event(LinkEvent::Send, nBytes);
    // frame below refers to the entry added here, so the hooks called in this method must leave
    // sent as it is.
    self->sent.emplace_back(pBuf, pBuf + (nBytes > 0 ? nBytes : 0));
    const std::vector<uint8_t>& frame = self->sent.back();

    // This runs before held_ and overdue_ are released, so an answer that turns up with this send
    // outlives the flush and the driver has to deal with it.
    if (self->model == LinkModel::Flush) {
        // the host empties its socket before it sends
        self->nDropped += self->inbound.size();
        self->inbound.clear();
    }

    // A late answer to the previous request arrives ahead of this one's.
    self->inbound.insert(self->inbound.end(), self->held_.begin(), self->held_.end());
    self->held_.clear();
    self->ReleaseOverdue();

    LinkAction a;
    // Queued actions go first, one per send. chooseAction is asked only when the queue is empty,
    // and when it returns false whatever it wrote to a is discarded.
    if (!self->actions.empty()) {
        a = self->actions.front();
        self->actions.pop_front();
    } else if (self->chooseAction && !self->chooseAction(frame, &a)) {
        a = LinkAction();
    }
    std::vector<uint8_t> out;
    // One entry per request keeps the indexes in step with sent; 0 stays where the answer is no
    // exception.
    self->answerExceptions.push_back(0);
    switch (a.kind) {
        case LinkAction::Serve:
            // The hook runs before Answer, so table changes it makes show in this reply.
            if (self->onRequest)
                self->onRequest(frame);
            out = self->Answer(frame);
            break;
        case LinkAction::Silent:
            break;
        case LinkAction::Short:
            // The request is carried out in full and just the reply is cut, so a write takes
            // effect though its answer is broken.
            out = self->Answer(frame);
            if (out.size() > size_t(a.nBytes))
                out.resize(size_t(a.nBytes));
            break;
        case LinkAction::Late:
            // The tables change now, while the reply waits for the next send. An earlier held
            // reply has already joined inbound above, so none is overwritten.
            self->held_ = self->Answer(frame);
            break;
        case LinkAction::Exception:
            // The request is refused without touching the tables.
            if (frame.size() >= 8)
                out = ExceptionFrame(frame, a.nCode);
            break;
        case LinkAction::Raw:
            out = a.raw;
            break;
        case LinkAction::RawWithId:
            out = a.raw;
            if (out.size() >= 2 && frame.size() >= 2) {
                out[0] = frame[0];
                out[1] = frame[1];
            }
            break;
        case LinkAction::NoEcho:
            out = self->Answer(frame);
            // The request is carried out, then one byte of the reply, counted from the start of
            // the frame, is replaced by nCode. An index past the end changes nothing.
            if (size_t(a.nIndex) < out.size())
                out[size_t(a.nIndex)] = a.nCode;
            break;
        case LinkAction::Overdue: {
            // Due exactly when this request's time-out has passed: 500 ms puts it 500000 us ahead.
            // A receive that waits in vain for that long moves the clock there, so the next call
            // finds the answer in the stream.
            const int32_t nMs = pConn && pConn->nTimeoutMs > 0 ? pConn->nTimeoutMs : 0;
            self->overdue_.push_back({self->nowUs + uint64_t(nMs) * 1000, self->Answer(frame)});
            break;
        }
    }
    // What the answer of this request says (a late one is judged when it is made).
    const std::vector<uint8_t>& ans = a.kind == LinkAction::Late      ? self->held_
                                      : a.kind == LinkAction::Overdue ? self->overdue_.back().bytes
                                                                      : out;
    // Byte 7 is the function code and byte 8 the exception code.
    if (ans.size() >= 9 && (ans[7] & kFcExceptionFlag))
        self->answerExceptions.back() = ans[8];
    // lead and tail go around the reply for each kind of action, also when out is empty.
    self->inbound.insert(self->inbound.end(), a.lead.begin(), a.lead.end());
    self->inbound.insert(self->inbound.end(), out.begin(), out.end());
    self->inbound.insert(self->inbound.end(), a.tail.begin(), a.tail.end());
    // A result set by the script replaces only the return value; the request has been logged and
    // handled by then.
    return a.nSendResult >= 0 ? a.nSendResult : nBytes;
}

// The bytes one receive takes, in the way of the link's model; the clock moves on by the
// time-out where the receive waits in vain.
int32_t ScriptedLink::Take(uint8_t* pBuf, int32_t nBytes, int32_t nTimeoutMs) {
    const uint64_t nWaitUs = uint64_t(nTimeoutMs > 0 ? nTimeoutMs : 0) * 1000;
    const int32_t nHave = int32_t(inbound.size());
    int32_t n = nBytes < nHave ? nBytes : nHave;
    // n is what the caller gets and nRemove what leaves the stream; they differ only in the Frame
    // model, which discards the rest of a frame.
    size_t nRemove = size_t(n);
    switch (model) {
        case LinkModel::Stream:
        case LinkModel::Flush:
            // Whatever is there is handed over at once; only an empty stream costs the time-out.
            if (n == 0)
                nowUs += nWaitUs;
            break;
        case LinkModel::Exact:
            // This receive wants all nBytes. With fewer there it uses up the whole time-out and
            // still hands over what came.
            if (n < nBytes)
                nowUs += nWaitUs;
            break;
        case LinkModel::Partial: {
            // one read of the socket: what one segment brought
            static constexpr int32_t kSegments[] = {1, 7, 3, 64, 2, 13, 5};
            // The position in the cycle carries over between calls. From its start, a 12-byte
            // answer asked for in full each time comes as 1, 7, 3 and 1 bytes.
            const int32_t nSegment = kSegments[nPartial_++ % (sizeof(kSegments) / sizeof(int))];
            if (n > nSegment)
                n = nSegment;
            nRemove = size_t(n);
            if (n == 0)
                nowUs += nWaitUs;
            break;
        }
        case LinkModel::Frame: {
            if (nHave == 0) {
                nowUs += nWaitUs;
                break;
            }
            // the host reads the header, then as many bytes as its length field says
            int32_t nFrame = nHave;
            // The length field does not count the six bytes up to its own end: length 5 means an
            // 11-byte frame. Fewer bytes than a header are taken as they are.
            if (nHave >= kMbapSize)
                nFrame = 6 + (inbound[4] << 8 | inbound[5]);
            if (nFrame > nHave) {
                nFrame = nHave; // the rest of the frame does not come in time
                nowUs += nWaitUs;
            }
            // Asking for 7 bytes of an 11-byte frame returns 7, and the other 4 are lost and
            // counted in nDropped.
            n = nBytes < nFrame ? nBytes : nFrame;
            nRemove = size_t(nFrame);
            nDropped += size_t(nFrame - n);
            break;
        }
    }
    if (n > 0)
        std::copy(inbound.begin(), inbound.begin() + n, pBuf);
    inbound.erase(inbound.begin(), inbound.begin() + long(nRemove));
    return n;
}

int32_t MB_STDCALL ScriptedLink::OnRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                        int32_t nBytes) {
    ScriptedLink* self = From(pLink);
    // The hook comes first, so bytes it queues or clock changes it makes count for this receive.
    if (self->onRecv)
        self->onRecv(*self);
    self->ReleaseOverdue();
    self->Event(LinkEvent::Recv, nBytes);
    self->recvAsked.push_back(nBytes);
    // Nothing is taken and no time passes, but the empty entry keeps recvd in step with recvAsked.
    if (nBytes <= 0) {
        self->recvd.emplace_back();
        return 0;
    }
    const int32_t n = self->Take(pBuf, nBytes, pConn ? pConn->nTimeoutMs : 0);
    self->recvd.emplace_back(pBuf, pBuf + (n > 0 ? n : 0));
    return n;
}

TestDevice::TestDevice(int32_t nAttempts, LinkModel model) {
    std::memset(&dev, 0, sizeof(dev));
    std::memset(&block, 0, sizeof(block));
    link.model = model;
    block.ext.opts = kDefaultRegMapOptions;
    // The driver reads and sleeps on the link's clock, so its waits and the link's time-outs move
    // the same counter.
    block.ext.clock = {&ScriptedLink::NowUs, &ScriptedLink::SleepMs, &link};
    std::memset(priv.regMap.MaxReadLen, kDefaultMaxReadLen, sizeof(priv.regMap.MaxReadLen));
    dev.nDevIndex = 0;
    dev.nDefStation = 1;
    dev.pLink = &link.port;
    dev.nAttempts = nAttempts;
    dev.Conn.hSocket = kNoSocket;
    dev.Conn.nTimeoutMs = kTestTimeoutMs;
    dev.bInited = 1;
    dev.pPrivate = &priv;
}

MbAddr MakeAddr(uint8_t nStation, char cAccess, char cArea, uint32_t nAddr, uint8_t nBit) {
    MbAddr a;
    // Zeroed first, so that fields not set below have a defined value.
    std::memset(&a, 0, sizeof(a));
    a.nStation = nStation;
    a.cAccess = cAccess;
    a.nBit = nBit;
    a.cMbArea = cArea;
    MbAddrSet24(a, nAddr);
    return a;
}

// Two upper-case digits a byte with single spaces between, as in "01 0A"; no bytes give an empty
// string.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char a[4];
    for (uint8_t b : bytes) {
        std::snprintf(a, sizeof(a), "%02X", b);
        if (!s.empty())
            s += ' ';
        s += a;
    }
    return s;
}
