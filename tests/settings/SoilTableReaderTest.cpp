/*
 * Runs the reader of the [soil_table] section on small control files and checks the soil types it
 * builds. Entries come in two forms, a block in braces with values per horizon and a single line
 * with values in fixed order; both end in arrays with one value per layer. Read wraps the entries
 * in a control file and returns the table, while error code and log text go into the caller's
 * TableRun. Further tests cover the decrease of conductivity with depth, the lookup tables between
 * water content, suction and conductivity, and the inputs that are refused.
 */
#include "settings/SoilTableReader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "settings/TableTestSupport.h"
#include "support/MemoryLimit.h"

using tabletest::RunOnControlFile;
using tabletest::TableRun;

namespace {

// Two horizons with 2 and 3 layers. The keys carry one value per horizon, split by commas or
// blanks. The text has to end in a brace and a line break, because BlockWith cuts off exactly
// these two characters.
const std::string kBlock =
    "3 loam MultipleHorizons {\n"
    " layers = 2, 3;\n"
    " ksat = 1e-5 2e-6; theta_sat = 0.4 0.35; theta_res = 0.05 0.04;\n"
    " alpha = 2 1.5; Par_n = 1.5 1.3; thickness = 0.1 0.2;\n"
    "}\n";

// Among the values, 20 and 30 are FCap and mSB, 250 is the suction, the 1 after it the method, 4
// the number of layers, 0.3 their thickness, 900 maxratio and 0.5 k_reduction. The word at the end
// is ignored.
const std::string kLine = "5 sand 20 30 0.0001 250 1 0.4 0.05 2 1.5 4 0.3 900 0.5 label\n";

std::vector<soilinfo> Read(const std::string& entries, TableRun& run, int tablemode = 2) {
    std::vector<soilinfo> table;
    run = RunOnControlFile("[landuse_table]\n0\n[soil_table]\n" + entries,
                           [&](TestModelObject& o) { table = SoilTableReader::ReadSoilTable(o, tablemode); });
    return table;
}

// Puts extra keys before the closing brace. They come after the keys of kBlock, so a repeated
// per-horizon key replaces the earlier values.
std::string BlockWith(const std::string& extra) { return kBlock.substr(0, kBlock.size() - 2) + extra + "}\n"; }

}  // namespace

TEST(SoilTable, BlockWithHorizonsAndDefaults) {
    TableRun run;
    const auto t = Read("1 entry\n" + kBlock, run);
    ASSERT_EQ(run.error, 0) << run.out;
    // Row 0 holds the number of entries as its code; the soil types start at row 1.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].code, 1);
    const soilinfo& s = t[1];
    EXPECT_EQ(s.code, 3);
    EXPECT_EQ(s.name, "loam");
    EXPECT_EQ(s.nlayers, 5);
    EXPECT_EQ(s.horizons, 2);
    // Element 0 is the total of 5 layers, followed by the layers of each horizon.
    EXPECT_EQ(s.layers, (std::vector<int>{5, 2, 3}));
    // Arrays per layer have nlayers + 1 elements. Layers 1 and 2 take the value of the first
    // horizon, layers 3 to 5 that of the second, and element 0 repeats layer 1.
    EXPECT_EQ(s.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6}));
    EXPECT_EQ(s.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
    EXPECT_EQ(s.theta_sat, (std::vector<double>{0.4, 0.4, 0.4, 0.35, 0.35, 0.35}));
    EXPECT_EQ(s.Par_tau, std::vector<double>(6, 0.5));
    EXPECT_EQ(s.k_recession, std::vector<double>(6, 1.0));
    EXPECT_DOUBLE_EQ(s.m[1], 1 - 1 / 1.5);
    EXPECT_DOUBLE_EQ(s.m[0], s.m[1]);
    // From here on the values are defaults, as kBlock has none of these keys.
    EXPECT_EQ(s.FCap, 25.0f);
    EXPECT_EQ(s.mSB, 35.0f);
    // The difference of the two percentages becomes a fraction, here 0.1. The cast rounds the
    // expected value to float like the field.
    EXPECT_EQ(s.mSB_FCap_fraction, static_cast<float>((35.0f - 25.0f) * 0.01));
    EXPECT_EQ(s.ksat_topmodel, 0.00001f);
    EXPECT_EQ(s.suction, 300.0f);
    EXPECT_EQ(s.maxratio, 1000.0);
    EXPECT_EQ(s.PMacroThresh, 1000.0 / 3600000);
    EXPECT_EQ(s.MacroCapacity, 0.0);
    EXPECT_EQ(s.CapacityRedu, 1.0);
    EXPECT_EQ(s.MacroDepth, 1.0);
    EXPECT_EQ(s.theta_points, 23);
    EXPECT_EQ(s.psi_points, 23);
    EXPECT_EQ(s.theta_psi.size(), 6u);

    // The last occurrence of a per-horizon key counts; "ksat_topmodel" is another key.
    const auto u = Read("1\n" + BlockWith(" ksat = 3e-5, 4e-6; ksat_topmodel = 0.002; maxratio = 5; FCap = 20;\n"
                                          " PMacroThresh = 36; MacroCapacity = 7.2; Par_tau = 1 2;\n"),
                        run);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(u[1].ksat, (std::vector<double>{3e-5, 3e-5, 3e-5, 4e-6, 4e-6, 4e-6}));
    EXPECT_EQ(u[1].ksat_topmodel, 0.002f);
    EXPECT_EQ(u[1].maxratio, 5.0);
    EXPECT_EQ(u[1].FCap, 20.0f);
    // The value is divided by 3600000 on reading, so 36 is stored as 0.00001; the default of 1000
    // is divided in the same way.
    EXPECT_EQ(u[1].PMacroThresh, 36.0 / 3600000);
    EXPECT_EQ(u[1].MacroCapacity, 7.2 / 3600000);
    EXPECT_EQ(u[1].Par_tau, (std::vector<double>{1, 1, 1, 2, 2, 2}));
}

TEST(SoilTable, RecessionOfConductivityWithDepth) {
    TableRun run;
    const auto t = Read("1\n7 deep MultipleHorizons { layers = 25; ksat = 1; theta_sat = 0.4; theta_res = 0.1;"
                        " alpha = 1; Par_n = 2; thickness = 0.1; k_recession = 0.5; }\n",
                        run);
    ASSERT_EQ(run.error, 0) << run.out;
    const std::vector<double>& k = t[1].ksat;
    // ksat is multiplied by k_recession raised to the depth of the layer's centre in metres. With
    // layers of 0.1 m the centres lie at 0.05, 0.15 and, for layer 20, at 1.95.
    EXPECT_DOUBLE_EQ(k[1], std::pow(0.5, 0.05));
    EXPECT_DOUBLE_EQ(k[2], std::pow(0.5, 0.15));
    // The depth of layer 20 may carry rounding from adding up thicknesses, hence a tolerance in
    // place of near equality.
    EXPECT_NEAR(k[20], std::pow(0.5, 1.95), 1e-12);
    EXPECT_EQ(k[21], 1.0);  // centre below 2 m
    EXPECT_EQ(k[25], 1.0);
    // Element 0 keeps the unreduced value of the horizon, although layer 1 is reduced.
    EXPECT_EQ(k[0], 1.0);

    const auto h = Read("1\n7 two MultipleHorizons { layers = 2 2; ksat = 1 1; theta_sat = 0.4 0.4;"
                        " theta_res = 0.1 0.1; alpha = 1 1; Par_n = 2 2; thickness = 0.1 0.1;"
                        " k_recession = 0.5 0.25; }\n",
                        run);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_DOUBLE_EQ(h[1].ksat[2], std::pow(0.5, 0.15));
    // Layer 3 is the first of its horizon: its centre counts as 0.05 m, although it lies 0.25 m
    // below the surface.
    EXPECT_DOUBLE_EQ(h[1].ksat[3], std::pow(0.25, 0.05));  // measured from the top of its horizon
    EXPECT_DOUBLE_EQ(h[1].ksat[4], std::pow(0.25, 0.15));
}

TEST(SoilTable, OneLineEntries) {
    TableRun run;
    // The same line twice also shows that a repeated code is accepted.
    const auto t = Read("2\n" + kLine + kLine, run);
    ASSERT_EQ(run.error, 0) << run.out;
    const soilinfo& s = t[1];
    EXPECT_EQ(s.code, 5);
    EXPECT_EQ(s.name, "sand");
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.nlayers, 4);
    EXPECT_EQ(s.FCap, 20.0f);
    EXPECT_EQ(s.suction, 250.0f);
    EXPECT_EQ(s.maxratio, 900.0);
    EXPECT_EQ(s.k_reduction, 0.5);
    EXPECT_EQ(s.PMacroThresh, 1.0);
    EXPECT_EQ(s.CapacityRedu, 1.0);
    // Element 0 is the thickness from the line. The first 0.3 m are split into a top layer of 0.05
    // and a second layer of 0.25, which is why a thickness below 0.1 is refused in Failures.
    EXPECT_EQ(s.thickness, (std::vector<double>{0.3, 0.05, 0.25, 0.3, 0.3}));
    // The line's conductivity passes through a float, and the widened float differs from the
    // double 0.0001 by more than the comparisons below allow.
    const double top = 0.0001f;
    // The exponents are depths in metres: 0.025 is the middle of the top layer, and from layer 2
    // on the depth is (i - 1.5) * 0.3, which gives 0.15, 0.45 and 0.75.
    EXPECT_DOUBLE_EQ(s.ksat[1], std::pow(0.5, 0.025) * top);
    EXPECT_DOUBLE_EQ(s.ksat[2], std::pow(0.5, 0.15) * top);
    EXPECT_DOUBLE_EQ(s.ksat[3], std::pow(0.5, 0.45) * top);
    EXPECT_DOUBLE_EQ(s.ksat[4], std::pow(0.5, 0.75) * top);
    EXPECT_EQ(s.ksat[0], s.ksat[1]);
    EXPECT_EQ(s.theta_sat, std::vector<double>(5, 0.4));
    EXPECT_EQ(s.Par_tau, std::vector<double>(5, 0.5));
    EXPECT_EQ(s.theta_k.size(), 5u);

    // Below 2 m ksat stays constant.
    const auto deep = Read("1\n5 sand 20 30 0.0001 250 1 0.4 0.05 2 1.5 10 0.5 900 0.5\n", run);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_DOUBLE_EQ(deep[1].ksat[5], std::pow(0.5, 1.75) * top);
    // Layer 5 lies at 3.5 * 0.5 = 1.75 m and layer 6 at 2.25 m. From there the last reduced value
    // is carried on, whereas a block goes back to the full ksat below 2 m.
    EXPECT_EQ(deep[1].ksat[6], deep[1].ksat[5]);
    EXPECT_EQ(deep[1].ksat[10], deep[1].ksat[5]);

    // In table mode 1 the line ends after the suction, and the soil type gets no layers and no
    // values per layer.
    const auto old = Read("1\n5 sand 20 30 0.0001 250\n", run, 1);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(old[1].nlayers, 0);
    EXPECT_TRUE(old[1].ksat.empty());
    EXPECT_EQ(old[1].mSB_FCap_fraction, static_cast<float>((30.0f - 20.0f) * 0.01));
}

TEST(SoilTable, Lookups) {
    TableRun run;
    const auto t = Read("1\n" + kBlock, run);
    ASSERT_EQ(run.error, 0) << run.out;
    const soilinfo& s = t[1];
    // Layer 4 belongs to the second horizon of kBlock, so these and the n and alpha used further
    // down are that horizon's values.
    const double ts = 0.35, tr = 0.04;
    // Lookups are held at the ends of the table: water contents at or below residual give the
    // largest suction, 150, and those at or above saturation give 0. The conductivity is relative,
    // from 0 to 1, without ksat.
    EXPECT_EQ(s.SuctionFromTheta(4, ts), 0.0);
    EXPECT_EQ(s.SuctionFromTheta(4, tr), 150.0);
    EXPECT_EQ(s.SuctionFromTheta(4, 0.01), 150.0);
    EXPECT_EQ(s.SuctionFromTheta(4, 0.5), 0.0);
    EXPECT_EQ(s.ConductivityFromTheta(4, ts), 1.0);
    EXPECT_EQ(s.ConductivityFromTheta(4, tr), 0.0);
    EXPECT_EQ(s.ConductivityFromTheta(4, 0.5), 1.0);
    EXPECT_EQ(s.ThetaFromSuction(4, 0), ts);
    EXPECT_EQ(s.ThetaFromSuction(4, 150), tr);
    EXPECT_EQ(s.ThetaFromSuction(4, 400), tr);
    EXPECT_EQ(s.ThetaFromSuction(4, -1), ts);
    // At a table point the curve itself; between points linear.
    const double n = 1.3, m = 1 - 1 / n, x = 1.5 * 0.1;
    // The van Genuchten curve at suction 0.1, with x as alpha times suction.
    const double theta = (ts - tr) * std::pow(1 / (std::pow(x, n) + 1), m) + tr;
    EXPECT_DOUBLE_EQ(s.ThetaFromSuction(4, 0.1), theta);
    EXPECT_DOUBLE_EQ(s.SuctionFromTheta(4, theta), 0.1);
    // The 0.5 in the divisor's exponent is the default Par_tau, since kBlock does not set it.
    const double krel = std::pow(1 - std::pow(x, n - 1) * std::pow(std::pow(x, n) + 1, -m), 2) /
                        std::pow(std::pow(x, n) + 1, m * 0.5);
    EXPECT_DOUBLE_EQ(s.ConductivityFromTheta(4, theta), krel);
    // Halfway between points 8 and 9 in water content the suction is 0.125, also halfway, so the
    // same pair must come out in both directions.
    const double mid = 0.5 * (s.theta_psi[4][8] + s.theta_psi[4][9]);
    EXPECT_DOUBLE_EQ(s.SuctionFromTheta(4, mid), 0.125);
    EXPECT_DOUBLE_EQ(s.ThetaFromSuction(4, 0.125), mid);
}

TEST(SoilTable, Failures) {
    struct Case {
        std::string entries;
        int error;
        std::string out;
    };
    const std::string noAlpha = "3 loam MultipleHorizons { layers = 2; ksat = 1; theta_sat = 0.4; theta_res = 0.05;"
                                " Par_n = 1.5; thickness = 0.1; }\n";
    // The second layers key replaces the first and leaves horizon 2 without a layer.
    const std::string zeroLayers = BlockWith(" layers = 2 0;\n");
    // One ksat for two horizons is refused; the value is not repeated for the second.
    const std::string fewValues = BlockWith(" ksat = 1e-5;\n");
    const std::string method2 = "5 sand 20 30 0.0001 250 2 0.4 0.05 2 1.5 4 0.3 900 0.5\n";
    const std::string thin = "5 sand 20 30 0.0001 250 1 0.4 0.05 2 1.5 4 0.05 900 0.5\n";
    const std::string single = "5 sand 20 30 0.0001 250 1 0.4 0.05 2 1.5 1 0.3 900 0.5\n";
    const std::string open = "3 loam MultipleHorizons {\n layers = 2;\n";
    // 3e38 still fits in a float, but the flux of a day in mm is larger by 86400 * 1000. The
    // largest float divided by that gives the limit of 3.93845e+30 in the message.
    const std::string fast = "3 loam MultipleHorizons { layers = 2; ksat = 3e38; theta_sat = 0.4; theta_res = 0.05;"
                             " alpha = 2; Par_n = 1.5; thickness = 0.1; }\n";
    // The last value is 1, so depth does not reduce ksat and layer 1 is reported with the full
    // 3e38.
    const std::string fastline = "5 sand 20 30 3e38 250 1 0.4 0.05 2 1.5 4 0.3 900 1\n";
    // Blocks fail with 29 and single lines with 30, and the log repeats the text of the entry. An
    // entry that the file ends before is reported with its position as the code, and as a single
    // line.
    const std::vector<Case> cases = {
        {"1\n3 loam method {\n layers = 1; }\n", 29, "soil table definition method unknown 3 loam method {\n layers = 1; }\n\n"},
        {"1\n" + noAlpha, 29, "Soil table code 3: some values couldn't be read\n" + noAlpha + "\n"},
        {"1\n" + zeroLayers, 29, "Soil table code 3: some values couldn't be read\n" + zeroLayers + "\n"},
        {"1\n" + fewValues, 29, "Soil table code 3: some values couldn't be read\n" + fewValues + "\n"},
        {"1\n" + method2, 30,
         "error reading soil parameters for soil type 5: only old method 1 (van-Genuchten Parameter) is supported in "
         "Quenor newer than 6.4.\nUse the new soil type table format instead.\n"
         "soil table code 5: some values couldn't be read\n" + method2 + "\n"},
        {"1\n" + thin, 30,
         "\nerror soil type 5:\nthickness of single layers (here 0.05 m)\nhas to be at minimum twice as thick as the\n"
         "thickness of the top layer (here 0.05 m)\nsoil table code 5: some values couldn't be read\n" + thin + "\n"},
        {"1\n" + single, 30,
         "\nerror soil type 5:\na soil type of one line needs at least 2 layers (here 1)\n"
         "soil table code 5: some values couldn't be read\n" + single + "\n"},
        {"2\n" + kLine + "6 clay 20 30 0.0001 250 1 0.4 0.05 2 1.5 5 0.3 900 0.5\n", 30,
         "the numbers of soil layers has to be equal for all soil types\n"
         "(here: soil type 6: 5 layers, but soil type 5: 4 layers)\n\n"},
        {"1\n" + open, 29,
         "end of control file inside [soil_table] (entry 1 of 1)\nSoil table code 3: some values couldn't be read\n" +
             open + "\n"},
        {"2\n" + kLine, 30,
         "end of control file inside [soil_table] (entry 2 of 2)\nsoil table code 2: some values couldn't be read\n\n"},
        {"x\n", 17, ""},
        // A conductivity whose fluxes over a day in mm are beyond float range.
        {"1\n" + fast, 29,
         "soil table code 3: ksat 3e+38 m/s of layer 1 is beyond the range of the model's fluxes (3.93845e+30 m/s)\n"
         "Soil table code 3: some values couldn't be read\n" + fast + "\n"},
        {"1\n" + fastline, 30,
         "soil table code 5: ksat 3e+38 m/s of layer 1 is beyond the range of the model's fluxes (3.93845e+30 m/s)\n"
         "soil table code 5: some values couldn't be read\n" + fastline + "\n"},
    };
    for (const Case& c : cases) {
        TableRun run;
        Read(c.entries, run);
        EXPECT_EQ(run.error, c.error) << c.entries;
        // An empty text means that only the code is compared.
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out) << c.entries;
        }
    }
}

// Layer counts beyond what a soil column may have stop before anything is made for the layers.
TEST(SoilTable, LayerCountsAreCheckedBeforeLayersAreMade) {
    // The count still fits in an int, so it is the limit of 1000 that stops it and not a failed
    // reading.
    const std::string line = "5 sand 20 30 0.0001 250 1 0.4 0.05 2 1.5 2000000000 0.3 900 0.5\n";
    // The limit applies to the sum over the horizons, hence 2000000002 in the message.
    const std::string block =
        "3 loam MultipleHorizons {\n layers = 2, 2000000000;\n ksat = 1e-5 2e-6; theta_sat = 0.4 0.35; theta_res = "
        "0.05 0.04;\n alpha = 2 1.5; Par_n = 1.5 1.3; thickness = 0.1 0.2;\n}\n";
    struct Case {
        std::string entries;
        int error;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"1\n" + line, 30,
         "\nerror soil type 5:\na soil type can have at most 1000 layers (here 2000000000)\n"
         "soil table code 5: some values couldn't be read\n" + line + "\n"},
        {"1\n" + block, 29,
         "\nerror soil type 3:\na soil type can have at most 1000 layers (here 2000000002)\n"
         "Soil table code 3: some values couldn't be read\n" + block + "\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        // Only a number comes back from the limited run, so the text is compared inside it. A
        // wrong text gives 1, which neither case expects, and making the layers would need far
        // more memory than a soil table should.
        const auto r = UnderMemoryLimit([&] {
            TableRun run;
            Read(c.entries, run);
            return run.out == c.out ? run.error : 1;
        });
        EXPECT_EQ(r.exitcode, c.error);
    }
}
