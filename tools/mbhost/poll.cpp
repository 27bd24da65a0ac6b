// poll: the tags read round after round in blocks formed with the driver's merge test, as the
// runtime reads them. A lost link is closed and reopened with a growing pause between tries,
// and the poll goes on; a driver message that comes again every round is shown once, with its
// count when the run of repeats ends.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include "modbus/modbus.h"
#include "tools/mbhost/accept.h"
#include "tools/mbhost/commands.h"
#include "tools/mbhost/drvmsg.h"
#include "tools/mbhost/format.h"
#include "tools/mbhost/interrupt.h"
#include "tools/mbhost/net.h"
#include "tools/mbhost/valuetype.h"

namespace {

// Pauses between two tries to reopen a lost link: from the first, doubled up to the last.
constexpr int64_t kFirstRetryMs = 250;
constexpr int64_t kMaxRetryMs = 4000;
// Most bits of one block: a bit read of up to 2000 bits is one request.
constexpr int32_t kMaxBlockBits = 2000;

// One block of a poll: tags read with one transfer from the first tag's Modbus address.
struct Block {
    size_t nFirst; // index into the translated tags
    uint32_t nHostLen = 1;
    int32_t nUnits = 0;
    std::vector<std::pair<size_t, uint32_t>> members; // tag index, offset in units
};

// The state of one tag's value as last shown.
struct Shown {
    bool bEver = false; // shown at all
    bool bFailed = false;
    uint32_t nRaw = 0;
};

std::vector<Block> FormBlocks(Ctx& c, const std::vector<Translated>& tr, uint32_t nGap) {
    const RegMap* map = c.host.Map();
    // as the host does: tags in address order, each block grown while the merge test lets
    // the next tag join it and its Modbus address falls inside one request of the block
    std::vector<size_t> order(tr.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Translated& x = tr[a];
        const Translated& y = tr[b];
        return std::make_tuple(x.mb.nStation, x.rec.cAccess, std::string(x.rec.szArea, 8),
                               x.rec.nAddr) < std::make_tuple(y.mb.nStation, y.rec.cAccess,
                                                              std::string(y.rec.szArea, 8),
                                                              y.rec.nAddr);
    });
    std::vector<Block> blocks;
    for (size_t idx : order) {
        const Translated& t = tr[idx];
        const int32_t nUnits = TransferUnits(c, t.tag, 1);
        if (!blocks.empty()) {
            Block& b = blocks.back();
            const Translated& f = tr[b.nFirst];
            int32_t nDistance = 0;
            const uint32_t a0 = MbAddrGet24(f.mb), a1 = MbAddrGet24(t.mb);
            const int32_t nCap = f.mb.cAccess == 'X'
                                     ? kMaxBlockBits
                                     : std::min<int32_t>(kMbMaxReadRegisters,
                                                         map && f.mb.nStation < kMaxReadLenStations
                                                             ? map->MaxReadLen[f.mb.nStation]
                                                             : kDefaultMaxReadLen);
            if (c.host.CanMerge(f.rec, b.nHostLen, t.rec, nGap, &nDistance) == 1 &&
                t.mb.cMbArea == f.mb.cMbArea && t.mb.nStation == f.mb.nStation && a1 >= a0 &&
                int64_t(a1 - a0) + nUnits <= nCap) {
                b.members.push_back({idx, a1 - a0});
                b.nUnits = std::max<int32_t>(b.nUnits, int32_t(a1 - a0) + nUnits);
                b.nHostLen = std::max(b.nHostLen, t.rec.nAddr - f.rec.nAddr + 1);
                continue;
            }
        }
        Block b;
        b.nFirst = idx;
        b.nUnits = nUnits;
        b.members.push_back({idx, 0});
        blocks.push_back(b);
    }
    return blocks;
}

// The value of a tag whose data start at words[nOffset] of a block.
uint32_t TagValue(const HostTag& tag, ValueType type, const uint16_t* words, uint32_t nOffset) {
    if (tag.cAccess != 'X' && tag.nBit != kTagNoBit)
        return (words[nOffset] >> tag.nBit) & 1;
    return RawValue(tag, type, words + nOffset);
}

class Poll {
  public:
    Poll(Ctx& c, const std::vector<Translated>& tr, const std::vector<Block>& blocks)
        : c_(c), tr_(tr), blocks_(blocks), shown_(tr.size()), reasons_(tr.size()) {
        widths_ = {8, 4, 5};
        for (const auto& t : tr_)
            widths_[1] = std::max(widths_[1], FormatTag(t.tag).size());
        table_.columns = {"time", "tag", "value", "error"};
    }

    int Run() {
        const std::function<void(const std::string&)> base = DriverSink(c_.opt.bVerbose);
        c_.host.onDriverLine = [this, base](const std::string& line) {
            if (repeats_.Admit(line))
                base(line);
        };
        if (!OpenLink(c_))
            return kExitComm;
        PrintHeader();
        nStart_ = NetNowMs();
        for (int64_t round = 0;
             !Interrupted() && (c_.opt.nPollCount == 0 || round < c_.opt.nPollCount); ++round) {
            const int64_t nRoundStart = NetNowMs();
            if (bLinkDown_)
                TryReopen();
            if (bLinkDown_)
                for (size_t i = 0; i < tr_.size(); ++i)
                    Show(i, true, 0, reasons_[i]); // shown again only with --every
            else
                ReadBlocks();
            std::fflush(stdout);
            if (c_.opt.nPollCount && round + 1 >= c_.opt.nPollCount)
                break;
            const int64_t nNext = nRoundStart + c_.opt.nIntervalMs;
            while (!Interrupted() && NetNowMs() < nNext)
                NetSleepMs(int32_t(std::min<int64_t>(50, nNext - NetNowMs())));
        }
        c_.host.Close();
        FlushRepeats();
        return bAnyFailed_ ? kExitComm : kExitOk;
    }

  private:
    void PrintHeader() {
        if (c_.opt.format == OutFormat::Table) {
            table_.rows = {{Text("TIME"), Text("TAG"), Text("VALUE")}};
            PrintRow(stdout, table_, 0, c_.opt.format, widths_);
        } else if (c_.opt.format == OutFormat::Csv) {
            std::printf("time,tag,value\n");
        }
        std::fflush(stdout);
    }

    void ReadBlocks() {
        for (const Block& b : blocks_) {
            std::vector<uint16_t> words(size_t(b.nUnits), 0);
            const bool bOk = c_.host.DataIO(tr_[b.nFirst].mb, kDirRead, words.data(), b.nUnits);
            if (Interrupted())
                return;
            if (bOk) {
                for (const auto& m : b.members)
                    Show(m.first, false,
                         TagValue(tr_[m.first].tag, c_.opt.valueType, words.data(), m.second), "");
                continue;
            }
            bAnyFailed_ = true;
            const std::string why = c_.host.LastFailure();
            if (IsLinkLost(c_.host.LastFailureKind())) {
                LoseLink(why);
                return;
            }
            bool bNew = false;
            for (const auto& m : b.members)
                bNew = bNew || !shown_[m.first].bFailed;
            if (bNew)
                Error("read of block from " + FormatTag(tr_[b.nFirst].tag) + " failed: " + why);
            for (const auto& m : b.members)
                Show(m.first, true, 0, why);
        }
    }

    // Every value fails with the reason, the link is closed, and the first try to reopen it
    // comes with the next round.
    void LoseLink(const std::string& why) {
        Error("link lost: " + why + "; reopening");
        for (size_t i = 0; i < tr_.size(); ++i)
            Show(i, true, 0, "link lost: " + why);
        c_.host.Close();
        bLinkDown_ = true;
        nLostAt_ = NetNowMs();
        nRetryAt_ = 0;
        nRetryMs_ = kFirstRetryMs;
        bReopenTold_ = false;
    }

    void TryReopen() {
        if (NetNowMs() < nRetryAt_)
            return;
        if (c_.host.Open()) {
            bLinkDown_ = false;
            char buf[32];
            std::snprintf(buf, sizeof(buf), "%.1f", double(NetNowMs() - nLostAt_) / 1000.0);
            Error(std::string("link back after ") + buf + " s");
            FlushRepeats();
            return;
        }
        if (!bReopenTold_) {
            Error("cannot reopen the link to " + LinkAddress(c_) + ": " +
                  ConnectFailureText(ParseConnectMessages(c_.host.DriverLines()),
                                     c_.opt.host.nTimeoutMs) +
                  "; trying again");
            bReopenTold_ = true;
        }
        c_.host.Close(); // releases what the failed connect left
        nRetryAt_ = NetNowMs() + nRetryMs_;
        nRetryMs_ = std::min(nRetryMs_ * 2, kMaxRetryMs);
    }

    // The driver's messages that came more than once since the last flush, with their count.
    void FlushRepeats() {
        for (const auto& r : repeats_.Flush())
            std::fprintf(stderr, "driver: %s (%d times in all)\n", r.first.c_str(), int(r.second));
    }

    // Shows the value of tag i when it changed (or every round with --every).
    void Show(size_t i, bool bFailed, uint32_t nRaw, const std::string& why) {
        Shown& s = shown_[i];
        const bool bSame = s.bEver && s.bFailed == bFailed && (bFailed || s.nRaw == nRaw);
        s.bEver = true;
        s.bFailed = bFailed;
        s.nRaw = nRaw;
        if (bFailed)
            reasons_[i] = why;
        if (bSame && !c_.opt.bEvery)
            return;
        char t[32];
        std::snprintf(t, sizeof(t), "%.3f", double(NetNowMs() - nStart_) / 1000.0);
        const HostTag& tag = tr_[i].tag;
        Cell value;
        if (bFailed) {
            value = Raw(c_.opt.format == OutFormat::Json ? "null" : "error");
        } else {
            const ValueText vt = FormatTypedValue(tag, c_.opt.valueType, nRaw);
            value = vt.bJsonNumber ? Raw(vt.text) : Text(vt.text);
        }
        table_.rows = {{Raw(t), Text(FormatTag(tag)), value}};
        if (c_.opt.format == OutFormat::Json) // a failed value carries its reason
            table_.rows[0].push_back(bFailed ? Text(why) : Absent());
        PrintRow(stdout, table_, 0, c_.opt.format, widths_);
    }

    Ctx& c_;
    const std::vector<Translated>& tr_;
    const std::vector<Block>& blocks_;
    std::vector<Shown> shown_;
    std::vector<std::string> reasons_;
    Table table_;
    std::vector<size_t> widths_;
    RepeatFilter repeats_;
    int64_t nStart_ = 0;
    bool bAnyFailed_ = false;
    bool bLinkDown_ = false;
    bool bReopenTold_ = false;
    int64_t nLostAt_ = 0;
    int64_t nRetryAt_ = 0;
    int64_t nRetryMs_ = kFirstRetryMs;
};

} // namespace

int CmdPoll(Ctx& c, const std::vector<HostTag>& tags) {
    std::vector<Translated> tr;
    if (!TranslateAll(c, tags, &tr))
        return kExitMap;
    for (const Translated& t : tr)
        if (!PlanTransfer(c, t, kDirRead, 1, nullptr))
            return kExitMap;
    const RegMap* map = c.host.Map();
    const uint32_t nGap = c.opt.nGap >= 0
                              ? uint32_t(c.opt.nGap)
                              : (map && map->MaxSpacing ? map->MaxSpacing : kDefaultMaxSpacing);
    const std::vector<Block> blocks = FormBlocks(c, tr, nGap);
    std::fprintf(stderr, "mbhost: poll of %zu tag%s in %zu block%s (merge gap %u):\n", tr.size(),
                 tr.size() == 1 ? "" : "s", blocks.size(), blocks.size() == 1 ? "" : "s",
                 unsigned(nGap));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const Translated& f = tr[b.nFirst];
        std::string names;
        for (const auto& m : b.members)
            names += " " + FormatTag(tr[m.first].tag);
        std::fprintf(stderr, "  block %zu: %d %s from %s:%s\n", i + 1, int(b.nUnits),
                     f.mb.cAccess == 'X' ? "bits" : "words", ModbusWhere(f.mb).c_str(),
                     names.c_str());
    }
    std::fflush(stderr);
    return Poll(c, tr, blocks).Run();
}
