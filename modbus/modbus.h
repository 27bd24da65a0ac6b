// Modbus TCP protocol: constants, the transaction, and the read and write operations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/device.h"

// ---- Protocol facts ---------------------------------------------------------------------------

// MBAP header: transaction id (2), protocol id (2), length (2), unit id (1).
constexpr int32_t kMbapSize = 7;
// The largest Modbus TCP frame (ADU) and so the largest request PDU the driver sends.
constexpr int32_t kMbMaxFrame = 260;
constexpr int32_t kMbMaxRequestPdu = kMbMaxFrame - kMbapSize; // 253
// The one-byte byte count of an answer announces at most 255 data bytes.
constexpr int32_t kMbMaxByteCount = 255;
// Largest answer PDU that can pass the checks: function code, byte count, data.
constexpr int32_t kMbMaxAnswerPdu = 2 + kMbMaxByteCount;
// A buffer that holds a request PDU and any answer frame that can pass the checks.
constexpr int32_t kMbIoBufSize = kMbapSize + kMbMaxAnswerPdu; // 264
static_assert(kRxHoldSize >= 2 * kMbIoBufSize, "a frame being passed over and a receive behind it");

// Function codes.
constexpr uint8_t kFcReadCoils = 0x01;
constexpr uint8_t kFcReadDiscreteInputs = 0x02;
constexpr uint8_t kFcReadHoldingRegisters = 0x03;
constexpr uint8_t kFcReadInputRegisters = 0x04;
constexpr uint8_t kFcWriteSingleCoil = 0x05;
constexpr uint8_t kFcWriteSingleRegister = 0x06;
constexpr uint8_t kFcWriteMultipleCoils = 0x0F;
constexpr uint8_t kFcWriteMultipleRegisters = 0x10;
constexpr uint8_t kFcMaskWriteRegister = 0x16;
constexpr uint8_t kFcExceptionFlag = 0x80;

// Exception codes the driver acts on.
constexpr uint8_t kExIllegalDataValue = 0x03; // a quantity beyond what the device takes
constexpr uint8_t kExAcknowledge = 0x05;      // the device took the request and is still at it
constexpr uint8_t kExServerBusy = 0x06;       // the device is busy with a longer job
// Whether an exception says that the device is busy: asked again after a wait ("BusyRetries").
constexpr bool IsBusyException(uint8_t nCode) {
    return nCode == kExAcknowledge || nCode == kExServerBusy;
}

// Transaction identifiers run 0 to 0xFFFE; 0xFFFF never goes out.
constexpr uint32_t kMbTransIdLimit = 0xFFFF;

// Quantity limits of the Modbus application protocol for the reads.
constexpr int32_t kMbMaxReadBits = 2000;     // functions 1 and 2: 0x7D0
constexpr int32_t kMbMaxReadRegisters = 125; // functions 3 and 4: 0x7D
// Quantity limits of the Modbus application protocol for the multiple writes.
constexpr int32_t kMbMaxWriteCoils = 1968;    // function 15: 0x7B0
constexpr int32_t kMbMaxWriteRegisters = 123; // function 16: 0x7B
// Whether a station's request limit (MaxReadLen) lets word reads exceed the protocol's read
// limit: a device that keeps to the protocol refuses them (exception 3), and the driver then
// cuts that device's reads at the limit for the rest of the link.
constexpr bool ReadLenBeyondProtocol(int32_t nMaxReadLen) {
    return nMaxReadLen > kMbMaxReadRegisters;
}

// Write single coil values.
constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint16_t kCoilOff = 0x0000;

// ---- The driver's working capacities ------------------------------------------------------------

constexpr int32_t kBitsPerWord = 16;
constexpr int32_t kMaxBitChunk = 8 * kMbMaxByteCount;     // 2040 bits: 255 bytes of coil data
constexpr int32_t kMaxRegisterRead = kMbMaxByteCount / 2; // 127 registers in one answer
constexpr int32_t kRegImageWords = 127;   // register image of bit access into registers
constexpr int32_t kBitImageValues = 2040; // bit buffer of coil areas as words
constexpr int32_t kRmwEdgeBits = 16;      // bit buffer for the partial words of a bit write
constexpr int32_t kRmwImageWords = 20;    // register image of word access with a bit index

// ---- Where a host word stands in the device ------------------------------------------------

// 1 when the device initialised last is of the PLC type whose double-word area "HC" counts
// addresses and quantities in register pairs (the Delta variant). Set by the driver's
// initialisation, process-wide like the devices' transaction counter.
extern int32_t g_bDeltaAS300;

// Under the Delta variant, area 'H' counts addresses from this base in pairs of registers.
constexpr uint32_t kDeltaHcBase = 0xFC00;
// The Delta address of host address nAddr, in unsigned 32-bit arithmetic.
inline uint32_t DeltaAddr(uint32_t nAddr) {
    return ((nAddr - kDeltaHcBase) >> 1) + kDeltaHcBase;
}

// Every host word address of an MbAddr names one fixed device word, for reads and writes alike,
// whatever start and count a transfer has:
//  Plain      register A.
//  Exchanged  register A XOR 1: register pairs aligned at even addresses, their two words in the
//             opposite order to the host's (area 'R'; area 'H' with access 'D' while the Delta
//             flag is clear).
//  Delta      half (A & 1) of the 32-bit counter DeltaAddr(A) (area 'H' while the Delta flag is
//             set, every access letter). A counter travels as two registers, high word first, so
//             the host's even address is its low word.
// In both paired forms a request carries whole pairs, so the wire word at offset i of an aligned
// span is host word (i XOR 1) of it.
enum class WordForm : uint8_t { Plain, Exchanged, Delta };
// The form of an address, by its area's pairs (AreaFacts), access letter and the Delta flag.
WordForm WordFormOf(const MbAddr& a, bool bDelta);
inline WordForm WordFormOf(const MbAddr& a) {
    return WordFormOf(a, g_bDeltaAS300 != 0);
}
inline bool IsPaired(WordForm f) {
    return f != WordForm::Plain;
}
// The register that host word nAddr stands in when it travels alone (a single write): the
// other register of its pair in the exchanged form. (In the Delta form a word never travels
// alone: its counter goes whole.)
inline uint32_t RegisterOfWord(WordForm f, uint32_t nAddr) {
    return f == WordForm::Exchanged ? nAddr ^ 1u : nAddr;
}
// The most words a chunk of a paired form from host word nAddr carries within nLimit: whole
// pairs, at least one, so a chunk from an odd address takes one word less.
constexpr int32_t PairedChunkLimit(int32_t nLimit, uint32_t nAddr) {
    const int32_t nEven = nLimit < 2 ? 2 : (nLimit & ~1);
    return nEven - int32_t(nAddr & 1u);
}

// The device words that carry host words nAddr to nAddr + nCount - 1: the same words in the
// plain form, widened to whole pairs in the paired forms.
struct WordSpan {
    uint32_t nFirst; // first host word address of the span (even in the paired forms)
    int32_t nWords;  // words in the span
};
WordSpan SpanOf(WordForm f, uint32_t nAddr, int32_t nCount);
// Offset in the span's wire order of the host word at offset i of the span.
inline int32_t WireIndex(WordForm f, int32_t i) {
    return f == WordForm::Plain ? i : i ^ 1;
}
// The address and quantity that a request for the span carries: the span itself, or in the
// Delta form the counter address and the number of counters.
void SpanRequest(WordForm f, const WordSpan& s, uint32_t* pAddr, uint32_t* pQty);

// ---- The units a transfer counts (the dispatcher cuts its chunks in them) --------------------

// Bit access into these areas addresses bits inside registers: register A / 16, bit A mod 16.
bool IsRegisterBitArea(char cArea);
// A write of this address counts bits inside registers from its bit index: word access with a
// bit index 0 to 15 into a register area. A read of it counts words.
bool WritesBitsInRegisters(const MbAddr& a);

// ---- Transaction ---------------------------------------------------------------------------

// The process-wide transaction counter, shared by all devices.
extern std::atomic<uint32_t> g_nTransId;

// One Modbus TCP exchange: prefixes the request PDU (held at the start of pReq) with the MBAP
// header, sends it through the device's link and receives the answer frame into pAns, repeating
// up to the device's number of attempts. Every answer is taken off the link by
// MB_ReceiveAnswer and judged as a frame; on 1, pAns holds the whole answer frame (nExpect + 7
// bytes, the request's function code at byte 7), whose byte count or echo the caller checks.
// On 0 the request PDU stands at pReq again and the device's LinkState says why.
int32_t MB_Transact(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns, int32_t nExpect,
                    uint8_t nStation);
// The same with nAttempts in place of the device's number (below 1 still one attempt).
int32_t MB_TransactAttempts(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns,
                            int32_t nExpect, uint8_t nStation, int32_t nAttempts);
// The same, bounded further: nEndException (0: none) ends the transaction at its first answer
// with that exception code, and nBusyUsed busy answers of the request were already asked again
// (by a read window). Every attempt waits for the PLC type's RequestGap first, and notes the end
// of the device's exchange when it ends. An exception answer fails its attempt, but a busy one
// (5, 6) is asked again after the PLC type's BusyWait, BusyRetries times in all, without counting
// as an attempt.
int32_t MB_TransactBounded(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns,
                           int32_t nExpect, uint8_t nStation, int32_t nAttempts,
                           uint8_t nEndException, int32_t nBusyUsed);

// The answer that one receive looks for.
struct AnswerWanted {
    uint16_t nId;           // the attempt's transaction identifier
    uint8_t nFc;            // the request's function code
    int32_t nExpect;        // answer PDU bytes, at least 2
    const uint16_t* pLater; // a read window: the identifiers of the requests sent after this one
    int32_t nLater;         //   whose answers are still to come, in order
    int32_t nNextFrame;     //   and the frame length of the next of them
    int32_t nOld;           // bytes held by the link state from before the request went out
    uint64_t* pWholeAtUs;   // when given and 0: set to the device's clock once the answer is whole
};
// The one routine that takes answers off the link, for every exchange. It asks the host's
// receive for the bytes that the frame at the head still needs (the whole expected answer,
// nExpect + 7, when nothing is held), and judges them as a frame: a frame of another
// transaction is passed over by its MBAP length, as many as one attempt may pass over and only
// until the attempt has lasted the connection's time-out; the own answer (transaction
// identifier, protocol identifier 0) is an exception answer of 9 bytes when its function code
// is the request's with the exception flag, and otherwise must carry the request's function code
// and is taken whole, nExpect + 7 bytes. Bytes received beyond it stay in st for the next
// receive. In a read window the answer is trusted only once the bytes behind it show that no
// later answer of the window began inside it (an answer cut short), and a later answer seen
// first means this one was lost. A receive that begins with the header of the own answer (or
// a later one) ends an unfinished frame before it: a host that reads frame by frame, or empties
// its socket before a send, took that frame's rest. Bytes that are no frame empty the stream;
// where they are what was held from before the request went out, only they go.
// *pbIdle: in, a receive already found the stream idle after this request went out (nothing
// is waited for); out, a receive found it idle. Returns None with the answer at pAns (nExpect +
// 7 bytes), Exception with the exception answer's 9 bytes at pAns, or why there is no answer.
MbCause MB_ReceiveAnswer(PlcDevice* pDev, LinkState& st, const AnswerWanted& w, uint8_t* pAns,
                         bool* pbIdle);

// Sends one request of a read window with the next transaction identifier (returned). A short
// send sets bCommErr, which the receive of its answer then decides.
uint16_t MB_SendRequest(PlcDevice* pDev, const uint8_t* pPdu, int32_t nPduLen, uint8_t nStation);
// Whether the 7 bytes at pHdr are the header of an answer to identifier nId that this driver
// can take (protocol identifier 0, a length within the largest answer).
bool MB_IsAnswerHeader(const uint8_t* pHdr, uint16_t nId);

// ---- Read operations (one chunk each) ---------------------------------------------------------

// A read of one chunk is one request. The plan holds it and says how its answer is checked and
// delivered into the host's values.
constexpr int32_t kReadPduLen = 5;
struct ReadPlan {
    enum Kind : uint8_t {
        Bits,         // FC 01 / FC 02, one value per bit
        CoilWords,    // FC 01 / FC 02 over 16 coils per word
        Words,        // FC 03 / FC 04, one value per host word
        RegisterBits, // FC 03 / FC 04, the bits picked out of the host words
    } kind;
    WordForm form;
    uint8_t nStation;
    uint8_t aPdu[kReadPduLen];
    int32_t nExpect;   // answer PDU bytes
    int32_t nData;     // the byte count the answer must announce
    int32_t nCount;    // units delivered
    int32_t nLead;     // host words (RegisterBits: bits) of the span before the first delivered
    int32_t nWords;    // words of the span (FC 03 / FC 04)
    uint16_t* pValues; // where the values go
};
// Plans the read of one chunk by access and area letter; false when the read is refused (an area
// that cannot be read so, or more than one answer can carry).
bool PlanRead(const MbAddr& a, uint16_t* pValues, int32_t nCount, ReadPlan* p);
// Checks the answer frame's byte count and delivers the values: 1, or 0 with nothing delivered.
int32_t FinishRead(const ReadPlan& p, const uint8_t* pFrame);

// Reads of several chunks with more than one request under way (the PLC type's MaxPending):
// the k planned requests (2 to kMaxPendingLimit) are all sent, each in its own send, before the
// first answer is received; the answers are taken in order, each checked as a one-at-a-time read
// checks it, and each trusted only once the header of the next one stands right behind it. A
// chunk whose answer is missing, short, not its own or not followed by the next one has had its
// first attempt: it is sent again alone with the device's remaining attempts, and the window
// ends there (FellBack), the answers still under way being passed over later by their
// identifiers. *pGood counts the chunks delivered. Failed: a chunk failed as it would one at a
// time (no answer within the attempts, or a wrong byte count).
// TooFew: fewer than two plans, nothing sent; the chunks go one at a time.
enum class WindowEnd { Done, TooFew, FellBack, Failed };
WindowEnd MB_ReadWindow(PlcDevice* pDev, const ReadPlan* pPlans, int32_t k, int32_t* pGood);

int32_t ReadBitAccess(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount);
int32_t ReadWordAccess(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount);
// FC 01 Read Coils / FC 02 Read Discrete Inputs.
int32_t MB_ReadBits(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount);
// FC 03 Read Holding Registers / FC 04 Read Input Registers: nCount host words from the
// address, each from the device word it names (WordFormOf).
int32_t MB_ReadRegisters(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount);

// FC 03 / FC 04 for one span: its words as they travel, into pWire (the span's word count).
// The answer's byte count must count every word of the span.
int32_t ReadWordSpan(PlcDevice* pDev, const MbAddr* pAddr, WordForm f, const WordSpan& span,
                     uint16_t* pWire);

// ---- Write operations (one chunk each) --------------------------------------------------------

int32_t WriteBitAccess(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                       int32_t nCount);
int32_t WriteWordAccess(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                        int32_t nCount);
// One coil: FC 05 Write Single Coil, or FC 15 with quantity 1 where the PLC type asks for the
// multiple writes only (MultipleWrites).
int32_t MB_WriteCoil(PlcDevice* pDev, const MbAddr* pAddr, uint16_t nValue);
// FC 15 Write Multiple Coils.
int32_t MB_WriteCoils(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                      int32_t nCount);
// One word: FC 06 Write Single Register, to the device word the host word names, or FC 16 with
// quantity 1 to that word where the PLC type asks for the multiple writes only (MultipleWrites);
// in the Delta form the counter goes out whole with FC 16.
int32_t MB_WriteRegister(PlcDevice* pDev, const MbAddr* pAddr, uint16_t nValue);
// FC 16 Write Multiple Registers: nCount host words, each to the device word it names.
int32_t MB_WriteRegisters(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                          int32_t nCount);
// FC 22 Mask Write Register: the device sets the register to (its value AND nAnd) OR (nOr AND
// NOT nAnd) in one step, so bits that another client changes meanwhile are kept.
int32_t MB_MaskWriteRegister(PlcDevice* pDev, const MbAddr* pAddr, uint16_t nAnd, uint16_t nOr);
// The value field of FC 05: 0xFF00 for a non-zero value, 0x0000 for zero.
inline uint16_t CoilValue(uint16_t nValue) {
    return nValue ? kCoilOn : kCoilOff;
}
