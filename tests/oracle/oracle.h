// The oracle over the scripted link: a device that answers as a Modbus server would (coils,
// discrete inputs, holding and input registers, the 32-bit counters of the Delta form, the
// protocol's quantity limits, function 22), a register map with an area for every access letter
// and Modbus area letter, and the shadow. Each transfer is made as a host makes it (a tag through
// MB_ParseAddr, then MB_DataIO) and judged against the shadow:
// - a refused transfer sends nothing, returns 0 and changes nothing, the host's array included;
// - a write that succeeds changes exactly the units it names, to the values given, and nothing
//   else in the device; one that fails for a reason of the device leaves each named unit either
//   as it was or as given, and nothing else changed;
// - a read that succeeds delivers exactly the shadow's values; one that fails delivers only
//   right values ahead of untouched ones;
// - 0 is returned only when the device refused a request, with bCommErr 1; 1 with bCommErr 0;
// - every request is a well-formed Modbus TCP frame within the protocol's quantities (reads
//   above them only where the map's MaxReadLen asks for it), reads send no writes, and the
//   word reads keep to MaxReadLen;
// - after a write that succeeded, a read of the same tag gives back what was written.
//
// Every case runs on one of the scripted link's host link models, with a number of attempts,
// and may carry a fault that the device scripts on one chosen request of the transfer (by the
// request's place among the transfer's distinct requests, so that the pipelined and the
// one-at-a-time runs meet it on the same chunk). Then, besides the rules above:
// - a read gives what the same read gives one request at a time (MaxPending 1) on the same
//   model under the same fault, or fails cleanly: 0, bCommErr 1, no value but the device's own
//   delivered (the canary stays), nothing stored;
// - one request at a time on a link that loses no bytes, a fault on fewer sendings than the
//   attempts is recovered;
// - a pipelined read that fails without a fault fails cleanly, and the same read one request at
//   a time succeeds;
// - whatever the fault, the next transfer on the same device (the link's leftovers kept)
//   succeeds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/oracle/shadow.h"
#include "tests/support/xorshift.h"
#include "tests/support/scripted_link.h"

// A fault the device scripts on one request of a transfer.
struct OracleFault {
    enum Kind : uint8_t {
        None,
        Silent,             // no answer
        Short,              // the answer cut by nArg bytes; in a window the next answer follows
        Late,               // the answer comes after the receive that waited for it gave up
        Exception,          // an exception answer of code nCode (0: the answer's byte count)
        ExceptionTwice,     // ... sent twice
        ExceptionThenFrame, // ... followed by a frame of another transaction
        ExceptionThenBytes, // ... followed by nArg bytes that are no frame
        Garbage,            // nArg bytes that are no frame, in place of the answer
        Stale,              // a frame of another transaction ahead of the answer
        SendShort,          // the send reports a cut frame, and the device does not answer
        SendShortServed,    // the send reports a cut frame, yet the device got it and answers
        kKinds
    } kind = None;
    Kind after = None;  // a second fault, on the distinct request after the first one's
    int16_t nChunk = 0; // the request it hits: the transfer's nChunk-th distinct request (function
                        // code, address and quantity), counted from the last when negative
    uint8_t nTimes = 1; // how many sendings of that request it hits, from the first (kEvery:
                        // all; a window's sending that the driver never judged counts too)
    static constexpr uint8_t kEvery = 0xFF;
    uint8_t nCode = 0;
    uint8_t nArg = 1;
    // Checks of the fault's runs that are left out for the case (kSkip... bits): the values,
    // results and frames of every run are judged all the same.
    uint8_t nSkip = 0;
    static constexpr uint8_t kSkipRecovery = 1; // a fault on fewer sendings than attempts
    static constexpr uint8_t kSkipNext = 2;     // the transfer after the fault succeeds
    static constexpr uint8_t kSkipCompare = 4;  // pipelined as one request at a time
};
const char* FaultName(OracleFault::Kind k);

// One step of the walk: a transfer through a tag of the oracle's map.
struct OracleCase {
    char cAccess;        // 'W', 'X', 'D', 'B'
    char cArea;          // Modbus area letter of the tag's range ('Z': a letter no operation knows)
    uint8_t nBit;        // the tag's bit index, kNoBit for none
    bool bDelta;         // the Delta flag, and the device's counters
    uint32_t nMode;      // AddrCalcuMode
    uint8_t nMaxReadLen; // of every station
    bool bDwordRange;    // mode 0 'D' tags: through a range of dword 1
    uint32_t nStart;     // the start wanted (a word address, a bit address for bit access)
    bool bHighByte;      // mode 1: the tag names the high byte of its word
    int32_t nCount;
    int32_t nDir;
    std::vector<uint16_t> values; // what a write gives
    bool bMaskWrite = false;      // the PLC type's options: bits of one register by function 22,
    uint8_t nMaxPending = 1;      // and reads of several chunks with this many under way
    LinkModel model = LinkModel::Stream; // the host's kind of link
    int32_t nAttempts = 1;               // the device's attempts per request
    OracleFault fault;                   // none by default
};

struct Finding {
    enum Kind {
        Untranslated,      // the tag gave no address
        BadFrame,          // a request that is no well-formed frame, or beyond the limits
        RefusalSent,       // a transfer the area does not take sent requests or returned 1
        RefusalChanged,    // a refused transfer changed the host's array or bCommErr
        NotPerformed,      // 0 without any refusal by the device
        CommErr,           // bCommErr not as the result says
        SuccessBeyond,     // 1 for units beyond the device's tables
        WrongValueRead,    // a read delivered a value the device does not hold there
        CanaryOverwritten, // a failed read wrote a wrong value into the host's array
        UnitNotWritten,    // a write left a named unit without the value given
        WrongUnitWritten,  // a write changed a unit it did not name
        ValuesChanged,     // a write changed the host's array
        ReadBackDiffers,   // the read of what was written gave something else
        PipelinedDiffers,  // a pipelined read gave neither what the read one request at a time
                           // gave nor a clean failure
        NotRecovered,      // one request at a time, a fault with attempts to spare failed the read
        NextFailed,        // the transfer after a fault or a failure did not succeed
        kKinds
    };
    Kind kind = Untranslated;
    std::string what;
};
const char* FindingName(Finding::Kind k);

class Oracle {
  public:
    // A device whose tables are filled from nSeed, and the shadow equal to it.
    explicit Oracle(uint32_t nSeed);
    ~Oracle();
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    // The transfer of the case and, after a write that succeeded, the read of what it wrote.
    // False with the first finding (and its reproduction) when the rule does not hold; the
    // shadow then takes the device's contents again, so that the next step starts level.
    bool Step(const OracleCase& c, Finding* pFinding, std::string* pRepro);

    // The whole device against the shadow: what the step-by-step comparison covers.
    bool DeviceMatchesShadow(std::string* pWhere);

    // Makes every bit a write of the case gives the opposite of what the device holds there, so
    // that a bit written elsewhere cannot pass unseen; words are left as given.
    void Complement(OracleCase& c);

    // The device's tables, for presets.
    DeviceView Device();
    // Sets a device unit and the shadow alike.
    void Preset(const DevUnit& u, uint16_t v);

    // Transfers made and requests sent, over the oracle's life.
    uint64_t Transfers() const { return nTransfers_; }
    uint64_t Requests() const { return nRequests_; }

    // The map's area name of a case's tag.
    static std::string AreaName(const OracleCase& c);

  private:
    // How one transfer is made and judged: on a stream of its own (nothing left of the transfer
    // before) or after it, with the case's fault or none, with a failure allowed without a
    // refusal of the device.
    struct Run {
        bool bFresh = true;
        bool bFault = false;
        bool bMayFail = false;
        uint8_t nMaxPending = 1;
    };
    bool Judge(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr, const Transfer& x,
               std::vector<uint16_t>& io, Finding* pFinding, int32_t* pResult, const Run& run);
    // The checks of a pipelined read that failed without a refusal of the device.
    bool FailedWindowHolds(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr,
                           const Transfer& x, std::vector<uint16_t>& io, Finding* pF,
                           int32_t nResult, const Run& run);
    // The fault's steps of a case: the runs, their comparison and the transfer after each.
    bool FaultSteps(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr, const Transfer& x,
                    std::vector<uint16_t>& io, Finding* pF, int32_t* pResult, std::string* pRun);
    // The device's action for a request of a transfer under the case's fault.
    bool ChooseAction(const std::vector<uint8_t>& frame, LinkAction* pAction);
    std::string Reproduce(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr,
                          const Transfer& x, const std::vector<uint16_t>& given, int32_t nResult,
                          const Finding& f) const;
    HostTag TagOf(const OracleCase& c) const;
    void Resync();

    TestDevice t_;
    DeviceImage shadow_;
    std::vector<DevUnit> units_;
    std::vector<uint16_t> old_;
    // Words and coils that the transfer names, marked while it is judged.
    std::vector<uint8_t> namedHolding_, namedCoils_, namedCounters_;
    uint8_t& NamedMark(const DevUnit& u, uint32_t nCoil = 0);
    uint64_t nTransfers_ = 0;
    uint64_t nRequests_ = 0;
    // The fault of the transfer under way, the request it hits, and the distinct requests seen.
    OracleFault fault_;
    int32_t nFaultChunk_ = -1;
    // For a read: the fault's request and the one after it by content (function code, address,
    // quantity), as the clean read one request at a time sent them.
    bool bFaultByKey_ = false;
    bool bAfterKey_ = false;
    uint64_t nFaultKey_ = 0;
    uint64_t nAfterKey_ = 0;
    std::vector<uint64_t> keys_;
    std::vector<uint8_t> sendings_;
    std::vector<uint8_t> faulted_; // per request sent: whether the fault made its answer
    bool bRefused_ = false;        // the device (not the fault) refused a request of the transfer
    std::string runName_;          // which run of the case a finding comes from
    std::string before_;           // the link's log of the transfer before the one judged, if kept
    std::string LinkLog() const;
};

// ---- Cases as the walk makes them -------------------------------------------------------------

// The walk's source of choices.
using OracleRng = XorShift32;

// The transfer that a case makes, for the shadow's questions (does the area take it, ...).
Transfer ShapeOf(const OracleCase& c);

// One case of the walk, its letters, options and count set: a start of the parity asked in a
// region of the area's kind (or just below the end of the device's table where every chunking
// crosses it inside one request), values that flip the device's bits three times in four, the
// write, and a read of its own where the area takes no write or after a bit-index write (whose
// read counts words). Each finding goes to onFinding with the step's case and reproduction.
void RunCaseSteps(
    Oracle& o, OracleCase& c, bool bOdd, bool bTableEnd, OracleRng& rng,
    const std::function<void(const OracleCase&, const Finding&, const std::string&)>& onFinding);

// One case of the fault menu, its letters, options, count and fault set: the read of a start of
// the parity asked under the fault, then the write of values as RunCaseSteps makes them under
// it (where the area takes a write), each judged by the runs of a fault.
void RunFaultSteps(
    Oracle& o, OracleCase& c, bool bOdd, OracleRng& rng,
    const std::function<void(const OracleCase&, const Finding&, const std::string&)>& onFinding);

// The checks of a fault's runs (OracleFault::kSkip... bits) left out for the case because the
// host's link itself loses what follows the fault: for one kind of fault, and for both faults.
uint8_t KnownToFail(const OracleCase& c, OracleFault::Kind k);
uint8_t KnownToFail(const OracleCase& c);
