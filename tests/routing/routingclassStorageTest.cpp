// The routing part of the storage content file: the block layout of a description, its
// labels and positions, and the round trip of its values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "framework/StorageNumber.h"
#include "framework/StorageReader.h"
#include "routing/abflussmodellklasse.h"
#include "support/RoutingModelSetUp.h"
#include "support/TestModelObject.h"

namespace {

const std::string kValues = "(kh = 1, kv = 1, bm = 10, bf = 50, tm = 5, ksm = 30, ksf = 20, slope = 0.001, "
                            "length = 1000, area = 10)";

ControlFileFixture BasinOf(int zones, const std::string& routing, const std::string& subint = "4") {
    std::vector<double> codes;
    for (int i = 1; i <= zones; ++i) codes.push_back(i);
    ControlFileFixture f = BasinOfCells(codes);
    f.Set("routing_model",
          "1       flow control parameter for routing_model\n"
          "60      time interval for routing_model in minutes\n"
          "1 1000 10 " + subint + "   qmin, qmax, intervals, sub-intervals\n"
          "qstat.txt 0   routed discharge statistic\n"
          "observed.txt   observed discharge\n"
          "0       column descriptors\n"
          "0       offset of the efficiency sums\n" +
              routing + "end of the descriptions\n");
    return f;
}

std::string Contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A description with an OL channel, a SUMTRIB channel with one member, a constant inflow and a
// reservoir; one tracer. Linked with a riverflow table when table is given.
struct StorageSetUp {
    std::vector<tracerinfo> tracers = std::vector<tracerinfo>(2);
    std::unique_ptr<RoutingSetUp> s;
    std::string name;

    explicit StorageSetUp(std::vector<riverflow_table>* table) {
        tracers[1].name = "tri";
        tracers[1].statext = "sta";
        auto f = BasinOf(4, "TG 4 (area = 4, factor = 1)\n"
                            "OL 1 " + kValues + "\n"
                            "SUMTRIB 2 & 3 " + kValues + "\n"
                            "ZL 1 (= constant 0.5, " + kValues.substr(1) + "\n"
                            "SP 1 (file = sp.txt V0 = 10 C0 = 0.5)\n");
        f.Set("abstraction_rule_reservoir_1", "1   point\n100 5\n");
        s = std::make_unique<RoutingSetUp>(f, &tracers);
        for (auto& row : s->qg)
            for (float& v : row) v = 0.7f;
        s->Link(nullptr, table != nullptr ? table->data() : nullptr);
        name = (s->dir.path() / "st.ftz").string();
        s->routing->ReadRoutingStorage(&name, 0);
    }
    std::string Write() {
        s->routing->WriteRoutingStorage();
        return Contents(name);
    }
    // The error number and the report of a read of text.
    std::pair<int, std::string> Read(const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
        s->log.str("");
        try {
            s->routing->ReadRoutingStorage(&name, 1);
        } catch (int e) {
            return {e, s->log.str()};
        }
        return {0, s->log.str()};
    }
};

// The label lines of a routing part carry one "(" each: the position of a label is its count.
int PositionOf(const std::string& text, std::size_t at) {
    int p = 0;
    for (std::size_t k = text.find("(routing subbasin"); k <= at; ++k)
        if (text[k] == '(') ++p;
    return p;
}

}  // namespace

TEST(RoutingStorageBlock, HistoriesSubchannelsAndReservoirsInTheirLayout) {
    StorageSetUp u(nullptr);
    const std::string text = u.Write();
    const routingclass& d = u.s->routing->Description(1);
    EXPECT_EQ(text.rfind("[routing_model]\n4 (routing subbasin with tributaries 1\n0 1 (tracer/flow index and "
                         "tributary subbasin)\n",
                         0),
              0u);
    // The history of a channel in lines of ten values, each value followed by a blank.
    const auto history = [&](int j, const std::string& value, bool lineend) {
        const int count = d.GetSubint() + d.Table(j).nstore;
        std::string h;
        for (int i = 1; i <= count; ++i) h += value + " " + (i % 10 == 0 ? "\n" : "");
        return h + (lineend ? "\n" : "");
    };
    ASSERT_NE((d.GetSubint() + d.Table(1).nstore) % 10, 0);
    const std::string tributary = "(tracer/flow index and tributary subbasin)\n";
    // Member 3 of the SUMTRIB channel before its own subbasin 2, each with the channel's pieces.
    std::string expected;
    for (int z : {1, 3, 2}) {
        const int j = z == 1 ? 1 : 2;
        for (int t = 0; t <= 1; ++t) expected += std::to_string(t) + " " + std::to_string(z) + " " + tributary + history(j, "0.7", true);
        for (int s = 1; s <= static_cast<int>(d.Table(j).nsubch); ++s)
            expected += "0.7 0.7 0.7 0.7  (wqtab[local tributary " + std::to_string(j) + "].Qaus[subchannel " +
                        std::to_string(s) + "][1..4])\n0 (wqtab[local tributary " + std::to_string(j) +
                        "].qvzuq[subchannel " + std::to_string(s) + "])\n";
    }
    // The inflow (0.5 m3/s on 10 km2 in 60 minutes: 0.18 mm, no tracer): no line end between
    // one tracer's values and the next tracer's label.
    expected += "0 5 (tracer/flow index and external inflow)\n" + history(3, "0.18", false) +
                "1 5 (tracer/flow index and external inflow)\n" + history(3, "0", false) + "\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    const std::size_t inflowpieces = text.find("0.18 0.18 0.18 0.18  (wqtab[local tributary 1].Qaus[subchannel 1][1..4])\n");
    EXPECT_EQ(inflowpieces, text.find(expected) + expected.size());
    // The reservoir's volume and concentration as the warm-up left them.
    const std::vector<double>& c = d.ReservoirState(1).content;
    std::string reservoir = "1 (number of reservoirs)\n";
    AppendStorageNumber(reservoir, c[0]);
    reservoir += " ";
    AppendStorageNumber(reservoir, c[1]);
    reservoir += "  (reservoir 1)\n\n\n\n";
    EXPECT_EQ(text.substr(text.size() - reservoir.size()), reservoir);
    EXPECT_EQ(text.find("riverflow_table"), std::string::npos);
}

TEST(RoutingStorageBlock, DescriptionWithoutChannels) {
    auto f = BasinOf(2, "TG 2 (area = 2, factor = 1)\nSP 1 (file = sp.txt V0 = 10 C0 = 0.5)\n");
    f.Set("abstraction_rule_reservoir_1", "1   point\n100 5\n");
    RoutingSetUp s(f);
    ASSERT_EQ(s.status, 0) << s.log.str();
    s.Link();
    const std::string name = (s.dir.path() / "st.ftz").string();
    s.routing->ReadRoutingStorage(&name, 0);
    s.routing->WriteRoutingStorage();
    const std::string text = "[routing_model]\n2 (routing subbasin with tributaries\n1 (number of reservoirs)\n10  "
                             "(reservoir 1)\n\n\n\n";
    EXPECT_EQ(Contents(name), text);
    // Read back with another content.
    std::ofstream(name, std::ios::binary) << "[routing_model]\n2 (routing subbasin with tributaries\n1 (number of "
                                             "reservoirs)\n12.5  (reservoir 1)\n\n\n\n";
    s.routing->ReadRoutingStorage(&name, 1);
    EXPECT_EQ(s.routing->Description(1).ReservoirState(1).content[0], 12.5);
}

TEST(RoutingStorageBlock, RiverPiecesWithALinkedRiverflowTable) {
    std::vector<riverflow_table> table(5);
    StorageSetUp u(&table);
    table[3].flow_mm[0] = 1.5;
    table[3].flow_mm[1] = 0.25;
    table[3].flowm3s = 2;
    table[3].speed = 1 / 3.0;
    const std::string text = u.Write();
    const std::string piece = "1.5 0.25 (riverflow_table[3].flow_mm[2])\n2 0.33333333333333331 (riverflow_table[3]."
                              "flowm3s/speed\n0 2 (tracer/flow index and tributary subbasin)\n";
    EXPECT_NE(text.find("(wqtab[local tributary 2].qvzuq[subchannel 1])\n"), std::string::npos);
    EXPECT_NE(text.find(piece), std::string::npos) << text;
    // One river piece behind every tributary subbasin, none behind the inflow.
    for (int z : {1, 2, 3}) EXPECT_NE(text.find("(riverflow_table[" + std::to_string(z) + "].flow_mm[2])"), std::string::npos);
    EXPECT_EQ(text.find("riverflow_table[5]"), std::string::npos);

    std::string edited = text;
    edited.replace(edited.find(piece), 34, "7 0.5 (riverflow_table[3].flow_mm[2])");
    ASSERT_EQ(u.Read(edited).first, 0);
    EXPECT_EQ(table[3].flow_mm[0], 7);
    EXPECT_EQ(table[3].flow_mm[1], 0.5);
    EXPECT_EQ(table[3].speed, 1 / 3.0);
}

// Every value of the file replaced by another one is read into its place: writing the state
// again gives the edited file, where the sub-channel piece that a SUMTRIB channel writes behind
// each member and its own subbasin holds what was read last.
TEST(RoutingStorageBlock, ReadBackRestoresEveryValue) {
    std::vector<riverflow_table> table(5);
    StorageSetUp u(&table);
    const std::string text = u.Write();
    std::istringstream in(text);
    std::string line, edited;
    std::vector<std::string> lines;
    int k = 0;
    while (std::getline(in, line)) {
        const std::size_t open = line.find('(');
        const bool labels = line.find("(routing subbasin") != std::string::npos ||
                            line.find("(number of reservoirs)") != std::string::npos || line == "[routing_model]";
        const std::string prefix = line.substr(0, open);
        std::vector<std::pair<std::size_t, std::size_t>> tokens;  // start, length
        for (std::size_t i = 0; i < prefix.size();) {
            if (prefix[i] == ' ') {
                ++i;
                continue;
            }
            const std::size_t end = std::min(prefix.find(' ', i), prefix.size());
            tokens.emplace_back(i, end - i);
            i = end;
        }
        // A history label may follow the last values of an inflow's tracer on its line.
        std::size_t values = labels ? 0 : tokens.size();
        if (line.find("(tracer/flow index") != std::string::npos) values = tokens.size() - 2;
        std::string out = line;
        for (std::size_t i = values; i-- > 0;) {
            char number[32];
            std::snprintf(number, sizeof number, "%g", 0.5 + 0.25 * (++k % 997));
            out.replace(tokens[i].first, tokens[i].second, number);
        }
        lines.push_back(out);
    }
    std::vector<std::size_t> copies;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("(wqtab[local tributary 2]") != std::string::npos) copies.push_back(i);
    ASSERT_EQ(copies.size(), 20u);
    for (const std::string& l : lines) edited += l + "\n";
    std::string expected;
    for (std::size_t i = 0; i < 10; ++i) lines[copies[i]] = lines[copies[i + 10]];
    for (const std::string& l : lines) expected += l + "\n";
    ASSERT_GT(k, 300);
    const auto r = u.Read(edited);
    ASSERT_EQ(r.first, 0) << r.second;
    EXPECT_EQ(u.Write(), expected);
}

TEST(RoutingStorageBlock, LabelsThatDisagreeStopWithTheirPosition) {
    std::vector<riverflow_table> table(5);
    StorageSetUp u(&table);
    const std::string text = u.Write();
    const std::string file = u.name;
    int checked = 0;
    for (std::size_t at = text.find("(tracer/flow index"); at != std::string::npos;
         at = text.find("(tracer/flow index", at + 1)) {
        // The label's two numbers stand right before it: "t z (".
        const std::size_t zstart = text.rfind(' ', at - 2) + 1;
        const std::size_t tstart = text.find_last_of(" \n", zstart - 2) + 1;
        const std::string position = std::to_string(PositionOf(text, at));
        std::string badtracer = text, badslot = text;
        badtracer.replace(tstart, zstart - 1 - tstart, "7");
        badslot.replace(zstart, at - 1 - zstart, "9");
        EXPECT_EQ(u.Read(badtracer),
                  std::make_pair(71, "error reading tracer code in file " + file + " (position " + position + ")\n"));
        EXPECT_EQ(u.Read(badslot),
                  std::make_pair(71, "error reading tributary index in file " + file + " (position " + position + ")\n"));
        ++checked;
    }
    EXPECT_EQ(checked, 2 * 4);

    std::string badoutlet = text;
    badoutlet.replace(badoutlet.find("4 (routing"), 1, "3");
    EXPECT_EQ(u.Read(badoutlet), std::make_pair(71, "error reading subbasin code in file " + file + " (position 1)\n"));
    const std::size_t count = text.find("1 (number of reservoirs)");
    const std::string position = std::to_string(PositionOf(text, count + 2));
    std::string badcount = text;
    badcount.replace(count, 1, "2");
    EXPECT_EQ(u.Read(badcount),
              std::make_pair(71, "error reading reservoir code in file " + file + " (position " + position + ")\n"));
    // A file that ends within the reservoir contents.
    EXPECT_EQ(u.Read(text.substr(0, count + 26)),
              std::make_pair(71, "error reading reservoir code in file " + file + " (position " + position + ")\n"));
    // A history one value short falls out of step at the next label.
    std::string shorter = text;
    shorter.erase(shorter.find("0.7 ", text.find("1 3 (tracer")), 4);
    EXPECT_EQ(u.Read(shorter).first, 71);
    // Without the delay positions beside it (a file of an earlier version) the read says so.
    EXPECT_EQ(u.Read(text),
              std::make_pair(0, "no delay positions " + file + ".routing: the sub-channels start from the warm-up\n"));
}

// The last delay-history position of every sub-channel goes into a file beside the storage file
// and comes back from it; positions that do not fit the set-up stop the start with 71.
TEST(RoutingStorageBlock, DelayPositionsBesideTheFile) {
    StorageSetUp u(nullptr);
    const std::string text = u.Write();
    const std::string mark = StorageReader::BesideMark(text, "3.3.2001 24 h");
    u.s->routing->WriteDelayPositionFile(mark);
    const std::string beside = u.name + ".routing";
    const std::string positions = Contents(beside);
    const routingclass& d = u.s->routing->Description(1);
    std::string expected = "last delay-history positions: subbasin code, channel, one per sub-channel" + mark + "\n";
    // Each sub-channel at the lowest position that a step leaves it (a sub-interval and the
    // shortest delay of the channel's table behind the start of its block; the blocks of the
    // written state are one stride apart); the first sub-channel of the last channel one below
    // that, and in the second one's block.
    std::string lowest = expected;
    std::string below = expected;
    std::string intonext = expected;
    const auto position = [&](int j, int s) { return d.Table(j).lastpos[static_cast<std::size_t>(s)]; };
    const auto range = [&](int j) {
        const std::vector<int>& delta = d.Table(j).delta;
        const auto [fewest, most] = std::minmax_element(delta.begin() + 1, delta.end());
        return std::pair{d.GetSubint() + *fewest, d.GetSubint() + *most};
    };
    const int last = d.ChannelCount();
    ASSERT_GE(d.Table(last).nsubch, 2u);
    const int stride = position(last, 2) - position(last, 1);
    const auto [low, high] = range(last);
    ASSERT_GT(low, 1);  // positions at the block's start that no step leaves
    for (int j = 1; j <= last; ++j) {
        std::string label = "4\t";
        label += std::to_string(j);
        for (std::string* out : {&expected, &lowest, &below, &intonext}) *out += label;
        for (int s = 1; s <= static_cast<int>(d.Table(j).nsubch); ++s) {
            // Appended one by one: a char before a temporary string draws a false -Wrestrict.
            const int first = position(j, s) - position(j, 1) + range(j).first;
            const int shift = j == last && s == 1 ? 1 : 0;
            for (auto [out, p] : {std::pair{&expected, position(j, s)}, std::pair{&lowest, first},
                                  std::pair{&below, first - shift}, std::pair{&intonext, first + stride * shift}}) {
                *out += ' ';
                *out += std::to_string(p);
            }
        }
        for (std::string* out : {&expected, &lowest, &below, &intonext}) *out += "\n";
    }
    EXPECT_EQ(positions, expected);

    std::vector<std::vector<int>> want(static_cast<std::size_t>(last) + 1);
    for (int j = 1; j <= last; ++j)
        for (int s = 1; s <= static_cast<int>(d.Table(j).nsubch); ++s)
            want[static_cast<std::size_t>(j)].push_back(position(j, s) - position(j, 1) + range(j).first);
    std::ofstream(beside, std::ios::binary) << lowest;
    EXPECT_EQ(u.Read(text), std::make_pair(0, std::string()));
    for (int j = 1; j <= last; ++j)
        for (int s = 1; s <= static_cast<int>(d.Table(j).nsubch); ++s)
            EXPECT_EQ(position(j, s), want[static_cast<std::size_t>(j)][static_cast<std::size_t>(s - 1)])
                << j << " " << s;

    const std::string head = "error reading delay positions " + beside + ": ";
    const std::size_t firstline = lowest.find('\n') + 1;
    const std::size_t lastone = lowest.rfind(' ');
    const std::string channel = "subbasin 4, channel " + std::to_string(last) + ": ";
    const std::string line = std::to_string(1 + std::count(lowest.begin(), lowest.end(), '\n') - 1);
    const std::string outside = head + channel + "line " + line + ": position ";
    const std::string sub1 = " outside sub-channel 1 (" + std::to_string(low) + " to " + std::to_string(high) + ")\n";
    struct Case {
        std::string positions;
        std::string message;
    };
    const std::vector<Case> cases = {
        {lowest.substr(0, lastone) + " 100000\n", outside + "100000 outside the channel's history\n"},
        {lowest.substr(0, lastone) + " -1\n", outside + "-1 outside the channel's history\n"},
        {lowest.substr(0, firstline) + "3" + lowest.substr(firstline + 1),
         head + "subbasin 4, channel 1: subbasin code and channel expected\n"},
        {lowest.substr(0, lastone) + "\n", head + channel + "position unreadable\n"},
        {lowest + "4\t9 1\n", head + "more channels than the routing descriptions\n"},
        {below, outside + std::to_string(low - 1) + sub1},
        {intonext, outside + std::to_string(low + stride) + sub1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positions);
        std::ofstream(beside, std::ios::binary) << c.positions;
        EXPECT_EQ(u.Read(text), std::make_pair(71, c.message));
    }
}

