// The external coupling: [ExternalCoupling], the links by name, the partner's grids and the
// outputs, on the settings object and in coupled runs of the program against a partner that the
// test plays itself.

#include "settings/ExternalCoupling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "framework/StringHelpers.h"
#include "framework/routstatistic.h"
#include "settings/defaultini.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<double>>;

// Heads the error messages. Most expected texts include it, so a change here touches many cases.
const std::string kBanner = "\n-----------------error------------\n";
// Follows the section name directly, hence the line feed at its start.
const std::string kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block\n";

// Two zones and a cell outside the model area.
ControlFileFixture TwoZones() {
    // Zone 1 is the left column and zone 2 the upper right cell. In every list of four cell values
    // below, the fourth therefore belongs to the cell outside.
    ControlFileFixture f;
    f.File("zones.asc", ControlFileFixture::AsciiGrid({{1, 2}, {1, -9999}}, 0, 0, 1000));
    return f;
}

// [ExternalCoupling] as the last section of the control file, so that a short list meets its end.
ControlFileFixture& Coupling(ControlFileFixture& f, const std::string& body) {
    return f.Remove("ExternalCoupling").Set("ExternalCoupling", body);
}

// Puts the values in the order in which they are read. lists has to bring three counts, for read
// grids, write grids and statistics, each followed by its groups; "0\n0\n0\n" stands for three
// empty lists. The words behind a value are not read as part of it: "done   content" yields
// "done".
std::string Section(const std::string& lists, const std::string& letter = "I", const std::string& wait = "wait.sem",
                    const std::string& inform = "inform.sem") {
    return "1   coupling on\n" + wait + "   wait semaphore\n250   wait interval\n" + letter +
           "   interval letter\n30   external time step\n" + lists + inform + "   inform semaphore\ndone   content\n";
}

// Runs every start-up step of the settings object on the fixture's control file.
struct Settings {
    // Declared first and so destroyed last, after the objects that work with its files. The tests
    // name files without a folder, which works only while this directory is the current one.
    TempDir dir;
    gridpool pool;
    std::ostringstream log;
    int status = -1;
    int error = 0;
    // Created in the constructor body, because the control file has to be written first. It is
    // destroyed before pool and log, which it was given.
    std::unique_ptr<defaultini> defaults;
    globalsettings s;
    // Blank register of statistics. A test fills its first entries before Link(), which looks the
    // names up there.
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);

    explicit Settings(const ControlFileFixture& fixture) {
        fixture.Write(dir.path());
        defaults = std::make_unique<defaultini>(status, log, "run.cntrl", 2, &pool);
        // A number thrown by a start-up step ends the loop and lands in error, so tests check
        // error before they use defaults. The creation of defaults stands outside this guard.
        error = Run([&] {
            bool done = false;
            while (!done) defaults->RunInitStep(done);
            defaults->GetSettings(s);
        });
    }
    template <class F>
    int Run(F f) {
        // Only thrown integers become a result. Other exceptions pass through and fail the test,
        // and 0 means that nothing was thrown.
        try {
            f();
        } catch (int e) {
            return e;
        }
        return 0;
    }
    // Empties the log first, so that a test can compare the messages of the linking alone, without
    // those of the start-up.
    int Link() {
        log.str("");
        return Run([&] { defaults->LinkExternalReferences(&reg, kStatinfoCapacity); });
    }
    // Returns the pool's own grid, so values read in later are visible through it. An unknown name
    // throws a runtime_error, which Run() does not catch.
    FloatMatrix& Grid(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return *pool[k].grid;
        throw std::runtime_error("no grid " + name);
    }
};

// Binary mode keeps every byte as written. A file that cannot be opened gives an empty string, so
// a missing output shows up as a failed comparison.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cell values of a binary grid file.
std::vector<float> Cells(const fs::path& path) {
    const std::string bytes = Slurp(path);
    // The header takes 12 floats of 4 bytes, which is 48. A 2 x 2 grid has 64 bytes and gives (64
    // - 48) / 4 = 4 cells; a missing or shorter file gives none.
    if (bytes.size() < 48) return {};
    std::vector<float> v((bytes.size() - 48) / 4);
    std::memcpy(v.data(), bytes.data() + 48, v.size() * 4);
    return v;
}

// The header is fixed to the 2 x 2 geometry of TwoZones, so cells must hold four values, row by
// row: the second one ends up in [1][2] of the grid that is read.
void WriteBinaryGrid(const fs::path& path, const std::vector<float>& cells) {
    const float header[12] = {2, 2, 0, 0, 1000, -9999, 0, 0, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(cells.data()), static_cast<std::streamsize>(cells.size() * 4));
}

// Looks only into dir itself, not into its subfolders, and returns bare names. Their order is not
// defined, so the tests count them or expect exactly one.
std::vector<std::string> FilesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(prefix)) names.push_back(n);
    }
    return names;
}

}  // namespace

// ---------------------------------------------------------------- the section

TEST(ExternalCouplingSection, ValuesInOrderWithGroupsAcrossLines) {
    ControlFileFixture f = TwoZones();
    // The first read group is spread over two lines and so is the write group, while the second
    // read group fits on one. Line ends inside a group must not matter, and text behind a complete
    // group is skipped. The grids need not exist yet, since names are resolved only by Link().
    Coupling(f, Section("2   read grids\ngw.asc GWTableExtern\n 0 1 ext.asc extgrid 3 0\n"
                        "1   write grids\nout.grd\ntemperature SumTotal_DM trailing text\n"
                        "0   statistics\n"));
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    const defaultini& d = *r.defaults;
    EXPECT_TRUE(d.IsExternalCouplingOn());
    EXPECT_EQ(d.GetWaitSemaphoreName(), "wait.sem");
    EXPECT_EQ(d.GetExternalWaitInterval(), 250);
    EXPECT_EQ(d.GetExternalGridMode(), 'I');
    EXPECT_EQ(d.GetExternalTimeStep(), 30);
    EXPECT_EQ(d.GetInformSemaphoreName(), "inform.sem");
    EXPECT_EQ(d.GetInformSemaphoreContent(), "done");
    EXPECT_TRUE(d.HasGWTableExtern());

    // Off: nothing behind the switch is read, the defaults stay.
    ControlFileFixture off = TwoZones();
    Coupling(off, "0   coupling off\nnot a name\n");
    Settings o(off);
    ASSERT_EQ(o.error, 0) << o.log.str();
    EXPECT_FALSE(o.defaults->IsExternalCouplingOn());
    // The default of 100 differs from the 250 in Section(), so this shows that the section's value
    // was not taken.
    EXPECT_EQ(o.defaults->GetExternalWaitInterval(), 100);
    EXPECT_EQ(o.defaults->GetExternalGridMode(), 'I');
    EXPECT_EQ(o.defaults->GetWaitSemaphoreName(), "");
    EXPECT_FALSE(o.defaults->HasGWTableExtern());

    // A switch of 2 reads and keeps the section, but the coupling stays off; the name must match exactly.
    ControlFileFixture two = TwoZones();
    // substr(1) drops the leading "1" of the section, and the "2" takes its place as the switch.
    // The rest of the section stays valid and is read with the letter D.
    Coupling(two, "2" + Section("1\ngw.asc gwtableextern 0 1\n0\n0\n", "D").substr(1));
    Settings t(two);
    ASSERT_EQ(t.error, 0) << t.log.str();
    EXPECT_FALSE(t.defaults->IsExternalCouplingOn());
    EXPECT_EQ(t.defaults->GetExternalGridMode(), 'D');
    EXPECT_EQ(t.defaults->GetInformSemaphoreContent(), "done");
    EXPECT_FALSE(t.defaults->HasGWTableExtern());

    // Without the section the coupling is off.
    Settings none(TwoZones().Remove("ExternalCoupling"));
    ASSERT_EQ(none.error, 0) << none.log.str();
    EXPECT_FALSE(none.defaults->IsExternalCouplingOn());
}

// All of these errors come up while the section is read, before any linking. A value that is
// present but unusable, or a group that breaks off, gives 10. A single value that is missing, or a
// negative count, gives 17.
TEST(ExternalCouplingSection, FormatErrors) {
    const std::string reason = "defaults" + kPossibleReason;
    struct Case {
        std::string body;
        int error;
        std::string message;
    };
    // The letter must be the first character of its line, so " D" is refused just as "X" is.
    // Several bodies are written out instead of using Section(), because they have to break off
    // early: "wait.sem" as last line leaves no wait interval, and "s2.txt" as last line leaves the
    // second statistics group without entity and write code.
    const std::vector<Case> cases = {
        {Section("0\n0\n0\n", "X"), 10,
         kBanner + "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid " + reason},
        {Section("0\n0\n0\n", " D"), 10, "error reading Coupling Mode"},
        {Section("1\next.asc extgrid x 0\n0\n0\n"), 10,
         kBanner + "error reading external (read) grid name/entity/fill code/rename code " + reason},
        {"1\nwait.sem\n100\nI\n30\n0\n1\nout.grd temperature\n", 10,
         kBanner + "error reading external (write) grid name/entity/Writecode" + reason},
        {"1\nwait.sem\n100\nI\n30\n0\n0\n2\ns.txt temperature Sum\ns2.txt\n", 10,
         kBanner + "error reading external (write) Statfile name/entity/writecode" + reason},
        {Section("0\n0\n0\n", "I", "same.sem", "same.sem"), 10,
         "the wait and the inform semaphore file must differ: same.sem\n"},
        {"1\nwait.sem\n", 17,
         "error in control file, wait interval for scanning for external grids defaultsnot found!\n"},
        {"1\nwait.sem\n100\n", 17,
         "error in control file, Coupling mode for external grids (I, H, D, M or Y) defaultsnot found!\n"},
        {Section("-1\n0\n0\n"), 17, "error in control file, number external grids (to read)defaultsnot found!\n"},
        {"1\nwait.sem\n100\nI\n30\n0\n0\n0\ninform.sem\n", 17,
         "error in control file, semaphore Content for informing the external model defaultsnot found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ControlFileFixture f = TwoZones();
        Coupling(f, c.body);
        Settings r(f);
        EXPECT_EQ(r.error, c.error);
        // The log also holds what the earlier start-up steps wrote, so only the presence of the
        // message is checked.
        EXPECT_NE(r.log.str().find(c.message), std::string::npos) << r.log.str();
    }
}

// ---------------------------------------------------------------- links

TEST(ExternalCouplingLink, UnknownNamesAndTheZoneGridAre1004) {
    const std::string wrong = "\npossible reason: internal name of the grid is wrong (case sensitive!)\n";
    struct Case {
        std::string lists;
        std::string message;
    };
    // Each list is well formed, so the start-up succeeds and the error comes from Link(). The zone
    // grid does exist but is refused as a target, with a message of its own. The statistic is
    // missing because the register is still blank.
    const std::vector<Case> cases = {
        // The soil model registers "GWTableExtern"; until then there is none.
        {"1\ngw.asc GWTableExtern 0 1\n0\n0\n",
         kBanner + "error looking for internal grid to read from gw.asc, with internal name \"GWTableExtern\"" + wrong},
        {"1\nz.asc [zone_grid] 0 1\n0\n0\n",
         kBanner +
             "external grid z.asc cannot be read into the zone grid \"[zone_grid]\"\npossible reason: zones and row "
             "ranges are fixed at start-up\n"},
        {"0\n1\nout.grd Temperature Sum\n0\n",
         kBanner + "error looking for internal grid to write to out.grd with internal name \"Temperature\"" + wrong},
        {"0\n0\n1\ns.txt Qsum Sum\n",
         kBanner +
             "error looking for zozanl statistic with internal name \"Qsum\"\npossible reason: name of the statistic "
             "entity is wrong (case sensitive!)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lists);
        ControlFileFixture f = TwoZones();
        Coupling(f, Section(c.lists));
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        EXPECT_EQ(r.Link(), 1004);
        // An exact comparison is possible because Link() has emptied the log.
        EXPECT_EQ(r.log.str(), c.message);
    }
}

// Statistics found by name in the register (blanks read as "_"), each with sums of its own.
TEST(ExternalCouplingLink, StatisticsKeepTheirOwnSums) {
    // Longer than 100 characters, so that the header of its output is cut. The blank in " long"
    // lets the entity x_long match only if blanks are read as underscores.
    const std::string longname = std::string(110, 'x') + " long_submodel:snow";
    ControlFileFixture f = TwoZones();
    // Four outputs use the same statistic with different write codes, so they would disturb each
    // other if they shared their sums. Two groups stand on one line.
    Coupling(f, Section("0\n0\n5\nsum.txt Qsum Sum total.txt Qsum SumTotal\nmean.txt Qsum Mean\n"
                        "summe.txt Qsum Summe long.txt x_long Sum\n"));
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();

    // Zone columns 1 and 2, the total in slot 3.
    std::vector<double> other(4, 0.0), values(4, 0.0), sums(4, 0.0), weights(4, 0.0), longvalues(4, 0.0);
    // The codes at the zone positions, 7 and 12, are what the output lines start with. Positions 0
    // and 3 belong to no zone.
    std::vector<long> codes{0, 7, 12, 0};
    const std::string othername = "Q sum_submodel:meteo";  // "Q_sum" does not contain "Qsum"
    const std::string name = "Qsum_submodel:routing_model";
    // The register entries point to the vectors above. Values changed after Link() are therefore
    // seen by the next accumulation without linking again.
    r.reg[0] = statinfo{0, 0, 0, 0, 3, other.data(), sums.data(), weights.data(), &othername, codes.data()};
    r.reg[1] = statinfo{0, 0, 0, 0, 3, values.data(), sums.data(), weights.data(), &name, codes.data()};
    r.reg[2] = statinfo{0, 0, 0, 0, 3, longvalues.data(), sums.data(), weights.data(), &longname, codes.data()};
    ASSERT_EQ(r.Link(), 0) << r.log.str();

    // The long-named statistic gets ten times the values, so a mix-up of the two entries would
    // show in the numbers.
    auto set = [&](double a, double b) {
        values[1] = a;
        values[2] = b;
        longvalues[1] = 10 * a;
        longvalues[2] = 10 * b;
    };
    // First interval: two steps.
    set(1, 2);
    r.defaults->AccumulateExternalOutputs();
    set(3, 5);
    // Writing adds the current step itself, so the last step of an interval needs no separate
    // accumulation. Zone 7 has 1 and 3: Sum and SumTotal give 4 and Mean gives 2. The code "Summe"
    // is not taken for "Sum" and gives the value of the last step, 3.
    r.defaults->WriteExternalOutputs(5, 3, 2001, false, false, false);
    const std::string head = name + "; 2 zones\n";
    EXPECT_EQ(Slurp("sum.txt"), head + "7\t4\n12\t7\n");
    EXPECT_EQ(Slurp("total.txt"), head + "7\t4\n12\t7\n");
    EXPECT_EQ(Slurp("mean.txt"), head + "7\t2\n12\t3.5\n");
    EXPECT_EQ(Slurp("summe.txt"), head + "7\t3\n12\t5\n");
    EXPECT_EQ(Slurp("long.txt"), std::string(100, 'x') + "...; 2 Gebiete\n7\t40\n12\t70\n");

    // Second interval of one step: the sums started anew, the total runs on.
    set(0.125, 1e7);
    // An interval of a single step needs no accumulation before it. The total of zone 7 is 4 +
    // 0.125 = 4.125. Zone 12 reaches 10000007, which six significant digits show as 1e+07.
    r.defaults->WriteExternalOutputs(6, 3, 2001, false, false, false);
    EXPECT_EQ(Slurp("sum.txt"), head + "7\t0.125\n12\t1e+07\n");
    EXPECT_EQ(Slurp("total.txt"), head + "7\t4.125\n12\t1e+07\n");
    EXPECT_EQ(Slurp("mean.txt"), head + "7\t0.125\n12\t1e+07\n");
    EXPECT_EQ(sums, std::vector<double>(4, 0.0));  // the statistic's own sums are untouched
    EXPECT_TRUE(FilesStartingWith(r.dir.path(), ".").empty());  // no temporary file left
}

// A routed-discharge series has one slot per subbasin and no total: every subbasin is handed over.
TEST(ExternalCouplingLink, RoutedDischargeDeliversEverySubbasin) {
    ControlFileFixture f = TwoZones();
    Coupling(f, Section("0\n0\n1\nq.txt routed_discharge Sum\n"));
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    std::vector<zoneinfo> subbasins(3);
    // The subbasins start at index 1, and their codes 4 and 9 reappear at the start of the output
    // lines.
    subbasins[1].zonenwert = 4;
    subbasins[2].zonenwert = 9;
    const std::vector<float> areas{0.0f, 0.5f, 0.5f};
    int status = -1;
    routstatistic q(status, r.log, nullptr, 1, 1, subbasins.data(), areas.data(), 2, 2001, 5, "q.sta", 0, {0});
    ASSERT_EQ(status, 0);
    // Enters the series in the register, which must happen before Link() searches it. The blank in
    // its name matches the underscore in routed_discharge.
    ASSERT_EQ(q.WriteHeader("routed discharge [mm per subbasin] ", "routing_model", &r.reg, kStatinfoCapacity), 1);
    ASSERT_EQ(r.Link(), 0) << r.log.str();
    r.reg[0].values[1] = 1.5;
    r.reg[0].values[2] = 2.5;
    // The values stay the same for both steps, one added here and one by the writing: 2 x 1.5 = 3
    // and 2 x 2.5 = 5. The last slot counts as a subbasin here; treated as a total, it would lose
    // the line of code 9.
    r.defaults->AccumulateExternalOutputs();
    r.defaults->WriteExternalOutputs(5, 3, 2001, false, false, false);
    EXPECT_EQ(Slurp("q.txt"), "routed discharge [mm per subbasin] _submodel:routing_model; 2 zones\n4\t3\n9\t5\n");
    q.Destroy();
}

TEST(ExternalCouplingLink, StatisticsFileThatCannotBeCreatedIs61) {
    ControlFileFixture f = TwoZones();
    Coupling(f, Section("0\n0\n1\nnofolder/s.txt Qsum Sum\n"));
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    std::vector<double> values(3, 1.0);
    std::vector<long> codes{0, 1, 0};
    const std::string name = "Qsum_submodel:x";
    // No sums or weights are needed, since an external output adds up the values in sums of its
    // own.
    r.reg[0] = statinfo{0, 0, 0, 0, 2, values.data(), nullptr, nullptr, &name, codes.data()};
    // Linking does not open the output files, so the missing folder is noticed only when the first
    // interval is written.
    ASSERT_EQ(r.Link(), 0) << r.log.str();
    EXPECT_EQ(r.Run([&] { r.defaults->WriteExternalOutputs(1, 1, 2000, true, true, true); }), 61);
    EXPECT_EQ(r.log.str(), "error opening nofolder/s.txt: No such file or directory\n");
}

// ---------------------------------------------------------------- the partner's grids

TEST(ExternalCouplingRead, SemaphoreAndGridsAreConsumedByTheirCodes) {
    ControlFileFixture f = TwoZones();
    f.File("ext0.asc", ControlFileFixture::AsciiGrid({{0, 0}, {0, 0}}, 0, 0, 1000));
    f.Set("standard_grids", "3\next0.asc extgrid 0\next0.asc keepgrid 0\next0.asc gonegrid 0\n");
    // The last number of each group decides what happens to the file after reading: 1 renames it
    // into an archive name, 0 deletes it, and the 7 used here leaves it in place.
    Coupling(f, Section("3\next.grd extgrid 0 1\nkeep.grd keepgrid 0 7\ngone.grd gonegrid 0 0\n0\n0\n"));
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    ASSERT_EQ(r.Link(), 0) << r.log.str();

    // Without the partner's semaphore file.
    EXPECT_EQ(r.Run([&] { r.defaults->ReadExternalGrids(2001, 3, 5, 6); }), 1001);
    // The umlaut is the single byte F6, as in Latin-1; the same word in UTF-8 would not match. No
    // grid is mentioned, because the semaphore is removed before any reading starts.
    EXPECT_EQ(r.log.str(), "Fehler beim L\xF6schen der Semaphor-Datei wait.sem\n");

    // A grid the partner did not write: the grid reader's own error.
    std::ofstream("wait.sem") << "";
    r.log.str("");
    EXPECT_EQ(r.Run([&] { r.defaults->ReadExternalGrids(2001, 3, 5, 6); }), 21);
    EXPECT_EQ(r.log.str(), "reading ext.grd for defaults...\nerror opening ext.grd: No such file or directory\n");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const char* g : {"ext.grd", "keep.grd", "gone.grd"}) WriteBinaryGrid(g, {4, 5, 6, nan});
    // Needed again, because the failed call had already removed the semaphore before it came to
    // the missing grid.
    std::ofstream("wait.sem") << "";
    r.log.str("");
    ASSERT_EQ(r.Run([&] { r.defaults->ReadExternalGrids(2001, 3, 5, 6); }), 0) << r.log.str();
    EXPECT_FALSE(fs::exists("wait.sem"));
    EXPECT_EQ(r.Grid("extgrid")[1][2], 5.0f);
    EXPECT_EQ(r.Grid("extgrid")[2][2], -9999.0f);  // a NaN is read as nodata
    EXPECT_EQ(r.Grid("gonegrid")[2][1], 6.0f);
    EXPECT_FALSE(fs::exists("ext.grd"));
    EXPECT_FALSE(fs::exists("gone.grd"));
    EXPECT_TRUE(fs::exists("keep.grd"));
    // The name carries year, month, day and hour from the call, padded with zeros. What follows
    // the last underscore is not known in advance, so the file is searched by its prefix.
    const std::vector<std::string> archived = FilesStartingWith(r.dir.path(), "ext.grd_2001_03_05_06_");
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(Cells(archived[0]).size(), 4u);
}

// The target name is tried first, then the same name with _1, _2 and so on, and the name finally
// used is returned. For "b" both t and t_1 are taken, which gives t_2. A source that does not
// exist yields an empty string instead of an exception.
TEST(ExternalCouplingRead, ArchiveRenameNeverReplacesAFile) {
    TempDir dir;
    EXPECT_EQ(ExternalCoupling::ArchiveName("d/ext.grd", 2001, 3, 5, 6, 1234), "d/ext.grd_2001_03_05_06_1234");
    std::ofstream("a") << "first";
    std::ofstream("b") << "second";
    std::ofstream("c") << "third";
    std::ofstream("t") << "old";
    EXPECT_EQ(ExternalCoupling::RenameWithoutReplacing("a", "t"), "t_1");
    EXPECT_EQ(ExternalCoupling::RenameWithoutReplacing("b", "t"), "t_2");
    EXPECT_EQ(ExternalCoupling::RenameWithoutReplacing("c", "u"), "u");
    EXPECT_EQ(Slurp("t"), "old");
    EXPECT_EQ(Slurp("t_1"), "first");
    EXPECT_EQ(Slurp("t_2"), "second");
    EXPECT_EQ(Slurp("u"), "third");
    EXPECT_EQ(ExternalCoupling::RenameWithoutReplacing("missing", "v"), "");
}

// The partner's values in a code grid must be positions of its table.
TEST(ExternalCouplingRead, UnusableValuesAre1001) {
    // A single table row with code 5, so 1 is the only usable position.
    const std::string soil = "5 sand 20 30 0.0001 250 1 0.4 0.05 2 1.5 4 0.3 900 0.5 label\n";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string grid;
        std::vector<float> cells;
        int error;
    };
    // extgrid has no table, so any number will do there. In soil_types 1.5 is cut to position 1
    // and accepted, while 2 lies behind the table and 0.5 is cut to 0, before its start. The 99
    // passes because its cell lies outside the zones.
    const std::vector<Case> cases = {
        // NaN and infinities are read as nodata.
        {"extgrid", {1, nan, 3, -9999}, 0},  {"extgrid", {1, 2, -inf, 7}, 0},
        {"extgrid", {-5, 1e30f, 0, nan}, 0}, {"soil_types", {1, 1.5f, 1, 99}, 0},
        {"soil_types", {1, 2, 1, 1}, 1001},     {"soil_types", {1, 0.5f, 1, 1}, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid + " " + std::to_string(c.cells[1]));
        ControlFileFixture f = TwoZones();
        f.File("ext0.asc", ControlFileFixture::AsciiGrid({{5, 5}, {5, 5}}, 0, 0, 1000));
        // At start-up soil_types holds the table's code 5. The partner's grid, in contrast, has to
        // deliver positions.
        f.Set("standard_grids", "2\next0.asc extgrid 0\next0.asc soil_types 0\n").Set("soil_table", "1\n" + soil);
        Coupling(f, Section("1\next.grd " + c.grid + " 0 5\n0\n0\n"));
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        ASSERT_EQ(r.Link(), 0) << r.log.str();
        WriteBinaryGrid("ext.grd", c.cells);
        std::ofstream("wait.sem") << "";
        r.log.str("");
        EXPECT_EQ(r.Run([&] { r.defaults->ReadExternalGrids(2000, 1, 1, 1); }), c.error);
        if (c.error != 0) {
            EXPECT_NE(r.log.str().find("Fehler beim Einlesen von externem Grid ext.grd\n"), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------- coupled runs of the program

namespace {

// Hourly station values 1, 2, 3, ... from start on, and a variable "temperature" on them whose
// statistic is written for every zone.
ControlFileFixture CoupledRun(Date start, int steps, const std::string& coupling) {
    // Row k gets the value k + 1, so step n has the value n and the expected sums can be worked
    // out by hand. There is one station only, so the interpolation gives its value in every cell
    // of the model area.
    std::vector<std::string> rows = HourlyRows(start, steps, "");
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] += std::to_string(k + 1);
    MeteoSection m;
    m.statline = "temperature.stat 2001";
    ControlFileFixture f = TwoZones();
    f.File("stations.txt", StationFileText({500}, {500}, {500}, rows))
        .File("ext0.asc", ControlFileFixture::AsciiGrid({{0, 0}, {0, 0}}, 0, 0, 1000))
        .Set("standard_grids", "1\next0.asc extgrid 0\n")
        .Variables({"temperature"})
        .Set("temperature", m.Body())
        .Set("ExternalCoupling", coupling);
    return f;
}

// The test's side of the handshake with a running model.
class Partner {
public:
    // Keeps a reference to the child process, which therefore has to outlive the partner. The
    // directory is copied.
    Partner(ChildProcess& child, const fs::path& dir) : child_(child), dir_(dir) {}

    // Waits for the file while the model's output is read; false after the timeout.
    bool Await(const std::string& name, int timeoutms = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
        while (!fs::exists(dir_ / name)) {
            if (std::chrono::steady_clock::now() > until) return false;
            // Waits for a character the model is not expected to print, so the call serves as a
            // short pause. Reading meanwhile matters: a model whose output nobody takes could
            // block on a full buffer and never write the file.
            child_.ReadUntil("\x01", 2);
        }
        return true;
    }
    // Starts an interval: the grids first, the semaphore last.
    void Start(const std::vector<std::pair<std::string, std::string>>& files) {
        // Each stream is a temporary that is closed at the end of its statement. All grids are
        // thus complete before wait.sem appears and the model may start to read them.
        for (const auto& [name, content] : files) std::ofstream(dir_ / name, std::ios::binary) << content;
        std::ofstream(dir_ / "wait.sem") << "go";
    }

private:
    ChildProcess& child_;
    fs::path dir_;
};

// The program on the control file in dir, with a small thread team: the steps are tiny.
ChildProcess RunModel(const TempDir& dir) {
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), {"OMP_NUM_THREADS=2"});
}

// Drops the fourth cell, outside the model area, where the tests expect no particular value. An
// empty vector from a missing file is passed on and still fails the comparison with three values.
std::vector<float> Valid(const std::vector<float>& cells) {
    return cells.size() == 4 ? std::vector<float>{cells[0], cells[1], cells[2]} : cells;
}

}  // namespace

// Letter "I": every step is an interval; the read grid goes back out as it came.
TEST(ExternalCouplingRun, EveryStepIsAnIntervalWithLetterI) {
    TempDir dir;
    CoupledRun(Date{1, 1, 1, 2000}, 3,
               Section("1\next.asc extgrid 0 1\n"
                       "5\ncurrent.grd extgrid now\nsum.grd temperature Sum\nmean.grd temperature Mean\n"
                       "total.grd temperature SumTotal\nsumme.grd temperature Summe\n"
                       "2\nt.txt temperature_interpolated_with_idw Sum tt.txt temperature_interpolated_with_idw "
                       "SumTotal\n"))
        .Period(1, 1, 1, 2000, 3, 1, 1, 2000)
        .Write(dir.path());
    auto child = RunModel(dir);
    Partner partner(child, dir.path());

    float total = 0;
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        const float v = static_cast<float>(step);
        // The running total is 1, 3 and 6 after the three steps, whereas sum and mean start anew
        // with each one-step interval and equal v.
        total += v;
        // The first cell changes with the step, so a grid left over from the step before would be
        // noticed. The 13 lies outside the zones and must come back as nodata.
        partner.Start({{"ext.asc", ControlFileFixture::AsciiGrid({{10.0 * step, 11}, {12, 13}}, 0, 0, 1000)}});
        // The outputs are checked as soon as inform.sem exists, so the model has to write it after
        // all of them.
        ASSERT_TRUE(partner.Await("inform.sem")) << child.Output();
        EXPECT_EQ(Slurp(dir.path() / "inform.sem"), "done");
        EXPECT_FALSE(fs::exists(dir.path() / "wait.sem"));
        EXPECT_FALSE(fs::exists(dir.path() / "ext.asc"));
        // The hour in the archive name is the step number, which gives one archive for each step.
        EXPECT_EQ(FilesStartingWith(dir.path(), "ext.asc_2000_01_01_0" + std::to_string(step) + "_").size(), 1u);
        EXPECT_EQ(Cells(dir.path() / "current.grd"), (std::vector<float>{10.0f * step, 11, 12, -9999}));
        EXPECT_EQ(Valid(Cells(dir.path() / "sum.grd")), (std::vector<float>{v, v, v}));
        EXPECT_EQ(Valid(Cells(dir.path() / "mean.grd")), (std::vector<float>{v, v, v}));
        EXPECT_EQ(Valid(Cells(dir.path() / "summe.grd")), (std::vector<float>{v, v, v}));
        EXPECT_EQ(Cells(dir.path() / "total.grd"), (std::vector<float>{total, total, total, -9999}));
        const std::string name = Slurp(dir.path() / "temperature.stat");
        // The second line of the statistics file starts with the full name of the series. It is
        // longer than 100 characters, so the header of the text output has its first 100 and then
        // dots.
        const std::size_t line2 = name.find('\n') + 1;
        const std::string head = name.substr(line2, 100) + "...; 2 Gebiete\n";
        const std::string value = StringPrintf("%g", v);
        EXPECT_EQ(Slurp(dir.path() / "t.txt"), head + "1\t" + value + "\n2\t" + value + "\n");
        const std::string sum = StringPrintf("%g", total);
        EXPECT_EQ(Slurp(dir.path() / "tt.txt"), head + "1\t" + sum + "\n2\t" + sum + "\n");
        // Without this the next Await() would find the old file at once and check outputs that are
        // not yet written.
        fs::remove(dir.path() / "inform.sem");
    }
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 0) << r.output;
    // One wait and one read for each of the three steps, counted over the whole output.
    EXPECT_EQ(CountOf(r.output, "waiting for external synchronisation file wait.sem...found it! \n"), 3u);
    EXPECT_EQ(CountOf(r.output, "reading ext.asc for defaults...\n"), 3u);
    EXPECT_TRUE(FilesStartingWith(dir.path(), ".").empty());
}

// Letter "D" with hourly steps: a wait at the first hour of each day, outputs after hour 24,
// copies of the running sum at the ends of days, months and years as their codes ask.
TEST(ExternalCouplingRun, DailyIntervalsWithEndOfPeriodCopies) {
    TempDir dir;
    CoupledRun(Date{1, 31, 12, 1999}, 48,
               Section("0\n3\nmean.grd temperature Mean\nout/total.grd temperature SumTotal_DM\n"
                       "all.grd temperature SumTotal_DMY\n"
                       "1\nm.txt temperature_interpolated_with_idw Mean\n",
                       "D"))
        .Period(1, 31, 12, 1999, 24, 1, 1, 2000)
        .Write(dir.path());
    // Made before the model starts, because one output and its copies go into this folder.
    fs::create_directory(dir.path() / "out");
    auto child = RunModel(dir);
    Partner partner(child, dir.path());

    struct Day {
        const char* date;  // year_month_day of the copies
        float mean, total;
        const char* year;  // the year copy of the "SumTotal_DMY" grid, or null
    };
    // Day one has the values 1 to 24, with sum 300 and mean 12.5. Day two has 25 to 48, with sum
    // 876 and mean 36.5, so the running total is 1176. The run ends on the first of January, and
    // this last day must also give a month copy and a year copy.
    const Day days[] = {{"1999_12_31", 12.5f, 300, "1999"}, {"2000_01_01", 36.5f, 1176, "2000"}};
    for (const Day& d : days) {
        SCOPED_TRACE(d.date);
        // There are no grids to read in this run, so the semaphore alone starts the day.
        partner.Start({});
        ASSERT_TRUE(partner.Await("inform.sem")) << child.Output();
        EXPECT_EQ(Valid(Cells(dir.path() / "mean.grd")), (std::vector<float>{d.mean, d.mean, d.mean}));
        EXPECT_EQ(Valid(Cells(dir.path() / "out/total.grd")), (std::vector<float>{d.total, d.total, d.total}));
        // The prefix goes between the folder and the file name, so the copies lie beside the
        // original. For the month, the first seven characters of the date, such as 1999_12, are
        // enough.
        const std::string day = std::string("out/SumTotal_EndOf_Day_") + d.date + "_total.grd";
        const std::string month = std::string("out/SumTotal_EndOf_Month_") + std::string(d.date, 7) + "_total.grd";
        EXPECT_EQ(Valid(Cells(dir.path() / day)), (std::vector<float>{d.total, d.total, d.total}));
        EXPECT_EQ(Valid(Cells(dir.path() / month)), (std::vector<float>{d.total, d.total, d.total}));
        EXPECT_EQ(Valid(Cells(dir.path() / (std::string("SumTotal_EndOf_Year_") + d.year + "_all.grd"))),
                  (std::vector<float>{d.total, d.total, d.total}));
        const std::string mean = StringPrintf("%g", static_cast<double>(d.mean));
        const std::string text = Slurp(dir.path() / "m.txt");
        EXPECT_EQ(text.substr(text.find('\n') + 1), "1\t" + mean + "\n2\t" + mean + "\n");
        fs::remove(dir.path() / "inform.sem");
    }
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(CountOf(r.output, "waiting for external synchronisation file wait.sem..."), 2u);
    // The code SumTotal_DM asks for no year copies. Two days with a day and a month copy each make
    // four files in this folder.
    EXPECT_TRUE(FilesStartingWith(dir.path() / "out", "SumTotal_EndOf_Year").empty());
    EXPECT_EQ(FilesStartingWith(dir.path() / "out", "SumTotal_EndOf_").size(), 4u);
}

TEST(ExternalCouplingRun, CtrlCAtTheWaitWithAnswer2EndsWith98) {
    TempDir dir;
    CoupledRun(Date{1, 1, 1, 2000}, 3, Section("0\n0\n0\n")).Period(1, 1, 1, 2000, 3, 1, 1, 2000).Write(dir.path());
    auto child = RunModel(dir);
    // The signal may be sent only once the model has reached the wait. No wait.sem is ever
    // written, so it stays there until the signal comes.
    ASSERT_TRUE(child.ReadUntil("waiting for external synchronisation file wait.sem..."));
    child.Signal(SIGINT);
    ASSERT_TRUE(child.ReadUntil("choose one of the above options: "));
    child.Write("2\n");
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 98);
    // The run ended during the wait, before an interval was finished, so the partner must not be
    // informed.
    EXPECT_FALSE(fs::exists(dir.path() / "inform.sem"));
}

TEST(ExternalCouplingRun, GroundwaterTableOfThePartnerWithoutTheSoilModelIs1004) {
    TempDir dir;
    CoupledRun(Date{1, 1, 1, 2000}, 1, Section("1\ngw.asc GWTableExtern 0 1\n0\n0\n"))
        .Period(1, 1, 1, 2000, 1, 1, 1, 2000)
        .Write(dir.path());
    // No partner is needed: the linking fails during initialisation, before the model comes to its
    // first wait.
    const auto r = RunModel(dir).Finish();
    // The system keeps only the low eight bits of an exit code, so 1004 arrives as 1004 - 3 x 256
    // = 236. The full number is found only in the printed text.
    EXPECT_EQ(r.exitcode, 1004 % 256);
    EXPECT_NE(r.output.find(kBanner +
                            "error looking for internal grid to read from gw.asc, with internal name "
                            "\"GWTableExtern\"\npossible reason: internal name of the grid is wrong (case "
                            "sensitive!)\nexceptions in ModellApplication::init() caught!\nExecption 1004 caught at "
                            "top level!\nProgram aborted with exit code 1004\n"),
              std::string::npos)
        << r.output;
}
