// One hourly step of the snow model (method 3) on 2000 x 2000 cells in 20 zones, half of them
// under a pack and the others taking the land-use albedo of the day: the parallel row loop on
// 1 and 8 threads beside a plain parallel loop with the same arithmetic and land-use albedo calls
// over the same grids, and the serial pass of the eight zone statistics beside a plain loop that
// adds the same eight values per cell into per-zone doubles. The same row loop with a glacier
// zone of ice and firn on the left half of every row, beside the plain loop with the same
// glacier arithmetic; and the glacier runoff of 8000 glacier zones beside a plain loop of the
// three storage updates on float arrays.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/ParallelErrors.h"
#include "framework/memory_handling.h"
#include "settings/landuseinfo.h"
#include "surface/schneemodellklasse.h"

namespace {

// World deals the rows to the zones with the integer quotient kRows / kZones, 100 rows here. If
// kRows were not a multiple of kZones, the last rows would get a zone number above kZones, past
// the end of codemap and zones.
constexpr int kRows = 2000;
constexpr int kCols = 2000;
constexpr int kZones = 20;
constexpr float kNodata = -9999.0f;
// The set-up step, the timed row loop, the melt factor and the albedo calls of the plain loops
// share this date, day 74 of the year. The row loop relies on what the set-up step prepared for
// it, so the date must stay common to them.
constexpr long kDay = 15, kMonth = 3, kYear = 2001, kHour = 12;

// Exposes the two stages of the step that the benchmark times.
class SnowStages : public schneemodellklasse {
public:
    using schneemodellklasse::schneemodellklasse;
    void Runoff() { GlacierRunoff(); }
    float Storage(int zone) const { return Qice_els[static_cast<std::size_t>(zone)]; }
    // Each thread of the parallel region calls compute_snow_rows with the same error collector. An
    // exception may not leave an OpenMP region, so Rethrow comes after the region has closed, on
    // the calling thread.
    void RowLoop() {
        ParallelErrors errors(static_cast<std::size_t>(geometry.nrows) + 1);
#pragma omp parallel
        compute_snow_rows(kDay, kMonth, kYear, errors);
        errors.Rethrow();
    }
    void ZoneSums() { AddZoneSums(); }
    double ZoneSum(int statistic, int zone) const { return zonesums[statistic][zone].sx; }
};

using bench::Hash;

// The [snow_model] section of the benchmark's method-3 model; with ice_firn its [ice_firn]
// section (Glacier-Method 1) follows.
void WriteControlFile(const std::filesystem::path& path, const std::filesystem::path& dir, bool glacier) {
    // The statistics files share this prefix in the benchmark folder and differ by the number
    // appended, as in s1.sta and s2.sta; 9 to 11 belong to the glacier section.
    const std::string stat = (dir / "s").string();
    std::ofstream f(path);
    f << "[snow_model]\n1\n60\n3 method\n1\n0\n0\n0.1\n1\n12\n0.5\n0.2\n0\n0.5\n3\n0.4\n0.9\n"
      << "rain.grd\n0\n" << stat << "1.sta 2001\nsnow.grd\n0\n" << stat << "2.sta 2001\n"
      << "days.grd\n0\n" << stat << "3.sta 2001\nage.grd\n0\n" << stat << "4.sta 2001\n"
      << stat << "5.sta 2001\noutflow.grd\n0\n" << stat << "6.sta 2001\nmelt.grd\n0\n"
      << stat << "7.sta 2001\nsolid.grd\n0\nliquid.grd\n0\n" << stat << "8.sta 2001\n"
      << "total.grd\n0\n0\n";
    if (glacier)
        f << "[ice_firn]\n1\n4 DDFice\n3 DDFfirn\n5 DDFsnow\n1\n0.1\n0.2\n0.1\n0.2\n2 kice\n3 kfirn\n1.5 ksnow\n"
          << "0\n0\n0\nfirn.grd\n0\n" << stat << "9.sta 2001\nice.grd\n0\n" << stat << "10.sta 2001\n"
          << stat << "11.sta 2001\n";
}

struct World {
    // Members are initialised in the order of their declaration: mem has to stand before the
    // matrices it hands out, and folder before dir. The pool, tables and log stand before model,
    // so they are destroyed after it.
    memory_handling mem;
    bench::BenchFolder folder{"qk_snowbench"};
    const std::filesystem::path dir = folder.path();
    gridpool pool;
    GridGeometry g{kCols, kRows, 0, 0, 100, kNodata};
    FloatMatrix zone = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix dem = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix relcell = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix albedo = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix landusegrid = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix temperature = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix precipitation = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix wind = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix icefirn;  // with the glacier only
    std::vector<RowRange> rows = std::vector<RowRange>(kRows + 1);
    std::vector<int> codemap = std::vector<int>(kZones + 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(kZones + 1);
    std::vector<landuseinfo> landuse = std::vector<landuseinfo>(3);
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    std::ostringstream log;
    std::unique_ptr<SnowStages> model;
    // The pack before the step, put back before every timed step.
    std::vector<float> solid, liquid, age;
    int first = 0;  // pool entry of "snowstorage_solid"

    // glacier: the left half of every row is one glacier zone (zone 1) of ice and firn cells, the
    // right half zones 2 to 20 in row bands.
    explicit World(bool glacier) {
        for (int k = 1; k <= 2; ++k) {
            landuseinfo& lu = landuse[static_cast<std::size_t>(k)];
            lu.code = k;
            lu.method = 2;
            lu.samplecount = 4;
            // Entry 0 repeats the last sample one year earlier, 300 - 366 = -66, with the same
            // albedo and altitude dependence as entry 4. A date before day 100, such as day 74 of
            // the benchmark, thus still lies between two samples, -66 and 100. samplecount leaves
            // this extra entry out.
            lu.JulDays = {300 - 366, 100, 150, 250, 300};
            lu.Albedo = {0.25f, 0.2f, 0.15f + 0.05f * k, 0.18f, 0.25f};
            lu.AltDep = {0.01f, 0.01f, 0.01f, 0.005f, 0.01f};
        }
        // Entry 0 describes no land use. Its code is set to the number of land uses filled in
        // above, 2 here and 1 in GlacierZonesWorld.
        landuse[0].code = 2;
        bench::NumberZones(codemap, zones, kZones);
        zones[0].rel = 1;
        for (long i = 1; i <= kRows; ++i) {
            rows[static_cast<std::size_t>(i)] = RowRange{1, kCols};
            for (long j = 1; j <= kCols; ++j) {
                // Bands of 100 rows: rows 1 to 100 are zone 1, row 101 starts zone 2, and row 2000
                // gives 1 + 1999 / 100 = 20.
                zone[i][j] = static_cast<float>(1 + (i - 1) / (kRows / kZones));
                // Nineteen zones share 2000 rows on the right half, so 106 is the smallest band
                // height that stays within kZones: row 2000 gives 2 + 1999 / 106 = 20, while 105
                // would give 21. The last band is shorter, rows 1909 to 2000.
                if (glacier) zone[i][j] = j <= kCols / 2 ? 1.0f : static_cast<float>(2 + (i - 1) / 106);
                dem[i][j] = 400 + 1600 * Hash(i, j, 1);
                relcell[i][j] = 0.9f + 0.2f * Hash(i, j, 2);
                landusegrid[i][j] = Hash(i, j, 3) < 0.5f ? 1.0f : 2.0f;
                // The range from -4 to 4 covers snowfall, mixed precipitation and rain as well as
                // freezing and melting, so the branches of the cell step are mixed within a row.
                temperature[i][j] = -4 + 8 * Hash(i, j, 4);
                precipitation[i][j] = Hash(i, j, 5) < 0.5f ? 0.0f : 3 * Hash(i, j, 6);
                wind[i][j] = 5 * Hash(i, j, 7);
            }
        }
        bench::RegisterGrids(pool, {{"[zone_grid]", &zone}, {"[elevation_model]", &dem},
                                    {"RelCellArea", &relcell}, {"albedo", &albedo}, {"landuse1", &landusegrid},
                                    {"temperature", &temperature}, {"precipitation", &precipitation},
                                    {"wind_speed", &wind}});
        if (glacier) {
            // The grid has to be filled and entered in the pool before first is taken and the
            // model is built. The fixed entry 9 counts on the eight grids registered above, so a
            // change to that list means checking this index too.
            icefirn = mem.matrix(0, kRows, 0, kCols);
            for (long i = 1; i <= kRows; ++i)
                for (long j = 1; j <= kCols; ++j)
                    icefirn[i][j] = j > kCols / 2 ? kNodata : Hash(i, j, 11) < 0.5f ? 1.0f : 2.0f;
            pool[9].name = "ice_firn";
            pool[9].filename = "ice_firn";
            pool[9].grid = &icefirn;
        }
        // Taken after the input grids are in the pool and before the model is built, this is the
        // entry where the model's own grids begin. Own counts from here, so a grid added to the
        // pool in between would shift what it returns.
        first = pool.FirstWithoutName();
        const auto path = dir / "bench.cntrl";
        WriteControlFile(path, dir, glacier);
        SubmodelSettings s = bench::BasinSettings(path, pool, codemap, zones, rows, kZones,
                                                  g, Date{24, 31, 12, 2001}, 1000);
        s.latitude = 47;
        s.longitude = 15;
        s.meridian = 15;
        s.landuse = landuse.data();
        int status = 0;
        model = std::make_unique<SnowStages>(status, log, &reg, kStatinfoCapacity, "snow_model", s);
        if (status != 0) {
            // An empty model is the sign of a failed set-up that the benchmarks test for. The
            // saved pack stays empty in that case, so Reset must not be called.
            model.reset();
            return;
        }
        // Half of the cells under a pack of 20 to 60 mm with some water in it; the step sets
        // the seasonal factor and the night and day fractions.
        FloatMatrix& S = Own(9);
        FloatMatrix& L = Own(8);
        FloatMatrix& A = Own(5);
        for (long i = 1; i <= kRows; ++i)
            for (long j = 1; j <= kCols; ++j) {
                // A chequered pattern of blocks 7 rows high and 13 columns wide: cell (1, 1) gives
                // 0 + 0 and has a pack, (1, 13) gives 0 + 1 and is bare, (7, 13) gives 1 + 1 and
                // has a pack again. Snow and bare ground thus alternate along each row.
                const bool pack = ((i / 7 + j / 13) & 1) == 0;
                S[i][j] = pack ? 20 + 40 * Hash(i, j, 8) : 0.0f;
                L[i][j] = pack ? 2 * Hash(i, j, 9) : 0.0f;
                A[i][j] = pack ? 3 * Hash(i, j, 10) : 0.0f;
            }
        // The copies must be taken before RunTimeStep, which advances the pack by an hour. Reset
        // then brings back the state set above and not the one after the step.
        solid = bench::CopyCells(S, kRows, kCols);
        liquid = bench::CopyCells(L, kRows, kCols);
        age = bench::CopyCells(A, kRows, kCols);
        model->RunTimeStep(kHour, kDay, kMonth, kYear);
    }
    ~World() {
        if (model) model->ReleaseMemory();
    }

    // The model's grids counted back from "melt_from_snowcover" (1) to "snowstorage_solid" (9);
    // 0 and -1 are "melt_from_firn" and "melt_from_ice".
    FloatMatrix& Own(int back) { return *pool[first + 9 - back].grid; }
    // These three grids are the ones the cell step updates from their own earlier values.
    // PlainSnowStep writes its other output grids anew on each cell, so they need no restoring.
    void Reset() {
        bench::RestoreCells(Own(9), solid, kRows, kCols);
        bench::RestoreCells(Own(8), liquid, kRows, kCols);
        bench::RestoreCells(Own(5), age, kRows, kCols);
    }
};

// The world is built at the first call and kept for later cases. The benchmarks call this before
// their timing loop, so the set-up is not measured.
World& TheWorld() {
    static World w(false);
    return w;
}

World& TheGlacierWorld() {
    static World w(true);
    return w;
}

// The ordinary cell step of method 3 written out plainly, on the model's own grids; with the
// glacier the glacier cell step of Glacier-Method 1 on the glacier cells.
template <bool kGlacier>
void PlainSnowStep(World& w, float rmf) {
    // The constants down to ALBmax repeat values from WriteControlFile, and s is the number of
    // hourly steps in a day. A value changed in one place has to be changed in the other, or the
    // plain loop no longer does the model's arithmetic.
    const float s = 24;
    const float DDFice = 4, DDFfirn = 3, DDFsnow = 5;
    const float transzone = 1, T0R = 0, T0 = 0, CWH = 0.1f, CRFR = 1, C1 = 0.5f, C2 = 0.2f;
    const float ALBmin = 0.4f, ALBmax = 0.9f;
    FloatMatrix& S = w.Own(9);
    FloatMatrix& L = w.Own(8);
    FloatMatrix& total = w.Own(7);
    FloatMatrix& days = w.Own(6);
    FloatMatrix& age = w.Own(5);
    FloatMatrix& snow = w.Own(4);
    FloatMatrix& rain = w.Own(3);
    FloatMatrix& O = w.Own(2);
    FloatMatrix& melt = w.Own(1);
    // Without the glacier these pointers are null. They are read only behind tests of kGlacier, a
    // template constant, so the ordinary version does not touch them.
    FloatMatrix* firngrid = kGlacier ? &w.Own(0) : nullptr;
    FloatMatrix* icegrid = kGlacier ? &w.Own(-1) : nullptr;
    const landuseinfo* lu = w.landuse.data();
#pragma omp parallel for schedule(runtime)
    // An iteration writes to row i alone, so the rows can be dealt out in any order without locks.
    // With schedule(runtime) the schedule comes from the OpenMP runtime setting and not from the
    // code.
    for (long i = 1; i <= kRows; ++i) {
        const float* z = w.zone[i];
        const float* T = w.temperature[i];
        const float* P = w.precipitation[i];
        const float* u = w.wind[i];
        const float* luse = w.landusegrid[i];
        const float* elev = w.dem[i];
        float* alb = w.albedo[i];
        float* Sr = S[i];
        float* Lr = L[i];
        const float* ice = kGlacier ? w.icefirn[i] : nullptr;
        float* firnmelt = kGlacier ? (*firngrid)[i] : nullptr;
        float* icemelt = kGlacier ? (*icegrid)[i] : nullptr;
        for (long j = 1; j <= kCols; ++j) {
            if (z[j] == kNodata) continue;
            const float t = T[j];
            const float p = P[j];
            O[i][j] = 0;
            melt[i][j] = 0;
            // The fraction of precipitation that falls as snow drops linearly from 1 at -1 degree
            // to 0 at 1 degree. At t = 0.5 it is (1 - 0.5) / 2 = 0.25, so 2 mm become 0.5 mm of
            // snow and 1.5 mm of rain.
            const float f = t > T0R + transzone ? 0.0f
                            : t <= T0R - transzone ? 1.0f
                                                   : (T0R + transzone - t) / (2 * transzone);
            // Precipitation joins the pack before melting and refreezing, so fresh snow can melt
            // and fresh rain can freeze within the same step.
            Sr[j] += f * p;
            Lr[j] += (1 - f) * p;
            // Codes 1 (ice) and 2 (firn) take the glacier step. The nodata value on the right half
            // fails the test and leads to the ordinary step below. kGlacier is tested first
            // because ice is null without the glacier.
            if (kGlacier && ice[j] >= 1 && ice[j] <= 2) {
                firnmelt[j] = 0;
                icemelt[j] = 0;
                // Snow shields the glacier: while some solid snow is left, it alone melts, by its
                // own degree-day factor. Ice or firn melts in the other branch, once Sr is 0.
                if (t > T0 && Sr[j] > 0) {
                    float m = std::trunc(std::max((t - T0) * DDFsnow / s, 0.0f));
                    if (m > Sr[j]) m = std::trunc(Sr[j]);
                    Lr[j] += m;
                    Sr[j] -= m;
                    const float H = std::trunc(Sr[j] * CWH);
                    if (Lr[j] > H) {
                        O[i][j] = Lr[j] - H;
                        if (m > 0) melt[i][j] = Lr[j] - H;
                        Lr[j] = H;
                    }
                    // On firn the water leaving the snow is booked as firn melt and taken out of
                    // the outflow and melt grids, so that it is not counted twice. On ice it stays
                    // in those two grids.
                    if (ice[j] == 2) {
                        firnmelt[j] = O[i][j];
                        O[i][j] = 0;
                        melt[i][j] = 0;
                    }
                } else if (t > T0) {
                    if (ice[j] == 1) icemelt[j] = std::trunc(std::max((t - T0) * DDFice / s, 0.0f));
                    if (ice[j] == 2) firnmelt[j] = std::trunc(std::max((t - T0) * DDFfirn / s, 0.0f));
                }
                snow[i][j] = f * p;
                rain[i][j] = (1 - f) * p;
                const float stored = Sr[j] + Lr[j];
                days[i][j] = stored > 5 ? 1 / s : 0.0f;
                // Precipitation above 1 mm at up to 1 degree renews the surface of a pack of more
                // than 5 mm and sets its age to 0. In other cases the age grows by 1 / 24 day per
                // step, on bare cells too.
                if (t <= T0R + transzone && p > 1 && stored > 5)
                    age[i][j] = 0;
                else
                    age[i][j] += 1 / s;
                // The snow albedo falls with age from ALBmax towards ALBmin: after 10 days at t >
                // 0 it is 0.4 + 0.5 * exp(-0.5), about 0.70. With 5 mm or less the land use
                // decides; its grid value serves directly as the table index, which works because
                // entry k holds code k.
                if (stored > 5)
                    alb[j] = static_cast<float>(ALBmin +
                                                (ALBmax - ALBmin) * std::exp(-(t > 0 ? 0.05 : 0.12) * age[i][j]));
                else
                    alb[j] = lu[static_cast<int>(luse[j])].AlbedoAtDate(kDay, kMonth, kYear, 1, static_cast<int>(i),
                                                                         static_cast<int>(j), elev[j]);
                total[i][j] = stored;
                // The glacier cell is finished here; going on would send it through the ordinary
                // melt as well.
                continue;
            }
            float M = 0;
            if (t > T0) {
                if (Sr[j] > 0) {
                    // Above 2.4 / 24 = 0.1 mm in the hour, melt is the sum of a temperature term,
                    // a wind-dependent heat term, a vapour term and the heat brought by the rain.
                    // In drier hours a degree-day formula with the seasonal factor rmf takes its
                    // place.
                    if (static_cast<double>(p) > 2.4 / s) {
                        const float e = static_cast<float>(6.1078 * std::exp(21.874 * t / (t + 265.5)));
                        M = static_cast<float>(1.2 * t / s) + (C1 + C2 * u[j]) * t / s +
                            static_cast<float>((C1 + C2 * u[j]) * (e - 6.11) / (0.662 * s)) +
                            static_cast<float>(0.0125 * p * t);
                    } else {
                        M = (t - T0) * rmf / s;
                    }
                    // Just above 0 degrees e is close to 6.1078, slightly less than the 6.11
                    // subtracted from it, so the vapour term is negative and can pull the sum
                    // below 0. Negative melt would turn liquid water into snow further down.
                    M = std::max(M, 0.0f);
                }
            } else {
                // At or below T0 liquid water refreezes, by no more than there is: with Lr = 0.5
                // and R = 0.8 just 0.5 mm moves to Sr. The sum of both storages is unchanged.
                const float R = std::fabs(CRFR * rmf * (t - T0) / s);
                if (Lr[j] >= R) {
                    Lr[j] -= R;
                    Sr[j] += R;
                } else {
                    Sr[j] += Lr[j];
                    Lr[j] = 0;
                }
            }
            // Melt moves in whole millimetres, and the limit is truncated too: with Sr = 0.6 and M
            // = 1.7, m goes from 1 to 0. Sr therefore cannot become negative, and a remainder
            // below 1 mm stays solid.
            float m = std::trunc(M);
            if (m > Sr[j]) m = std::trunc(Sr[j]);
            Lr[j] += m;
            Sr[j] -= m;
            // The pack holds liquid water up to a tenth of its solid part, in whole millimetres.
            // With Sr = 35.6 and Lr = 4.2, H is 3 and 1.2 mm flows out. On a cell without snow H
            // is 0 and the rain runs off at once.
            const float H = std::trunc(Sr[j] * CWH);
            if (Lr[j] > H) {
                O[i][j] = Lr[j] - H;
                // The outflow counts as melt only when snow melted in this step; otherwise it is
                // rain or water stored earlier.
                if (m > 0) melt[i][j] = Lr[j] - H;
                Lr[j] = H;
            }
            snow[i][j] = f * p;
            rain[i][j] = (1 - f) * p;
            const float stored = Sr[j] + Lr[j];
            days[i][j] = stored > 5 ? 1 / s : 0.0f;
            if (t <= T0R + transzone && p > 1 && stored > 5)
                age[i][j] = 0;
            else
                age[i][j] += 1 / s;
            if (stored > 5)
                alb[j] = static_cast<float>(ALBmin + (ALBmax - ALBmin) * std::exp(-(t > 0 ? 0.05 : 0.12) * age[i][j]));
            else
                alb[j] = lu[static_cast<int>(luse[j])].AlbedoAtDate(kDay, kMonth, kYear, 1, static_cast<int>(i),
                                                                     static_cast<int>(j), elev[j]);
            total[i][j] = stored;
        }
    }
}

// Times body(w) on the case's threads, the pack put back untimed before every step.
template <class Body>
void MeasureStep(benchmark::State& state, World& w, const std::string& unbuilt, Body body) {
    if (!bench::Built(state, w.model != nullptr, unbuilt)) return;
    bench::ThreadCount t(bench::ThreadsOf(state));
    for (auto _ : state) {
        // Without the reset each iteration would start from the result of the one before. Snow and
        // age would build up, and later iterations would take other branches than the first.
        state.PauseTiming();
        w.Reset();
        state.ResumeTiming();
        body(w);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

void BM_SnowRowLoop(benchmark::State& state) {
    World& w = TheWorld();
    // RowLoop runs just the row stage and leaves out the rest of RunTimeStep. It needs the
    // seasonal factor and day fractions left by the step at the end of World's constructor.
    MeasureStep(state, w, "the snow model could not be built: " + w.log.str(), [](World& x) { x.model->RowLoop(); });
}

void BM_PlainSnowLoop(benchmark::State& state) {
    World& w = TheWorld();
    // The model is tested here because the factor is fetched before MeasureStep checks the set-up.
    // The substitute 0 is never used, since MeasureStep returns before its loop when the model is
    // empty.
    const float rmf = w.model ? w.model->SeasonalRadiationMeltFactor(kDay, kMonth) : 0.0f;
    MeasureStep(state, w, "the snow model could not be built", [rmf](World& x) { PlainSnowStep<false>(x, rmf); });
}

void BM_SnowZoneSums(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the snow model could not be built")) return;
    for (auto _ : state) {
        w.model->ZoneSums();
        benchmark::DoNotOptimize(w.model->ZoneSum(0, 1));
    }
}

void BM_PlainSnowZoneSums(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the snow model could not be built")) return;
    // The order matters: position 2 must remain the solid storage, because the inner loop adds the
    // liquid storage to the value at k == 2.
    const FloatMatrix* grids[] = {&w.Own(2), &w.Own(1), &w.Own(9), &w.Own(6), &w.Own(5), &w.Own(4), &w.Own(3),
                                  &w.albedo};
    const FloatMatrix& liquid = w.Own(8);
    // One flat array with a block of 21 entries for each of the eight values: value 2 of zone 5 is
    // at 2 * 21 + 5 = 47. The sums run on from one iteration to the next, which does not change
    // the work being timed.
    std::vector<double> sums(8 * (kZones + 1));
    for (auto _ : state) {
        for (long i = 1; i <= kRows; ++i) {
            const float* z = w.zone[i];
            const float* wt = w.relcell[i];
            const float* v[8];
            for (int k = 0; k < 8; ++k) v[k] = (*grids[k])[i];
            const float* l = liquid[i];
            for (long j = 1; j <= kCols; ++j) {
                // The zone code is used as an index without a test for nodata. This holds because
                // World gives each cell a code from 1 to kZones.
                const int zi = w.codemap[static_cast<std::size_t>(z[j])];
                const double weight = wt[j];
                for (int k = 0; k < 8; ++k) {
                    const float value = k == 2 ? v[k][j] + l[j] : v[k][j];
                    sums[static_cast<std::size_t>(k * (kZones + 1) + zi)] += weight * value;
                }
            }
        }
        benchmark::DoNotOptimize(sums.data());
    }
}

void BM_SnowGlacierRowLoop(benchmark::State& state) {
    World& w = TheGlacierWorld();
    MeasureStep(state, w, "the glacier model could not be built: " + w.log.str(), [](World& x) { x.model->RowLoop(); });
}

void BM_PlainSnowGlacierLoop(benchmark::State& state) {
    World& w = TheGlacierWorld();
    const float rmf = w.model ? w.model->SeasonalRadiationMeltFactor(kDay, kMonth) : 0.0f;
    MeasureStep(state, w, "the glacier model could not be built", [rmf](World& x) { PlainSnowStep<true>(x, rmf); });
}

// 8000 glacier zones of ten ice cells each on 200 x 400 cells, their runoff going to Qg.
constexpr int kGlacierZones = 8000;

struct GlacierZonesWorld {
    memory_handling mem;
    bench::BenchFolder folder{"qk_snowbench"};
    const std::filesystem::path dir = folder.path();
    gridpool pool;
    static constexpr int kR = 200, kC = 400;
    FloatMatrix zone = mem.matrix(0, kR, 0, kC);
    FloatMatrix dem = mem.matrix(0, kR, 0, kC);
    FloatMatrix albedo = mem.matrix(0, kR, 0, kC);
    FloatMatrix landusegrid = mem.matrix(0, kR, 0, kC);
    FloatMatrix temperature = mem.matrix(0, kR, 0, kC);
    FloatMatrix precipitation = mem.matrix(0, kR, 0, kC);
    FloatMatrix wind = mem.matrix(0, kR, 0, kC);
    FloatMatrix icefirn = mem.matrix(0, kR, 0, kC);
    std::vector<RowRange> rows = std::vector<RowRange>(kR + 1);
    std::vector<int> codemap = std::vector<int>(kGlacierZones + 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(kGlacierZones + 1);
    std::vector<landuseinfo> landuse = std::vector<landuseinfo>(2);
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    // A single row without tracer rows, with one element per zone and the unused element 0. The
    // model receives its address, so it has to stay in place as long as the model is in use.
    Qg qg = Qg(1, std::vector<float>(kGlacierZones + 1, 0.0f));
    std::ostringstream log;
    std::unique_ptr<SnowStages> model;

    GlacierZonesWorld() {
        landuse[1].code = 1;
        landuse[1].method = 2;
        landuse[1].samplecount = 2;
        // The samples enclose the whole year and carry the same albedo, so the result does not
        // depend on the date.
        landuse[1].JulDays = {0, 1, 366};
        landuse[1].Albedo = {0.2f, 0.2f, 0.2f};
        landuse[1].AltDep = {0, 0, 0};
        landuse[0].code = 1;
        zones[0].rel = 1;
        bench::NumberZones(codemap, zones, kGlacierZones);
        for (long i = 1; i <= kR; ++i) {
            rows[static_cast<std::size_t>(i)] = RowRange{1, kC};
            for (long j = 1; j <= kC; ++j) {
                // Ten neighbouring cells of a row form a zone: columns 1 to 10 of row 1 are zone
                // 1, row 2 starts with zone 41, and the last cell gives 1 + 79999 / 10 = 8000.
                // kGlacierZones must equal kR * kC / 10.
                zone[i][j] = static_cast<float>(1 + ((i - 1) * kC + (j - 1)) / 10);
                dem[i][j] = 2500;
                landusegrid[i][j] = 1;
                // From 1 to 9 degrees, above the melting threshold of 0 in the control file.
                temperature[i][j] = 1 + 8 * Hash(i, j, 4);
                icefirn[i][j] = 1;
            }
        }
        bench::RegisterGrids(pool, {{"[zone_grid]", &zone}, {"[elevation_model]", &dem}, {"albedo", &albedo},
                                    {"landuse1", &landusegrid}, {"temperature", &temperature},
                                    {"precipitation", &precipitation}, {"wind_speed", &wind},
                                    {"ice_firn", &icefirn}});
        const auto path = dir / "zones.cntrl";
        WriteControlFile(path, dir, true);
        SubmodelSettings s = bench::BasinSettings(path, pool, codemap, zones, rows, kGlacierZones,
                                                  GridGeometry{kC, kR, 0, 0, 100, kNodata}, Date{24, 31, 12, 2001}, 1000);
        s.landuse = landuse.data();
        int status = 0;
        model = std::make_unique<SnowStages>(status, log, &reg, kStatinfoCapacity, "snow_model", s);
        if (status != 0) {
            model.reset();
            return;
        }
        // The runoff array is handed over before the first step, so that the glacier runoff of
        // that step already has its target.
        model->SetTotalRunoffArrays(&qg, codemap.data(), kGlacierZones);
        model->RunTimeStep(kHour, kDay, kMonth, kYear);  // the zone sums of one step
    }
    ~GlacierZonesWorld() {
        if (model) model->ReleaseMemory();
    }
};

GlacierZonesWorld& TheGlacierZones() {
    static GlacierZonesWorld w;
    return w;
}

void BM_SnowGlacierRunoff(benchmark::State& state) {
    GlacierZonesWorld& w = TheGlacierZones();
    if (!bench::Built(state, w.model != nullptr, "the glacier model could not be built: " + w.log.str())) return;
    for (auto _ : state) {
        // The iterations reuse the zone sums of the one step run in the constructor; no cell is
        // computed here.
        w.model->Runoff();
        benchmark::DoNotOptimize(w.qg[0].data());
        benchmark::ClobberMemory();
    }
}

void BM_PlainSnowGlacierRunoff(benchmark::State& state) {
    const std::size_t n = kGlacierZones + 1;
    std::vector<float> ice(n, 0.0f), firn(n, 0.0f), snow(n, 0.0f), out(n, 0.0f);
    std::vector<float> icemean(n), firnmean(n), snowmean(n);
    for (std::size_t z = 0; z < n; ++z) {
        icemean[z] = 3 * Hash(static_cast<long>(z), 1, 1);
        firnmean[z] = 2 * Hash(static_cast<long>(z), 2, 1);
        snowmean[z] = Hash(static_cast<long>(z), 3, 1);
    }
    // The divisors 2, 3 and 1.5 are the kice, kfirn and ksnow values of WriteControlFile. The
    // share of the storage kept per step is about 0.61 for ice, 0.72 for firn and 0.51 for snow.
    const double ei = std::exp(-1.0 / 2), ef = std::exp(-1.0 / 3), es = std::exp(-1.0 / 1.5);
    for (auto _ : state) {
        for (std::size_t z = 1; z < n; ++z) {
            // Each storage moves towards its constant input as a weighted mean. Ice starting at 0
            // with an input of 2 reaches 0.79 after one step and 1.26 after two, and does not pass
            // 2.
            ice[z] = static_cast<float>(ei * ice[z] + (1 - ei) * icemean[z]);
            firn[z] = static_cast<float>(ef * firn[z] + (1 - ef) * firnmean[z]);
            snow[z] = static_cast<float>(es * snow[z] + (1 - es) * snowmean[z]);
            out[z] = ice[z] + firn[z] + snow[z];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

// The argument is the number of threads. Real time is reported because the processor time of the
// calling thread would not show how long a parallel step takes.
BENCHMARK(BM_SnowRowLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSnowLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowZoneSums)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSnowZoneSums)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowGlacierRowLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSnowGlacierLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowGlacierRunoff)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainSnowGlacierRunoff)->Unit(benchmark::kMicrosecond)->UseRealTime();
