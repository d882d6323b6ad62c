// The tracer set-up that every submodel shares: decay factors, statistics and pool grids.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "framework/teilmodellklasse.h"
#include "framework/StringHelpers.h"
#include "support/TestModelObject.h"

namespace {

// Exposes the tracer states and runs the set-up inside Construct, whose result becomes status. The
// section head must be read before InitTracers is called, since it supplies the submodel's
// settings.
class TracerProbe : public teilmodellklasse {
public:
    TracerProbe(int& status, std::ostream& log, const std::string& name, const SubmodelSettings& s, int read = 0)
        : teilmodellklasse(log) {
        status = Construct([&] {
            ReadSectionHead(name, nullptr, 0, s);
            readgrid = read;
        });
    }
    const std::vector<tracerstate>& States() const { return tracerstates; }
};

// Inputs for one submodel on a grid of 2 by 3 cells. The settings hold raw pointers into the
// members, so a Basin must outlive its probes and its vectors must not be resized. dir comes
// first, so it exists before the constructor writes files by relative name, and goes last.
struct Basin {
    TempDir dir;
    TestModelObject grid{2, 3};
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    SubmodelSettings settings;
    // Tracers are counted from 1; entry 0 is left as it is, so two tracers need three entries.
    std::vector<tracerinfo> tracers = std::vector<tracerinfo>(3);

    Basin() {
        // This cell lies outside the zones, and the tracer grids must carry the same -9999 there.
        grid.Zone()[2][3] = -9999;
        zones[0].rel = 6;
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
        std::ofstream("ctl") << "[snow_model]\n1 flow control\n60 time step\n[irrigation]\n1\n60\n";
        settings.controlfile = "ctl";
        settings.pool = &grid.Pool();
        settings.zonecodemap = codemap.data();
        settings.zonetable = zones.data();
        settings.rowrange = grid.Rows().data();
        settings.nzones = 1;
        settings.maxzonecode = 1;
        settings.geometry = grid.GetGeometry();
        settings.end = Date{24, 31, 12, 2000};
        tracers[1].name = "chl";
        tracers[1].radioactive = 1;
        tracers[1].half_time = 1;
        tracers[1].path = "out/";
        tracers[1].statext = "sta";
        tracers[1].gridext = "grd";
        tracers[1].statcode = 2001;
        tracers[2].name = "oxy";
        tracers[2].statext = "stat";
        tracers[2].gridext = "grid";
        tracers[2].statcode = 1;
        std::filesystem::create_directory("out");
    }
};

}  // namespace

TEST(SubmodelTracers, GridsStatisticsAndDecay) {
    Basin b;
    std::ostringstream log;
    // Starts at -1 so that a status nobody sets cannot pass for success.
    int status = -1;
    TracerProbe probe(status, log, "snow_model", b.settings);
    ASSERT_EQ(status, 0) << log.str();
    probe.InitTracers(status, 2, b.tracers.data(), &b.reg, kStatinfoCapacity);
    ASSERT_EQ(status, 0) << log.str();

    // The step of 60 is 1/24 of a day and the half time is 1, so the factor is 0.5 to the power
    // 1/24, about 0.9715. The constant 1.442695 is 1 / ln 2.
    EXPECT_NEAR(b.tracers[1].decayfactor, 0.9715, 1e-4);
    EXPECT_EQ(b.tracers[1].decayfactor, std::exp(-(1.0 / 24.0) / 1.442695041111));
    EXPECT_EQ(b.tracers[2].decayfactor, 0);
    // The module keeps its own factor beside the shared record, which later set-ups overwrite.
    EXPECT_EQ(probe.States()[1].decayfactor, b.tracers[1].decayfactor);
    // The shared record holds 0 for the tracer without decay, but the module's own factor is 1,
    // which leaves an amount unchanged when multiplied.
    EXPECT_EQ(probe.States()[2].decayfactor, 1.0);

    // Tracer n takes two neighbouring slots, 2n for the store and 2n + 1 for the flux.
    gridpool& pool = b.grid.Pool();
    EXPECT_EQ(pool[2].name, "concstor_tracer_1_snow_model");
    EXPECT_EQ(pool[3].name, "concflux_tracer_1_snow_model");
    EXPECT_EQ(pool[4].name, "concstor_tracer_2_snow_model");
    EXPECT_EQ(pool[5].name, "concflux_tracer_2_snow_model");
    // The name joins path, tracer name, snow_ and the extension, which is cut to three letters:
    // grid becomes gri.
    EXPECT_EQ(pool[2].filename, "out/chlsnow_.grd");
    EXPECT_EQ(pool[4].filename, "oxysnow_.gri");
    EXPECT_EQ((*pool[2].grid)[1][1], 0.0f);
    EXPECT_EQ((*pool[2].grid)[2][3], -9999.0f);  // outside the zone grid
    EXPECT_TRUE(std::filesystem::exists("out/chlsnow_.sta"));
    EXPECT_FALSE(std::filesystem::exists("oxysnow_.sta"));  // statistic switched off
    ASSERT_NE(b.reg[0].name, nullptr);
    EXPECT_EQ(*b.reg[0].name, "tracer concentration for tracer 1 (chl) _submodel:snow_model");

    // Releasing must give the pool slots back as well as empty the states, or later set-ups would
    // find them occupied.
    probe.ReleaseTracers();
    EXPECT_FALSE(pool[2].HasName());
    EXPECT_FALSE(pool[5].HasName());
    EXPECT_TRUE(probe.States().empty());
}

TEST(SubmodelTracers, NoTracersAndFailures) {
    Basin b;
    std::ostringstream log;
    int status = -1;
    TracerProbe probe(status, log, "irrigation", b.settings);
    probe.InitTracers(status, 0, b.tracers.data(), &b.reg, kStatinfoCapacity);
    EXPECT_EQ(status, 0);
    // With no tracers the call succeeds and takes no slot.
    EXPECT_FALSE(b.grid.Pool()[2].HasName());

    // The read switch takes the concentration grid from its file: a missing file is 21.
    TracerProbe reader(status, log, "irrigation", b.settings, 1);
    reader.InitTracers(status, 1, b.tracers.data(), &b.reg, kStatinfoCapacity);
    EXPECT_EQ(status, 21);

    // A full pool.
    Basin full;
    FloatMatrix g = full.grid.matrix(0, 2, 0, 3);
    // Fills slots 2 to 499 under distinct names, all sharing the matrix g, so the first tracer
    // grid finds no room.
    for (int k = 2; k < 500; ++k) full.grid.RegisterGrid(k, "f", &g, nullptr, 1, StringPrintf("x%d", k), 0);
    std::ostringstream log2;
    TracerProbe crowded(status, log2, "snow_model", full.settings);
    crowded.InitTracers(status, 1, full.tracers.data(), &full.reg, kStatinfoCapacity);
    // The failure comes back as status 12 with a message; the separate log2 makes sure the text
    // stems from this probe.
    EXPECT_EQ(status, 12);
    EXPECT_NE(log2.str().find("kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n"), std::string::npos);
}
