// A routing description's block of the storage content file. Only the numbers are read back;
// the texts in parentheses are labels. The integer labels (outlet code, tracer and slot
// indices, reservoir count) are checked against the set-up, the values become the state.

#include <algorithm>
#include <ostream>

#include "framework/LogLine.h"
#include "framework/StorageNumber.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"
#include "routing/routingclass.h"

namespace {

std::size_t Index(int i) { return static_cast<std::size_t>(i); }

void AppendValue(std::string& out, float value) {
    AppendStorageNumber(out, value);
    out += ' ';
}

void AppendValue(std::string& out, double value) {
    AppendStorageNumber(out, value);
    out += ' ';
}

// The position is a running count of label lines, not a line number of the file. The block's
// header is 1, each history row adds one, and each sub-channel or river piece adds two. Codes or
// indices that differ from the set-up end here with the exception value 71.
[[noreturn]] void LabelError(std::ostream& log, const char* what, const std::string& filename, int position) {
    LogLine(log) << "error reading " << what << " in file " << filename << " (position " << position << ")\n";
    throw 71;
}

}  // namespace

// Writes ntr + 1 rows from history slot z. Channel j only supplies the row length, subint plus its
// nstore, so ReadHistoryPiece must be given the same j to read the same number of values.
void routingclass::WriteHistoryPiece(std::string& out, int j, int z, const char* label, bool lineend) const {
    const int count = subint + wqtab[Index(j)].nstore;
    for (int t = 0; t <= ntr; ++t) {
        out += StringPrintf("%d %d (tracer/flow index and %s)\n", t, z, label);
        const std::vector<float>& row = (*history)[Index(t)][Index(z)];
        for (int i = 1; i <= count; ++i) {
            // A history row shorter than count is padded with zeros, which keeps the number of
            // values in the file independent of the vector's real size.
            AppendValue(out, Index(i) < row.size() ? row[Index(i)] : 0.0f);
            // The break after every tenth value is only layout, since the reader takes the values
            // one by one. With 24 values the lines hold 10, 10 and 4.
            if (i % 10 == 0) out += '\n';
        }
        if (lineend) out += '\n';
    }
}

// j selects the table and number appears only in the label. They differ for external inflows: with
// n_ol = 2 and n_sumtrib = 1, the first inflow uses table 4 but is labelled 1.
void routingclass::WriteSubchannelPiece(std::string& out, int j, int number) const {
    const wqtable& w = wqtab[Index(j)];
    for (int s = 1; s <= static_cast<int>(w.nsubch); ++s) {
        const float* q = w.Qaus[s];
        for (int i = 1; i <= subint; ++i) AppendValue(out, q[i]);
        out += StringPrintf(" (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", number, s, subint);
        AppendStorageNumber(out, w.qvzuq[Index(s)]);
        out += StringPrintf(" (wqtab[local tributary %d].qvzuq[subchannel %d])\n", number, s);
    }
}

void routingclass::WriteRiverPiece(std::string& out, int z) const {
    // ReadRiverPiece makes the same test, so the river table must be present on both sides or
    // absent on both; otherwise the reader loses step with the file.
    if (riverflow == nullptr) return;
    const riverflow_table& e = riverflow[z];
    for (int t = 0; t <= ntr; ++t) AppendValue(out, e.flow_mm[t]);
    out += StringPrintf("(riverflow_table[%d].flow_mm[%d])\n", z, ntr + 1);
    AppendValue(out, e.flowm3s);
    AppendStorageNumber(out, e.speed);
    out += StringPrintf(" (riverflow_table[%d].flowm3s/speed\n", z);
}

// The order of the pieces is the file format, because nothing but the checked labels tells a
// reader where it stands. ReadStorageBlock walks the same loops in the same order, and a change
// here needs the matching change there.
void routingclass::WriteStorageBlock(std::string& out) const {
    out += StringPrintf("%d (routing subbasin with tributaries", tg_code);
    for (int j = 1; j <= n_ol; ++j) out += StringPrintf(" %d", chancode[Index(j)]);
    out += '\n';
    for (int j = 1; j <= n_ol + n_sumtrib; ++j) {
        const std::vector<int>& m = members[Index(j)];
        const auto pieces = [&](int z) {
            WriteHistoryPiece(out, j, z, "tributary subbasin", true);
            WriteSubchannelPiece(out, j, j);
            WriteRiverPiece(out, z);
        };
        // Slot 0 of members is skipped, and an empty list simply gives no pieces. The channel's
        // own code follows last. The sub-channel tables of channel j are repeated after each of
        // these slots, so three members yield four identical copies.
        for (std::size_t i = 1; i < m.size(); ++i) pieces(codemap[m[i]]);
        pieces(codemap[chancode[Index(j)]]);
    }
    for (int k = 1; k <= n_zl; ++k) {
        const int j = n_ol + n_sumtrib + k;
        // External inflows sit behind the subbasins in the history: with nsub = 12 and a zlcode of
        // 3 the slot is 15. Without line ends the next row's label follows the values directly,
        // and the newline below closes only the last row.
        WriteHistoryPiece(out, j, nsub + zlcode[Index(k)], "external inflow", false);
        out += '\n';
        WriteSubchannelPiece(out, j, k);
    }
    out += StringPrintf("%d (number of reservoirs)\n", n_sp);
    for (int k = 1; k <= n_sp; ++k) {
        const std::vector<double>& c = reservoirs[Index(k)].content;
        for (int t = 0; t <= ntr; ++t) AppendValue(out, Index(t) < c.size() ? c[Index(t)] : 0.0);
        out += StringPrintf(" (reservoir %d)\n", k);
    }
    out += "\n\n";
}

// The method can be const because it changes the history through a pointer, not a member itself.
void routingclass::ReadHistoryPiece(StorageReader& in, const std::string& filename, int& position, int j,
                                    int z) const {
    const int count = subint + wqtab[Index(j)].nstore;
    for (int t = 0; t <= ntr; ++t) {
        ++position;
        int stored = 0;
        // Both label numbers are compared with the expected loop values, so a file written for
        // another tracer count or subbasin order is noticed at the first row that differs.
        if (!in.ReadInt(stored) || stored != t) LabelError(log, "tracer code", filename, position);
        if (!in.ReadInt(stored) || stored != z) LabelError(log, "tributary index", filename, position);
        // Drops the text in parentheses, which would otherwise be taken for the first value.
        in.SkipLine();
        std::vector<float>& row = (*history)[Index(t)][Index(z)];
        for (int i = 1; i <= count; ++i) {
            float value = 0;
            if (!in.ReadFloat(value)) return;  // the next label check reports it
            // A value beyond the row's end is still consumed but not stored, the counterpart of
            // the zero padding when writing.
            if (Index(i) < row.size()) row[Index(i)] = value;
        }
    }
}

void routingclass::ReadSubchannelPiece(StorageReader& in, int& position, int j) {
    wqtable& w = wqtab[Index(j)];
    for (int s = 1; s <= static_cast<int>(w.nsubch); ++s) {
        position += 2;
        float* q = w.Qaus[s];
        // Read results are not tested in this piece. A failure shows up at the next label check or
        // at the closing Failed() test of ReadStorageBlock.
        for (int i = 1; i <= subint; ++i) in.ReadFloat(q[i]);
        in.SkipLine();
        in.ReadFloat(w.qvzuq[Index(s)]);
        in.SkipLine();
    }
}

void routingclass::ReadRiverPiece(StorageReader& in, int& position, int z) {
    if (riverflow == nullptr) return;
    riverflow_table& e = riverflow[z];
    position += 2;
    for (int t = 0; t <= ntr; ++t) in.ReadDouble(e.flow_mm[t]);
    in.SkipLine();
    in.ReadDouble(e.flowm3s);
    in.ReadDouble(e.speed);
    in.SkipLine();
}

void routingclass::ReadStorageBlock(StorageReader& in, const std::string& filename) {
    int position = 1;
    int stored = 0;
    if (!in.ReadInt(stored) || stored != tg_code) LabelError(log, "subbasin code", filename, 1);
    in.SkipLine();
    for (int j = 1; j <= n_ol + n_sumtrib; ++j) {
        const std::vector<int>& m = members[Index(j)];
        const auto pieces = [&](int z) {
            ReadHistoryPiece(in, filename, position, j, z);
            ReadSubchannelPiece(in, position, j);
            ReadRiverPiece(in, position, z);
        };
        for (std::size_t i = 1; i < m.size(); ++i) pieces(codemap[m[i]]);
        // For one channel the sub-channel tables are read once per slot, and the copy read with
        // this last slot is the one that stays.
        pieces(codemap[chancode[Index(j)]]);
    }
    for (int k = 1; k <= n_zl; ++k) {
        const int j = n_ol + n_sumtrib + k;
        ReadHistoryPiece(in, filename, position, j, nsub + zlcode[Index(k)]);
        ReadSubchannelPiece(in, position, j);
    }
    // The counter stands at the last label line passed, so the reservoir count is reported one
    // further on.
    if (!in.ReadInt(stored) || stored != n_sp) LabelError(log, "reservoir code", filename, position + 1);
    in.SkipLine();
    for (int k = 1; k <= n_sp; ++k) {
        std::vector<double>& c = reservoirs[Index(k)].content;
        for (int t = 0; t <= ntr; ++t) {
            double value = 0;
            if (in.ReadDouble(value) && Index(t) < c.size()) c[Index(t)] = value;
        }
        in.SkipLine();
    }
    // A value that cannot be read behind the last label belongs to the reservoirs.
    if (in.Failed()) LabelError(log, "reservoir code", filename, position + 1);
}

// Gives one line per channel, external inflows included if ChannelCount() covers them: code, tab,
// channel number, then one position per sub-channel, such as 7, 2, 15 and 40 for two sub-channels.
void routingclass::WriteDelayPositions(std::string& out) const {
    for (int j = 1; j <= ChannelCount(); ++j) {
        const wqtable& w = wqtab[Index(j)];
        out += StringPrintf("%d\t%d", tg_code, j);
        for (int s = 1; s <= static_cast<int>(w.nsubch); ++s) out += StringPrintf(" %d", w.lastpos[Index(s)]);
        out += '\n';
    }
}

void routingclass::ReadDelayPositions(StorageReader& in, const std::string& filename) {
    const auto fail = [&](int j, const char* what) {
        LogLine(log) << "error reading delay positions " << filename << ": subbasin " << tg_code << ", channel " << j
                     << ": " << what << "\n";
        throw 71;
    };
    // Positions are gathered here and copied to the tables only after every line has passed, so a
    // failure leaves all lastpos values as they were.
    std::vector<std::vector<int>> read(Index(ChannelCount()) + 1);
    for (int j = 1; j <= ChannelCount(); ++j) {
        const wqtable& w = wqtab[Index(j)];
        int code = 0;
        int channel = 0;
        if (!in.ReadInt(code) || code != tg_code || !in.ReadInt(channel) || channel != j)
            fail(j, "subbasin code and channel expected");
        const std::size_t size = (*history)[0][Index(ChannelSlot(j))].size();
        // Starting from the current vector keeps its size and its unused slot 0.
        read[Index(j)] = w.lastpos;
        // Each sub-channel's positions are a block of its own in the channel's history; a step
        // leaves its last position a sub-interval and the delay of a table row behind the
        // block's start.
        const int stride = subint + w.delta[1];
        int fewest = w.delta[1];
        int most = w.delta[1];
        for (std::size_t r = 1; r < w.delta.size(); ++r) {
            fewest = std::min(fewest, w.delta[r]);
            most = std::max(most, w.delta[r]);
        }
        for (int s = 1; s <= static_cast<int>(w.nsubch); ++s) {
            int p = 0;
            if (!in.ReadInt(p)) fail(j, "position unreadable");
            if (p < 0 || Index(p) >= size)
                fail(j, StringPrintf("line %d: position %d outside the channel's history", in.Line(), p).c_str());
            const int b = (s - 1) * stride + subint;
            if (p < b + fewest || p > b + most)
                fail(j, StringPrintf("line %d: position %d outside sub-channel %d (%d to %d)", in.Line(), p, s,
                                     b + fewest, b + most)
                            .c_str());
            read[Index(j)][Index(s)] = p;
        }
    }
    for (int j = 1; j <= ChannelCount(); ++j) wqtab[Index(j)].lastpos = read[Index(j)];
}
