// Faults over real TCP: the driver, with a host's socket entry points, against a libmodbus
// server on 127.0.0.1, through a proxy that misbehaves on request. In every case the driver must
// neither crash nor hang beyond its time-outs, must report a failure as 0 with the error flag
// set, and must neither lose nor invent data: a write reported as done is in the server's memory,
// a read reported as done returned the server's values, and a failed read leaves the host's
// values as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fault_proxy.h"
#include "tests/faults/host_device.h"
#include "tests/support/mb_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_bound.h"

namespace {

using Values = std::vector<uint16_t>;

// The receive time-out of the cases that wait it out: silence, late answers, and exceptions and
// other answers shorter than the receive asks for. An answer through the proxy takes a few
// milliseconds on a machine under a load of 30, so a good exchange of those cases stays far
// below it; the cases that wait out nothing take kWaitBoundMs.
constexpr int32_t kRecvTimeoutMs = 250;
constexpr uint16_t kUntouched = 0xDEAD;
// No single driver call may take longer than this; the test process is stopped if one does.
constexpr int kCallBoundSeconds = 30;

// Stops the process when a driver call does not return within its bound, so that a hang shows
// as a named failure instead of a test that never ends.
class Watchdog {
  public:
    Watchdog() : thread_([this] { Run(); }) {}
    ~Watchdog() {
        bStop_ = true;
        thread_.join();
    }
    void Arm(const char* pszWhat) {
        pszWhat_ = pszWhat;
        nDeadline_ = Now() + kCallBoundSeconds * 1000;
    }
    void Disarm() { nDeadline_ = 0; }

  private:
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Run() {
        while (!bStop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int64_t d = nDeadline_;
            if (d && Now() > d) {
                std::fprintf(stderr, "driver call did not return: %s\n", pszWhat_.load());
                std::abort();
            }
        }
    }
    std::atomic<bool> bStop_{false};
    std::atomic<int64_t> nDeadline_{0};
    std::atomic<const char*> pszWhat_{""};
    std::thread thread_;
};

class Faults : public ::testing::Test {
  protected:
    MbServer server;
    std::unique_ptr<FaultProxy> proxy;
    TempDir dir;
    std::unique_ptr<HostDevice> dev;
    Watchdog watchdog;

    void SetUp() override {
        ASSERT_TRUE(dir.WriteRegMap(EvidenceMapXml()));
        {
            auto lock = server.Lock();
            for (int i = 0; i < 4000; ++i) {
                server.Map()->tab_registers[i] = uint16_t(0x1000 + i);
                server.Map()->tab_bits[i] = uint8_t(i % 3 == 0);
            }
        }
        ASSERT_TRUE(server.Start());
        proxy.reset(new FaultProxy(server.Port()));
        ASSERT_TRUE(proxy->Start());
    }

    void TearDown() override {
        dev.reset();
        proxy->Stop();
        server.Stop();
    }

    // A device of its own connected through the proxy (or straight to the server).
    void Connect(int32_t nAttempts, bool bThroughProxy = true,
                 int32_t nRecvTimeoutMs = kRecvTimeoutMs) {
        dev.reset(new HostDevice(dir.Dir(), bThroughProxy ? proxy->Port() : server.Port(),
                                 nAttempts, nRecvTimeoutMs));
        ASSERT_EQ(1, dev->Init());
        ASSERT_EQ(1, dev->Open());
        ASSERT_TRUE(dev->Connected());
    }

    Values ServerRegs(uint32_t a, int n) {
        auto lock = server.Lock();
        return Values(server.Map()->tab_registers + a, server.Map()->tab_registers + a + n);
    }
    Values ServerCoils(uint32_t a, int n) {
        auto lock = server.Lock();
        return Values(server.Map()->tab_bits + a, server.Map()->tab_bits + a + n);
    }
    Values ServerRegBits(uint32_t nReg, uint8_t nBit, int n) {
        auto lock = server.Lock();
        Values v;
        for (int k = 0; k < n; ++k) {
            const uint32_t b = nReg * 16 + nBit + uint32_t(k);
            v.push_back(uint16_t(server.Map()->tab_registers[b / 16] >> (b % 16) & 1));
        }
        return v;
    }

    // The result and the error flag agree: 1 with the flag clear, or 0 with it set.
    void CheckResult(int32_t r) {
        EXPECT_TRUE(r == 0 || r == 1) << r;
        EXPECT_EQ(r == 1 ? 0 : 1, dev->CommErr());
    }

    int32_t Call(const char* pszWhat, uint64_t a, bool bWrite, Values& v) {
        watchdog.Arm(pszWhat);
        const int32_t r = bWrite ? dev->Write(a, v.data(), int32_t(v.size()))
                                 : dev->Read(a, v.data(), int32_t(v.size()));
        watchdog.Disarm();
        CheckResult(r);
        return r;
    }

    // Reads n holding registers from a: a success delivers the server's values, a failure leaves
    // the host's array alone (one chunk: n is at most 125).
    int32_t ReadRegs(uint32_t a, int n) {
        Values v(size_t(n), kUntouched);
        const int32_t r = Call("read registers", dev->Tag('W', "4X", a), false, v);
        EXPECT_EQ(r == 1 ? ServerRegs(a, n) : Values(size_t(n), kUntouched), v);
        return r;
    }
    int32_t ReadCoils(uint32_t a, int n) {
        Values v(size_t(n), kUntouched);
        const int32_t r = Call("read coils", dev->Tag('X', "0X", a), false, v);
        EXPECT_EQ(r == 1 ? ServerCoils(a, n) : Values(size_t(n), kUntouched), v);
        return r;
    }
    // Writes n registers (one goes out as a single write); a success is in the server.
    int32_t WriteRegs(uint32_t a, int n, uint16_t nSeed) {
        Values v;
        for (int i = 0; i < n; ++i)
            v.push_back(uint16_t(nSeed + 17 * i));
        const int32_t r = Call("write registers", dev->Tag('W', "4X", a), true, v);
        if (r == 1) {
            EXPECT_EQ(v, ServerRegs(a, n));
        }
        return r;
    }
    int32_t WriteCoils(uint32_t a, int n, int nPhase) {
        Values v;
        for (int i = 0; i < n; ++i)
            v.push_back(uint16_t((i + nPhase) % 2));
        const int32_t r = Call("write coils", dev->Tag('X', "0X", a), true, v);
        if (r == 1) {
            EXPECT_EQ(v, ServerCoils(a, n));
        }
        return r;
    }
    // Bits inside holding registers, by read-modify-write: a bit tag ('X'), or a word tag with a
    // bit index ('W'), which reads and writes the registers in one request each.
    int32_t WriteRegBits(uint32_t nReg, uint8_t nBit, int n, int nPhase, char cAccess = 'X') {
        const Values before = ServerRegs(nReg, 2);
        Values v;
        for (int i = 0; i < n; ++i)
            v.push_back(uint16_t((i + nPhase) % 2));
        const int32_t r = Call("write bits", dev->Tag(cAccess, "4X", nReg, nBit), true, v);
        if (r == 1) {
            EXPECT_EQ(v, ServerRegBits(nReg, nBit, n));
            // The bits around them are kept.
            const Values after = ServerRegs(nReg, 2);
            const uint32_t nMask = ((1u << n) - 1) << nBit;
            EXPECT_EQ((uint32_t(before[0]) | uint32_t(before[1]) << 16) & ~nMask,
                      (uint32_t(after[0]) | uint32_t(after[1]) << 16) & ~nMask);
        }
        return r;
    }

    // Everything works through the proxy again.
    void ExpectHealthy() {
        EXPECT_EQ(1, ReadRegs(10, 10));
        EXPECT_EQ(1, WriteRegs(20, 3, 0x4400));
        EXPECT_EQ(1, ReadCoils(5, 13));
    }
};

TEST_F(Faults, EveryKindOfTransferPassesThroughTheProxy) {
    Connect(1, true, kWaitBoundMs);
    EXPECT_EQ(1, ReadRegs(0, 125));
    EXPECT_EQ(1, WriteRegs(300, 1, 0x1234));
    EXPECT_EQ(1, WriteRegs(310, 100, 0x2000));
    EXPECT_EQ(1, ReadCoils(3, 77));
    EXPECT_EQ(1, WriteCoils(100, 1, 1));
    EXPECT_EQ(1, WriteCoils(200, 33, 0));
    EXPECT_EQ(1, WriteRegBits(500, 5, 4, 1));
    EXPECT_EQ(1, WriteRegBits(501, 12, 9, 0));
    EXPECT_EQ(1, WriteRegBits(503, 6, 1, 1, 'W'));
    EXPECT_EQ(1, WriteRegBits(504, 9, 7, 0, 'W'));
}

TEST_F(Faults, ConnectionClosedInTheMiddleOfAnAnswer) {
    // 7 + 2 + 20 bytes answer a read of ten registers: cut in the header, after it, before the
    // last byte; and closed before any answer.
    for (int nCut : {0, 3, 7, 9, 28}) {
        SCOPED_TRACE(nCut);
        Connect(2, true, kWaitBoundMs); // a closed link fails at once
        Fault f;
        f.kind = nCut ? Fault::CloseMidAnswer : Fault::CloseAtRequest;
        f.nBytes = nCut;
        proxy->Then(f);
        EXPECT_EQ(0, ReadRegs(40, 10));
        // The link is gone; every further transfer fails cleanly until the host reconnects.
        EXPECT_EQ(0, ReadRegs(40, 10));
        EXPECT_EQ(0, WriteRegs(40, 2, 0x7700));
        ASSERT_TRUE(dev->Reconnect());
        ExpectHealthy();
    }
    // A write whose answer is cut: the server may hold it, the host is told it failed.
    Connect(1, true, kWaitBoundMs);
    proxy->Then(Fault::CloseMidAnswer, 6);
    EXPECT_EQ(0, WriteRegs(60, 5, 0x5500));
    ASSERT_TRUE(dev->Reconnect());
    EXPECT_EQ(1, ReadRegs(60, 5));
}

TEST_F(Faults, EachExceptionCodeFailsTheTransferAndChangesNothing) {
    Connect(1);
    const uint8_t kCodes[] = {1, 2, 3, 4, 5, 6, 8, 10, 11};
    for (uint8_t nCode : kCodes) {
        SCOPED_TRACE(int(nCode));
        const Values regs = ServerRegs(120, 8);
        const Values coils = ServerCoils(120, 20);
        proxy->ThenException(nCode);
        EXPECT_EQ(0, ReadRegs(100, 10));
        proxy->ThenException(nCode);
        EXPECT_EQ(0, WriteRegs(121, 7, 0xB000));
        // A bit write refused at its read.
        proxy->ThenException(nCode);
        EXPECT_EQ(0, WriteRegBits(124, 3, 2, 1));
        // Every other kind of request, with the codes a device gives most.
        if (nCode == 2 || nCode == 4) {
            proxy->ThenException(nCode);
            EXPECT_EQ(0, ReadCoils(100, 20));
            proxy->ThenException(nCode);
            EXPECT_EQ(0, WriteRegs(120, 1, 0xA000));
            proxy->ThenException(nCode);
            EXPECT_EQ(0, WriteCoils(120, 1, 0));
            proxy->ThenException(nCode);
            EXPECT_EQ(0, WriteCoils(121, 19, 1));
            // A bit write refused at its write, after a good read.
            proxy->Then(Fault::Pass);
            proxy->ThenException(nCode);
            EXPECT_EQ(0, WriteRegBits(125, 3, 2, 1, 'W'));
        }
        // The server never saw the refused writes.
        EXPECT_EQ(regs, ServerRegs(120, 8));
        EXPECT_EQ(coils, ServerCoils(120, 20));
        ExpectHealthy();
    }
}

TEST_F(Faults, ExceptionsAreRepeatedUpToTheAttempts) {
    Connect(3);
    const int nBefore = proxy->Requests();
    for (int i = 0; i < 3; ++i)
        proxy->ThenException(6);
    EXPECT_EQ(0, ReadRegs(100, 10));
    EXPECT_EQ(3, proxy->Requests() - nBefore);
    proxy->ThenException(6);
    proxy->ThenException(6);
    EXPECT_EQ(1, ReadRegs(100, 10));
}

TEST_F(Faults, AnAnswerAfterTheReceiveTimeOutIsNeverTakenForALaterRequest) {
    Connect(1);
    // The answer to the first read comes only once the second request is out: the first read
    // fails, the second gets its own values, not the first read's.
    proxy->Then(Fault::Late);
    EXPECT_EQ(0, ReadRegs(100, 10));
    EXPECT_EQ(1, ReadRegs(200, 10));
    // The same after a write whose answer comes late (the server did carry it out).
    proxy->Then(Fault::Late);
    EXPECT_EQ(0, WriteRegs(210, 4, 0x6100));
    EXPECT_EQ(1, WriteRegs(220, 4, 0x6200));
    EXPECT_EQ(1, ReadRegs(210, 4));

    // A late answer of another length than the next one is passed over by its own length:
    // the next exchanges, longer or shorter, get their own answers at once.
    proxy->Then(Fault::Late);
    EXPECT_EQ(0, ReadRegs(100, 30));
    EXPECT_EQ(1, ReadRegs(300, 2));
    proxy->Then(Fault::Late);
    EXPECT_EQ(0, WriteRegs(400, 1, 0x0400));
    EXPECT_EQ(1, ReadRegs(300, 40));
    EXPECT_EQ(1, WriteRegs(401, 1, 0x0401));

    // With a second attempt the late answer is passed over and the repeat's answer taken.
    Connect(2);
    proxy->Then(Fault::Late);
    EXPECT_EQ(1, ReadRegs(500, 10));
    ExpectHealthy();
}

TEST_F(Faults, AnswersWithAWrongTransactionOrProtocolIdentifierAreRefused) {
    for (Fault::Kind kind : {Fault::WrongTransId, Fault::WrongProtocol}) {
        SCOPED_TRACE(int(kind));
        Connect(1);
        proxy->Then(kind);
        EXPECT_EQ(0, ReadRegs(100, 10));
        proxy->Then(kind);
        EXPECT_EQ(0, WriteRegs(130, 3, 0x3300));
        proxy->Then(kind);
        EXPECT_EQ(0, ReadCoils(10, 10));
        ExpectHealthy();
        // A second attempt gets the right answer.
        Connect(2);
        proxy->Then(kind);
        EXPECT_EQ(1, ReadRegs(100, 10));
        proxy->Then(kind);
        EXPECT_EQ(1, WriteRegBits(140, 7, 3, 1));
    }
}

TEST_F(Faults, GarbageInsteadOfAnAnswer) {
    Connect(1);
    // Shorter than the answers expected: consumed by the failing exchange.
    proxy->Then(Fault::Garbage, 16);
    EXPECT_EQ(0, ReadRegs(100, 10));
    proxy->Then(Fault::Garbage, 16);
    EXPECT_EQ(0, WriteRegs(150, 2, 0x1500));
    ExpectHealthy();
    // Longer than the answer: what is left spoils further exchanges until the host reconnects,
    // and none of them succeeds with wrong data.
    proxy->Then(Fault::Garbage, 300);
    EXPECT_EQ(0, ReadRegs(100, 10));
    ReadRegs(110, 10);
    WriteRegs(160, 2, 0x1600);
    ReadCoils(0, 40);
    ASSERT_TRUE(dev->Reconnect());
    ExpectHealthy();
}

TEST_F(Faults, SilenceFailsWithinTheReceiveTimeOut) {
    Connect(2);
    // Each attempt sends its request once and waits out one receive time-out, no more.
    int32_t nSends = dev->Sends(), nTimeouts = dev->RecvTimeouts();
    proxy->Then(Fault::Silent);
    proxy->Then(Fault::Silent);
    EXPECT_EQ(0, ReadRegs(100, 10));
    EXPECT_EQ(2, dev->Sends() - nSends);
    EXPECT_EQ(2, dev->RecvTimeouts() - nTimeouts);
    // A bit write whose read meets silence sends no write.
    nSends = dev->Sends(), nTimeouts = dev->RecvTimeouts();
    proxy->Then(Fault::Silent);
    proxy->Then(Fault::Silent);
    EXPECT_EQ(0, WriteRegBits(170, 0, 16, 1));
    EXPECT_EQ(2, dev->Sends() - nSends);
    EXPECT_EQ(2, dev->RecvTimeouts() - nTimeouts);
    ExpectHealthy();
}

TEST_F(Faults, AnAnswerInSmallPiecesIsPutTogether) {
    Connect(1, true, kWaitBoundMs);
    Fault f;
    f.kind = Fault::Dribble;
    f.nBytes = 4;
    f.nPauseMs = 3;
    proxy->Then(f);
    EXPECT_EQ(1, ReadRegs(100, 10));
    proxy->Then(f);
    EXPECT_EQ(1, WriteRegs(180, 6, 0x1800));
}

TEST_F(Faults, AfterAServerRestartCloseAndOpenRestoreTheLink) {
    Connect(2, false, kWaitBoundMs);
    EXPECT_EQ(1, WriteRegs(700, 10, 0x7000));
    const uint16_t nPort = server.Port();
    proxy->Stop();
    server.Stop();

    // The server is gone: transfers fail, and so does the connect.
    EXPECT_EQ(0, ReadRegs(700, 10));
    EXPECT_EQ(0, WriteRegs(710, 2, 0x7100));
    EXPECT_FALSE(dev->Reconnect());
    EXPECT_EQ(1, dev->CommErr());
    EXPECT_EQ(0, ReadRegs(700, 10));

    // It comes back on the same port: the old link stays dead until the host reconnects.
    ASSERT_TRUE(server.Start(nPort));
    EXPECT_EQ(0, ReadRegs(700, 10));
    ASSERT_TRUE(dev->Reconnect());
    EXPECT_EQ(1, ReadRegs(700, 10));
    EXPECT_EQ(1, WriteRegs(710, 2, 0x7100));
    EXPECT_EQ(1, ReadCoils(0, 100));
}

} // namespace
