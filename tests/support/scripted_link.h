// A scripted host link for protocol tests.
//
// It plays both the host's link object and a small Modbus TCP device: every frame the driver
// sends is recorded and, by default, answered from a register image (functions 1 to 6, 15, 16
// and 22, mask write register). The answers wait in a byte stream that the receives take, in
// the way of one of five kinds of host link (LinkModel). Each coming request can be told to
// stay silent, answer short, answer late (after the receive that waited for it), answer with an
// exception, or answer with bytes given by the test. The prepare and busy calls and every send
// and receive go into one event log, so tests can check their order.
//
// The link keeps a clock of its own, which the test device gives the driver: a receive that
// waits for bytes that do not come lasts the connection's time-out on it, and nothing else
// takes time unless a test says so. Durations are judged on it, never on the wall clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"

struct LinkEvent {
    enum Kind { Prepare, Busy, Send, Recv, Sleep } kind;
    int32_t nValue; // prepare/busy: the value; send/recv: the byte count asked; sleep: ms
    uint64_t nAtUs; // the link's clock when it happened
};

// How a host's receive entry point takes bytes off its socket. The host contract fixes only
// how many bytes each receive is asked for, so a driver must hold on every one of them.
enum class LinkModel {
    Stream,  // returns what has arrived, up to the count asked; waits only when nothing has
    Exact,   // waits for the count asked, or its time-out, and returns what it has then
    Frame,   // reads one whole Modbus TCP frame by its MBAP length, returns up to the count
             // asked and drops the rest of that frame
    Flush,   // a stream whose unread bytes are discarded before each send
    Partial, // one read of the socket per receive: often fewer bytes than asked, though more
             // are coming
};
const char* LinkModelName(LinkModel m);
// All five, for tests that run on each.
extern const LinkModel kAllLinkModels[5];

// What the device does with one request.
struct LinkAction {
    enum Kind {
        Serve,     // answer from the register image
        Silent,    // no answer at all
        Short,     // the answer cut to nBytes
        Late,      // the answer goes out only after the next request has come in
        Exception, // an exception answer with code nCode
        Raw,       // the bytes in raw, as they stand
        RawWithId, // the bytes in raw with the request's transaction id patched into 0..1
        NoEcho,    // serve, then overwrite answer byte nIndex (frame offset) with nCode
        Overdue,   // the answer goes out once a receive has waited for it in vain: at the first
                   // send or receive after the link's clock has passed the request's time and
                   // the connection's time-out
    } kind = Serve;
    int32_t nBytes = 0;
    uint8_t nCode = 0;
    int32_t nIndex = 0;
    std::vector<uint8_t> raw;
    int32_t nSendResult = -1; // >= 0: what the send entry point reports instead of the length
    // Bytes that go out right ahead of the answer and right behind it (a stale frame, a second
    // copy of an exception, another transaction's frame), whatever the kind; none by default.
    std::vector<uint8_t> lead;
    std::vector<uint8_t> tail;
};

class ScriptedLink {
  public:
    ScriptedLink();
    ScriptedLink(const ScriptedLink&) = delete;
    ScriptedLink& operator=(const ScriptedLink&) = delete;

    // The host's link object; its entry points lead back to this instance.
    LinkPort port;

    // Register image of the simulated device.
    static constexpr uint32_t kTableSize = 0x10000;
    std::vector<uint8_t> coils;
    std::vector<uint8_t> discreteInputs;
    std::vector<uint16_t> holding;
    std::vector<uint16_t> input;

    // When set, the device is a Delta AS300: function 3 and 16 requests at addresses from
    // kDeltaHcBase (modbus.h) address the 32-bit counters in deltaHC (counter n at
    // kDeltaHcBase + n); the quantity counts counters, each travels as two registers, high
    // word first.
    bool bDeltaHC = false;
    static constexpr uint32_t kDeltaCounters = 0x400;
    std::vector<uint32_t> deltaHC;

    // When set, quantities beyond the Modbus limits (2000 bits and 125 registers per read,
    // 1968 coils and 123 registers per write; for the counters 62 per read and 61 per write,
    // the registers they travel in) are answered with exception 3.
    bool bEnforceLimits = false;

    // When set, every unit the device stores a value into is logged in stores, in order, so
    // that a test can compare exactly what changed without scanning the whole image.
    enum StoreTable : uint8_t { kStoreCoil, kStoreHolding, kStoreCounter };
    struct Store {
        StoreTable table;
        uint32_t nIndex; // coil, register or counter number
    };
    bool bLogStores = false;
    std::vector<Store> stores;

    // Called with each request that is to be served, before the device carries it out: another
    // client of the device can act between two requests of the driver.
    std::function<void(const std::vector<uint8_t>& frame)> onRequest;

    // Actions for the coming requests, in order; Serve when the queue is empty.
    std::deque<LinkAction> actions;
    // Asked for each request when the queue is empty: true with the action for it in *pAction.
    // A test aims its faults at requests by their content in this way.
    std::function<bool(const std::vector<uint8_t>& frame, LinkAction* pAction)> chooseAction;
    void Then(LinkAction a) { actions.push_back(a); }
    void ThenSilent(int n = 1);
    void ThenException(uint8_t nCode);
    void ThenShort(int32_t nBytes);
    void ThenLate();
    void ThenRaw(std::vector<uint8_t> bytes, bool bPatchId = false);

    // What happened.
    std::vector<std::vector<uint8_t>> sent;  // every frame, MBAP header included
    std::vector<int32_t> recvAsked;          // byte count asked by every receive
    std::vector<std::vector<uint8_t>> recvd; // the bytes every receive returned
    // For every sent frame, the exception code with which the device answered it; 0 when it
    // answered normally or not at all.
    std::vector<uint8_t> answerExceptions;
    std::vector<LinkEvent> events;
    std::vector<uint8_t> PduOf(size_t nFrame) const; // the PDU of sent frame n
    std::vector<std::string> PduHexes() const;       // Hex of every sent PDU, in order
    uint16_t TransIdOf(size_t nFrame) const;
    std::string EventString() const; // e.g. "P0 B1 S12 R29 W50 B0" (W: a sleep of 50 ms)
    void ClearLog();

    // Bytes waiting in the stream for the next receive.
    std::deque<uint8_t> inbound;
    // Forgets every answer not yet delivered: the stream, a late answer and overdue ones.
    void DropPending();

    // The kind of host link (Stream unless a test says otherwise).
    LinkModel model = LinkModel::Stream;
    // The link's clock, in microseconds, and what a receive that waits in vain lasts on it: the
    // connection's time-out (nTimeoutMs of the connection block the receive is given).
    uint64_t nowUs = 0;
    // Called at the start of every receive: a test can let time pass or bytes arrive there, as
    // a server that sends on its own would.
    std::function<void(ScriptedLink&)> onRecv;
    // Bytes of the answers dropped by the Frame model, and discarded by the Flush model.
    size_t nDropped = 0;

  private:
    friend struct TestDevice;   // binds the device's clock to the link's
    std::vector<uint8_t> held_; // a late answer, released at the next request
    struct Overdue {
        uint64_t nDueUs;
        std::vector<uint8_t> bytes;
    };
    std::vector<Overdue> overdue_; // answers of Overdue requests, in order, not yet out
    void ReleaseOverdue();
    uint32_t nPartial_ = 0; // where the Partial model is in its sequence of read sizes
    int32_t Take(uint8_t* pBuf, int32_t nBytes, int32_t nTimeoutMs);
    void Event(LinkEvent::Kind k, int32_t nValue) { events.push_back({k, nValue, nowUs}); }
    static uint64_t NowUs(void* pCtx);
    static void SleepMs(void* pCtx, uint32_t nMs);
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& frame);
    void Stored(StoreTable table, uint32_t nIndex) {
        if (bLogStores)
            stores.push_back({table, nIndex});
    }
    static int32_t MB_STDCALL OnPrepare(LinkPort* pLink, int32_t nValue);
    static int32_t MB_STDCALL OnBusy(LinkPort* pLink, int32_t nValue);
    static int32_t MB_STDCALL OnSend(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                     int32_t nBytes);
    static int32_t MB_STDCALL OnRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                     int32_t nBytes);
    static ScriptedLink* From(LinkPort* pLink);
};

// A device record laid out as a host does, with its private block, bound to a scripted link.
// Its connection's time-out is kTestTimeoutMs, and the driver reads the link's clock.
constexpr int32_t kTestTimeoutMs = 1000;
struct TestDevice {
    explicit TestDevice(int32_t nAttempts = 1, LinkModel model = LinkModel::Stream);
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    ScriptedLink link;
    PlcDevice dev;
    DriverBlock block; // the private block with the driver's own part after it
    DriverPrivate& priv = block.priv;
    RegMap& Map() { return priv.regMap; }
    RegMapOptions& Options() { return block.ext.opts; }
    uint8_t CommErr() const { return priv.bCommErr; }
};

// An MbAddr from its parts.
MbAddr MakeAddr(uint8_t nStation, char cAccess, char cArea, uint32_t nAddr, uint8_t nBit = kNoBit);

// Hex rendering of bytes, "03 00 64 00 0A".
std::string Hex(const std::vector<uint8_t>& bytes);
