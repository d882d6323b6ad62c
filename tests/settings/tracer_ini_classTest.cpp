/*
 * Checks how the tracer table is read from the "[substance_transport]" section of a control file,
 * covering good lines, counts, name clashes and malformed lines. Read writes a small control file,
 * runs the reader on it and returns status, count, table and log as plain values. The tests build
 * their input from one valid line, kGood, and compare the status code and the log text with what
 * is expected.
 */
#include "settings/tracer_ini_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "support/TestModelObject.h"

namespace {

// A tracer line without its name and line end, which the tests add. LineErrors searches it for
// exact pieces of text, so changing a value or a space here can break those replacements.
const std::string kGood =
    "radioactive half_time = 12.3 d evaporating min_conc = 0.5 max_conc = 5 mg/l soilini = 1 gwini = 2 "
    "statcode = 1001 gridcode = 0 path = out/ statext = sta gridext = grd";

// The -1 defaults differ from success (status 0) and from an empty table (count 0), so a value the
// reader never set shows up.
struct Result {
    int status = -1;
    int count = -1;
    std::vector<tracerinfo> table;
    std::string log;
};

Result Read(const std::string& section) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reader opens it. The "[other]" section in front makes the reader look for its own header.
    std::ofstream("ctl.$$$") << "[other]\n1\n[substance_transport]\n" << section;
    std::ostringstream log;
    Result r;
    tracerinfo* table = nullptr;
    tracer_ini_class t(r.status, log, "ctl.$$$", r.count, table);
    // Tracers are numbered from 1, so count + 1 entries are copied and table[1] is the first
    // tracer. The copy must come before ReleaseMemory.
    if (r.status == 0)
        for (int i = 0; i <= r.count; ++i) r.table.push_back(table[i]);
    r.log = log.str();
    t.ReleaseMemory();
    return r;
}

}  // namespace

TEST(TracerIni, ReadsTracerLines) {
    TempDir dir;
    const Result r = Read("2 number of tracers\nChloride " + kGood + "\nO " +
                          "non_radioactive half_time = 3 d non_evaporating min_conc = 1 max_conc = 7 g/l "
                          "soilini = 0 gwini = 0 statcode = 2001 gridcode = 12 path = p statext = s gridext = g\n");
    // Must stop the test on failure: the table stays empty then, and the indexing below would run
    // past its end.
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(r.count, 2);
    const tracerinfo& a = r.table[1];
    EXPECT_EQ(a.name, "chl");
    EXPECT_EQ(a.radioactive, 1);
    EXPECT_EQ(a.half_time, 12.3);
    EXPECT_EQ(a.evaporating, 1);
    EXPECT_EQ(a.min_conc, 0.5);
    EXPECT_EQ(a.max_conc, 5);
    EXPECT_EQ(a.soilini, 1);
    EXPECT_EQ(a.gwini, 2);
    EXPECT_EQ(a.statcode, 1001);
    EXPECT_EQ(a.path, "out/");
    EXPECT_EQ(a.gridext, "grd");
    const tracerinfo& b = r.table[2];
    // Names become three lowercase characters, cut or filled up with underscores: "Chloride" gives
    // "chl", "O" gives "o__".
    EXPECT_EQ(b.name, "o__");
    EXPECT_EQ(b.radioactive, 0);
    // The line says 3 d, but a non-radioactive tracer keeps -9999.
    EXPECT_EQ(b.half_time, -9999);
    EXPECT_EQ(b.evaporating, 0);
    EXPECT_EQ(b.gridcode, 12);
    EXPECT_EQ(r.log, "reading parameters for tracer 1 ...done.\nreading parameters for tracer 2 ...done.\n");
}

TEST(TracerIni, CountsAndNames) {
    TempDir dir;
    EXPECT_EQ(Read("0\n").count, 0);
    EXPECT_EQ(Read("-3\n").count, 0);
    const Result ten = Read("10\n");
    // No tracer lines follow, yet the status is 58 and not 56, so the limit is checked before any
    // line is read.
    EXPECT_EQ(ten.status, 58);
    EXPECT_EQ(ten.log, "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)\n");
    EXPECT_EQ(Read("0x1\nx " + kGood + "\n").count, 1);  // read as "%i"
    const Result octal = Read("010\n");  // octal 8: the tracer lines are missing
    EXPECT_EQ(octal.status, 56);
    EXPECT_NE(octal.log.find("(may be, the number of tracers (8) is wrong?"), std::string::npos);
    const Result same = Read("2\nCl " + kGood + "\ncl " + kGood + "\n");
    EXPECT_EQ(same.status, 59);
    EXPECT_NE(same.log.find("substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in its name "
                            "(cl_ <-> cl_)\n"),
              std::string::npos);
    // A count that is not a number ends with 17.
    EXPECT_EQ(Read("x\n").status, 17);
}

TEST(TracerIni, LineErrors) {
    struct Case {
        // An empty message marks a line that must be accepted with status 0.
        std::string from, to, message;
    };
    const std::vector<Case> cases = {
        {"radioactive", "x", " need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number of tracers (1) is wrong?\n"},
        {"12.3 d", "12.3 days", "\nerror reading half_time for tracer 1: no \"d\" for measure found!\n"},
        {"12.3 d", "0 d", "\n error in half_time for tracer 1: must be greater than 0!\n"},
        {"half_time = 12.3 d", "", "\n error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!\n"},
        {"5 mg/l", "5 mg/L", "wrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: mg/L\n"},
        {"min_conc = 0.5", "min_conc 0.5", ""},  // the next "=" belongs to max_conc: min_conc reads "5"
        {"min_conc = 0.5", "", "need a key word \"min_conc = xxxx\"\n"},
        {"soilini = 1", "soilini = x", "\nerror reading soilini for tracer 1!\n"},
        {"statcode = 1001", "statcode= 1001", "\nerror reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\"\n"},
        {"gridext = grd", "gridext =", "\nerror reading gridext for tracer 1!\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string line = kGood;
        // Only the first match is replaced; a piece missing from kGood would make replace throw
        // std::out_of_range.
        line.replace(line.find(c.from), c.from.size(), c.to);
        const Result r = Read("1\nabc " + line + "\n");
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << line;
            continue;
        }
        EXPECT_EQ(r.status, 56) << line;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << line << "\n" << r.log;
    }
    TempDir dir;
    std::string noUnit = kGood;
    // 18 is the length of the searched text with its trailing space. The key is added again at the
    // line's end, without a unit.
    noUnit.replace(noUnit.find("max_conc = 5 mg/l "), 18, "");
    const Result r = Read("1\nabc " + noUnit + " max_conc = 5\n");
    EXPECT_EQ(r.status, 0) << r.log;  // a number at the end of the line needs no unit
    EXPECT_EQ(r.table[1].max_conc, 5);
}
