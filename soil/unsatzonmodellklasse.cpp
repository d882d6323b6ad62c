/*
 * Sets up the layered soil model from its control-file section, keeps its grids and statistics,
 * and releases them at the end. The constructor ranks the zones of the soil grid first, because
 * the parameter block, the statistics and the weights are indexed by zone rank; it then reads the
 * settings, looks up the input grids and builds the soil columns. Grids are allocated and
 * registered with the grid pool first and filled row by row afterwards, so a grid created during
 * set-up gets its value in FillColumns. The start state is either read from files or computed as a
 * profile above a groundwater level. Errors are thrown as integer codes after a message in the
 * log. ReleaseMemory writes the end state before it frees the arrays that state comes from.
 */
#include "soil/unsatzonmodellklasse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string_view>

#include "framework/EndStateMarks.h"
#include "framework/PendingOutputs.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"
#include "framework/ZoneIndex.h"
#include "settings/GlacierCells.h"
#include "settings/irrigationinfo.h"
#include "settings/multilayerinfo.h"
#include "settings/soilinfo.h"

namespace {

// Upper limit of a rounded zone code and so of the direct lookup table, which gets one slot more
// to hold code 0 as well.
constexpr int kMaxCode = 32767;
// Limit while the grid is scanned: 16000 different zones pass, the next one ends the ranking with
// code 4. The tighter limit below is tested later, in ComputeZoneWeights, so 9000 zones survive
// the ranking and fail there.
constexpr int kMaxRankedZones = 16000;
constexpr int kMaxZones = 8000;
// A relative cell area at or below this value counts as not given, and CellWeight uses 1 in its
// place.
constexpr double kWeightThreshold = -9999.0;

const char* const kHelpText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!\n";

const char* const kNoFlowTimes =
    "\n------------------------------------------------------------------------\n\nACHTUNG! Es wurde kein "
    "Fliesszeitengrid fuer den Landoberflaechenabfluss\neinglesen. Es wird nun angenommen, dass aller "
    "Landoberflaechenabfluss\nsofort am Pegel wirksam wird (abgesehen von der Wirkung des Einzel-\nlinearspeichers. "
    "Fliesszeitengrid kann mit Gelvran erzeugt werden, wobei\ndie Fliesszeiten jeweils in Sekunden angegeben werden "
    "und hier in \nIntervalle umgerechnet werden\n\n"
    "------------------------------------------------------------------------\n\n";

const char* const kRule = "-----------------------------------------------------------------------\n";
const char* const kLogOpenError = "error opening log-file modell.log\n";

// Labels of the statistics series in reading order, with the title and precision of each.
struct SeriesText {
    // Prompt handed to ReadValue or ReadTwoValues; title and decimals go to the zonal statistic of
    // the series.
    const char* label;
    const char* title;
    int decimals;
};
// The series key is the index into this table, so its rows must stay in the order of the SeriesKey
// values. The last row belongs to the sub-steps series, which is read apart from the others and
// for method 3 alone.
const SeriesText kSeriesText[] = {
    {"name of the QDRAINstatfiles in ", "drainage discharge [mm per zone] (QDRAIN)", 5},
    {"name of the GWSTANDstatfiles in ", "groundwater level [m below surface] (GWSTAND)", 4},
    {"name of the GWNstatfiles in ", "groundwater recharge per zone [mm] (GWN)", 5},
    {"name of the SB_1_statfiles in ", "rel. soil moisture 0..root depth per zone ", 5},
    {"name of the SB_2_statfiles in ", "abs. soil moisture 0..profile depth per zone ", 5},
    {"name of the ROOTstatfiles in ", "root depth [mm per zone] ", 5},
    {"name of the INFEXstatfiles in ", "Infiltration excess [mm per zone]  ", 5},
    {"name of the PONDstatfiles in ", "ponding water storage content [mm per zone]  ", 5},
    {"name of the QDstatfiles in ", "direct discharge [mm per Zone] (QD)", 6},
    {"name of the QIstatfiles in ", "Interflow [mm per zone]", 6},
    {"name of the QBstatfiles in ", "base flow [mm per Zone]", 6},
    {"name of the Qgstatfiles in ", "total runoff [mm per zone] (sum of QB, QI und QD)", 6},
    {"name of the GWINstatfiles in ", "", 6},
    {"name of the GWEXstatfiles in ", "", 6},
    {"name of the MACROstatfiles in ", "macropore_infiltration_per_zone_[mm] ", 6},
    {"name of the INFILTstatfiles in ", "total_infiltration_per_zone_[mm] ", 6},
    {"name of the SUBSTEPSstatfiles in ", "Number_of_Substeps_per_Time_Step[-] ", 6},
};

// Labels of the output grids in reading order: file name and write code.
const char* const kGridLabels[][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the Saettigungs-Merker-Grids in ", "Writegrid Satt-Merker in "},
    {"name of the Infiltrations-Ueberschuss-Grids in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
};

// The parameter lines of the subbasin block in reading order.
const char* const kSubbasinParameterNames[] = {"kelsqd",   "kelsqi",        "channel network density",
                                               "kelsqlat", "QB-Red.Faktor", "SnowRunoff_fraction"};

const char* const kPointLabels[] = {"Name der Qbottom-Dateiin ",     "Name der Theta-Datei in ",
                                    "Name der hhyd-Datei in ",       "Name der Otherdata-Datei in ",
                                    "Name der etr-detail-Datei in ", "Name der interflow-Datei in "};

}  // namespace

// The work runs inside Construct, and its result becomes the status the caller sees. With flow
// control 0 the set-up ends after the section head: no grids, zones or statistics exist then,
// which is why the accessors, FlushBuffers and ReleaseMemory test flowcontrol before they touch
// them.
unsatzonmodellklasse::unsatzonmodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                           int capacity, const std::string& name, const SubmodelSettings& settings,
                                           irrigationinfo* irrigation)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        fpeflag.store(0);
        if (flowcontrol == 0) return;
        SetUp(irrigation);
    });
}

unsatzonmodellklasse::~unsatzonmodellklasse() = default;

// Needs zonecodemap and maxzonecode, so it can be used from the end of RankSoilModelZones until
// ReleaseMemory clears the map.
int unsatzonmodellklasse::ZoneOf(float value) const { return ZoneIndex(zonecodemap, maxzonecode, value); }

// ---------------------------------------------------------------- set-up

void unsatzonmodellklasse::SetUp(irrigationinfo* irrigation) {
    log << "file unsatzon, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    // Entry 0 of the multilayer table carries the number of entries in its code. Without a table,
    // or with an empty one, the model works with one vegetation layer; otherwise the first entry
    // decides. The vectors below get one element more because vegetation layers count from 1 and
    // the transpiration grids also use index 0.
    nveg = multilayer != nullptr && multilayer[0].code >= 1 ? multilayer[1].layercount : 1;
    landusek.assign(static_cast<std::size_t>(nveg) + 1, nullptr);
    rootdepth.assign(static_cast<std::size_t>(nveg) + 1, nullptr);
    vegcover.assign(static_cast<std::size_t>(nveg) + 1, nullptr);
    pottranspiration.assign(static_cast<std::size_t>(nveg) + 1, nullptr);
    realtranspiration.assign(static_cast<std::size_t>(nveg) + 1, nullptr);
    irrigationtable = irrigation;
    // Converts between mm per step and m/s: dt is in minutes, so 60 seconds times 1000 mm per m
    // give 60000. A step of 60 minutes gives 3600000, and 3.6 mm per step divided by it is
    // 0.000001 m/s.
    dtfactor = static_cast<double>(dt) * 60000;
    riverflow = nullptr;

    // The zones come before the settings because ReadSubbasinParameters checks the codes it reads
    // against codemap and sizes its vectors by nzones.
    RankSoilModelZones();
    ComputeZoneWeights();

    ReadSectionValues();
    CheckControlCell();
    if (method != 2 && method != 3) {
        log << "in modul " << objectname << ":\n"
            << "invalid method (" << method << ")\n"
            << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences "
               "with dynamically calculated timestep\n\n";
        throw 91;
    }
    // The subbasin block is read apart from ReadSectionValues, so a bad control cell or method is
    // reported before the long parameter lines are parsed.
    ReadSectionPart(SectionPart::kSubbasins);
    // Values 1 and 3 read the whole start state from files, 2 reads the groundwater distance and
    // computes the profile from it, and other values compute the profile from ini_gw_level.
    ReadValue(controlfile, "%d", readgrid, "read control parameter for storage grids for ", linebuffer);
    ReadValue(controlfile, "%s", storagefile, "name of the storage content file ", linebuffer);
    if (method == 3) {
        ReadValue(controlfile, "%lf", dParameterMinStep, "minimum dynamic time step in secounds ", linebuffer);
        // The sub-steps are halved down to it: 0 or less would let them shrink without end.
        if (!(dParameterMinStep > 0))
            ControlFileRangeError("minimum dynamic time step in secounds ", dParameterMinStep, "above 0");
        // These lines stand in the section for method 3 alone. They follow the storage file name,
        // so ReadStorageNames, which stops at that name, needs no knowledge of the method.
        ReadTwoValues(controlfile, "%s%d", series[kSUBSTEPS].file, series[kSUBSTEPS].code, kSeriesText[kSUBSTEPS].label,
                      linebuffer);
        ReadValue(controlfile, "%s", outputs[SUBSTEPSGRID].file, "name of SUBSTEPS-Grids for ", linebuffer);
        ReadValue(controlfile, "%d", outputs[SUBSTEPSGRID].code, "Writegrid SUBSTEPS-Grid in   ", linebuffer);
    }
    // The computed start profile needs a groundwater level above 0.
    const bool computed = readgrid != 1 && readgrid != 2 && readgrid != 3;
    // ComputeStartState divides by this level. The negated comparison also turns away a NaN.
    if (computed && !(ini_gw_level > 0)) ControlFileError(" ini_gw_level  ", objectname);
    if (!controlfile.Close()) {
        log << "control file \"" << controlfilepath << "\" cannot be closed\n";
        throw 11;
    }

    // The order of these calls matters: the columns need the soil types, slopes, root depths and
    // drain depths looked up here, and the statistics copy the ranked zones.
    LookUpInputGrids();
    CreateStatistics();
    BuildSoilColumns();
    PrepareColumnTables();

    if (control_row > 0) CreatePointFiles();
    BuildMethodTags();
    // Sums the water contents that BuildSoilColumns has just filled, so it cannot move ahead of
    // that call.
    WriteWaterContentLines("start");
    FlagGlacierZones();
}

// Builds the zone table and the map from zone code to rank. Ranks start at 1 in ascending order of
// the zone value. A grid with the values 7, 3 and 12 gives rank 1 to 3, rank 2 to 7 and rank 3 to
// 12; codemap then has 13 entries, codemap[7] is 2, and codes that do not occur keep 0.
void unsatzonmodellklasse::RankSoilModelZones() {
    zonetable = nullptr;
    zonecodemap = nullptr;
    nzones = 0;
    maxzonecode = 0;
    const int k = FindGridOrFail("zonegrid_soilmodel");
    soilzonegrid = (*pool)[k].grid;
    soilzonefile = (*pool)[k].filename;
    zonegrid = soilzonegrid;
    log << "ranking zones from " << soilzonefile << " for " << objectname << "\n";

    std::vector<zoneinfo> ranked;
    std::vector<int> map;
    // The table and the map are built in local vectors and copied to the members once the scan has
    // succeeded. A failed allocation here ends in Fatal.
    try {
        ranked.reserve(64);
        map.assign(kMaxCode + 1, 0);
    } catch (...) {
        Fatal(1);
    }
    // Placeholder for index 0. It keeps real ranks at 1 and above, so 0 in the map can mean that a
    // code has not been seen; ComputeZoneWeights later stores the total area in this entry.
    ranked.push_back(zoneinfo{0, 0, 1, 1, 0});
    int largest = 0;
    const float nodata = geometry.nodata;
    const FloatMatrix& grid = *soilzonegrid;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* row = grid[i];
        for (long j = FirstColumn(i); j <= LastColumn(i); ++j) {
            const float v = row[j];
            if (v == nodata) continue;
            // Zone values are rounded to the nearest integer, halves upwards: 2.6 gives code 3.
            // Two values with the same rounded code form one zone.
            const double code = std::floor(static_cast<double>(v) + 0.5);
            // Tested on the double before the cast, since casting an out-of-range value to int is
            // undefined. Written as a negation so that a NaN fails too.
            if (!(code >= 0 && code <= kMaxCode)) {
                log << "wrong zone index in " << soilzonefile << "!\n Zones have to range from 0 to " << kMaxCode
                    << "!\n";
                AppendLogLineOrWarn(StringPrintf(
                    "%s: %s: wrong zone index in %s!\n Zones have to range from 0 to "
                    "%ld!!\n",
                    controlfilepath.c_str(), objectname.c_str(), soilzonefile.c_str(), static_cast<long>(kMaxCode)));
                throw 3;
            }
            const int c = static_cast<int>(code);
            // The zone is already known. The first value met for a code is the one its table entry
            // keeps.
            if (map[static_cast<std::size_t>(c)] != 0) continue;
            // The size includes the placeholder, so at this point it equals the rank the new zone
            // would get.
            if (static_cast<int>(ranked.size()) > kMaxRankedZones) {
                log << "too much zones in " << soilzonefile << ", (max. " << kMaxRankedZones << "!)\n";
                AppendLogLineOrWarn(StringPrintf("%s: %s: Zu viele Zonen in %s, es duerfen maximal %d sein!\n",
                                                 controlfilepath.c_str(), objectname.c_str(), soilzonefile.c_str(),
                                                 kMaxRankedZones));
                throw 4;
            }
            // Provisional rank in the order of the scan. Here it serves as a mark that the code is
            // known; the final ranks are written after the sort.
            map[static_cast<std::size_t>(c)] = static_cast<int>(ranked.size());
            ranked.push_back(zoneinfo{0, 0, static_cast<double>(v), 0, 0});
            largest = std::max(largest, c);
        }
    }
    // Ascending zone values; the codes are distinct, so any sort gives the same order.
    const int count = static_cast<int>(ranked.size()) - 1;
    std::stable_sort(ranked.begin() + 1, ranked.end(),
                     [](const zoneinfo& a, const zoneinfo& b) { return a.zonenwert < b.zonenwert; });
    // The sort has moved the entries, so the map is written again with the final ranks. The
    // rounding must be the same as in the scan, or a zone would be entered under a code its cells
    // do not have.
    for (int z = 1; z <= count; ++z)
        map[static_cast<std::size_t>(std::floor(ranked[static_cast<std::size_t>(z)].zonenwert + 0.5))] = z;

    zones.assign(ranked.begin(), ranked.end());
    // Cut to the largest code found. Users therefore have to check a code against maxzonecode
    // before they index the map, as ReadSubbasinParameters does.
    codemap.assign(map.begin(), map.begin() + largest + 1);
    nzones = count;
    maxzonecode = largest;
    // Raw pointers into the two vectors. They become invalid if a vector is reallocated, so zones
    // and codemap must keep their size until ReleaseMemory resets the pointers.
    zonetable = zones.data();
    zonecodemap = codemap.data();
}

// Share of a full cell that this cell counts for. It is 1 when there is no grid of relative areas
// or when the grid holds a value at or below the threshold.
float unsatzonmodellklasse::CellWeight(long row, long col) const {
    if (relcellarea == nullptr) return 1.0f;
    const float w = (*relcellarea)[row][col];
    return w > kWeightThreshold ? w : 1.0f;
}

// Start of the cells in use in a row. Together with LastColumn it clamps the row range to the
// columns 1 to ncols; without row ranges the two span the full row.
long unsatzonmodellklasse::FirstColumn(long row) const {
    return rowrange != nullptr ? std::max(1L, static_cast<long>(rowrange[row].first)) : 1;
}

long unsatzonmodellklasse::LastColumn(long row) const {
    return rowrange != nullptr ? std::min(static_cast<long>(geometry.ncols), static_cast<long>(rowrange[row].last))
                               : geometry.ncols;
}

// Turns the cells of a zone into its weight: sx counts cells, n and RelCellSum add up relative
// areas, and rel becomes the share of the total. A zone with the weights 1, 1 and 0.5 beside
// another with 2.5 gives a sum of 5 and a share of 0.5 for both. Needs the map of
// RankSoilModelZones.
void unsatzonmodellklasse::ComputeZoneWeights() {
    const float nodata = geometry.nodata;
    const FloatMatrix& grid = *soilzonegrid;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* row = grid[i];
        for (long j = 1; j <= geometry.ncols; ++j) {
            if (row[j] == nodata) continue;
            zoneinfo& z = zones[static_cast<std::size_t>(ZoneOf(row[j]))];
            const float w = CellWeight(i, j);
            z.sx += 1;
            z.n += w;
            z.RelCellSum += w;
        }
    }
    float sum = 0;
    for (int z = 1; z <= nzones; ++z) sum += static_cast<float>(zones[static_cast<std::size_t>(z)].n);
    // Stops before the division by the sum below. The sum can be 0 with zones present when the
    // relative areas themselves add up to 0.
    if (nzones < 1 || sum == 0) {
        log << "all cells in " << soilzonefile << " are NODATA!\n";
        throw 7;
    }
    for (int z = 1; z <= nzones; ++z) {
        zoneinfo& r = zones[static_cast<std::size_t>(z)];
        r.rel = r.n / sum;
    }
    const float cellsize = geometry.cellsize;
    // Entry 0 takes the whole model area in square kilometres for a cell size in metres: 2500 full
    // cells of 100 m give 100 * 250000 / 1000000 = 25.
    zones[0].rel = cellsize * (sum * cellsize) / 1000000.0f;
    if (nzones > kMaxZones) {
        log << "too much subbasins (" << nzones << ") in " << objectname << " (max. " << kMaxZones << "). Ende!\n";
        throw 4;
    }
}

// Number of control-file lines a part takes up. ReadStorageNames skips by these counts, while
// ReadSectionPart does the reading, so a line added to a part there has to be counted here. A
// series puts file and code on one line, a grid uses two lines, and the subbasin block has its
// code line plus six parameter lines, 7 in total.
int unsatzonmodellklasse::LinesOf(SectionPart part) {
    switch (part) {
        case SectionPart::kSeries:
            return kINFILT - kQDRAIN + 1;
        case SectionPart::kGrids:
            return 2 * (MACROGRID - SB05 + 1);
        case SectionPart::kPointFiles:
            return kPointFiles;
        case SectionPart::kSubbasins:
            return 1 + static_cast<int>(std::size(kSubbasinParameterNames));
        case SectionPart::kEnd:
            return 0;
        default:
            return 1;
    }
}

// The order of the SectionPart values is the order of the lines in the section. The loop stops
// ahead of the subbasin block, which SetUp reads after its own checks.
void unsatzonmodellklasse::ReadSectionValues() {
    for (int p = 0; p < static_cast<int>(SectionPart::kSubbasins); ++p) ReadSectionPart(static_cast<SectionPart>(p));
}

// Reads one part from the current position of the control file. The parts have no keywords to
// search for, so calling them out of order would put values into the wrong settings.
void unsatzonmodellklasse::ReadSectionPart(SectionPart part) {
    switch (part) {
        case SectionPart::kMethod:
            ReadValue(controlfile, "%d", method, " methode of ", linebuffer);
            break;
        case SectionPart::kSurfaceWater:
            ReadValue(controlfile, "%d", srf, " surface water interaction parameter of ", linebuffer);
            break;
        case SectionPart::kPond:
            ReadValue(controlfile, "%d", pond, " pond parameter of ", linebuffer);
            break;
        case SectionPart::kDrainage:
            ReadValue(controlfile, "%d", drainage, " drainage parameter of ", linebuffer);
            break;
        case SectionPart::kClay:
            ReadValue(controlfile, "%d", clay, " clay parameter ", linebuffer);
            break;
        case SectionPart::kClayConductivity:
            ReadValue(controlfile, "%lf", ksat_clay, " k_sat. for clay  ", linebuffer);
            break;
        case SectionPart::kGroundwaterLevel:
            ReadValue(controlfile, "%lf", ini_gw_level, " ini_gw_level  ", linebuffer);
            break;
        // Ends at kINFILT; the sub-steps series comes later in the section and is read by SetUp.
        case SectionPart::kSeries:
            for (int s = kQDRAIN; s <= kINFILT; ++s)
                ReadTwoValues(controlfile, "%s%d", series[s].file, series[s].code, kSeriesText[s].label, linebuffer);
            break;
        case SectionPart::kGrids:
            for (int g = SB05; g <= MACROGRID; ++g) {
                ReadValue(controlfile, "%s", outputs[g].file, kGridLabels[g][0], linebuffer);
                ReadValue(controlfile, "%d", outputs[g].code, kGridLabels[g][1], linebuffer);
            }
            break;
        case SectionPart::kControlCell:
            ReadTwoValues(controlfile, "%d%d", control_row, control_col, "control_raw/column for control point in ",
                          linebuffer);
            break;
        case SectionPart::kPointFiles:
            for (int p = 0; p < kPointFiles; ++p)
                ReadValue(controlfile, "%s", pointfiles[p], kPointLabels[p], linebuffer);
            break;
        case SectionPart::kSubbasins:
            ReadSubbasinParameters();
            break;
        case SectionPart::kEnd:
            break;
    }
}

// Finds the read switch and the storage file name of a section without building the model. It
// opens the control file on its own, walks to the section name and skips by line counts. The
// result is false for a file that cannot be opened, a section that is not found, one that is
// switched off, or a file that ends too early. readgrid is set on success alone.
bool unsatzonmodellklasse::ReadStorageNames(const std::string& controlfile, const std::string& name, int& readgrid,
                                            std::string& storage) {
    ControlFile f;
    if (!f.Open(controlfile)) return false;
    std::string token;
    std::string rest;
    // The section as the set-up finds it, its flow control, then one value (or two) and the rest
    // of its line for each line before the read switch: the time step and each part's lines.
    while (token != "[" + name + "]")
        if (!f.ReadToken(token) || !f.ReadRestOfLine(rest)) return false;
    long long flowcontrol = 0;
    if (f.ScanInteger(flowcontrol) != 1 || flowcontrol == 0) return false;
    // Starts at 1 for the time-step line, which belongs to none of the parts.
    int lines = 1;
    for (int p = 0; p < static_cast<int>(SectionPart::kEnd); ++p) lines += LinesOf(static_cast<SectionPart>(p));
    // A pass finishes the current line and takes the first token of the next. The first pass thus
    // ends the flow-control line, and after the last one the position is behind the first value of
    // the last parameter line.
    for (int k = 0; k < lines; ++k)
        if (!f.ReadRestOfLine(rest) || !f.ReadToken(token)) return false;
    // Drops the remaining values of that line, so that the next scan meets the read switch and not
    // a parameter of the second subbasin.
    f.ReadRestOfLine(rest);
    long long mode = 0;
    if (f.ScanInteger(mode) != 1 || !f.ReadRestOfLine(rest) || f.ScanString(storage) != 1) return false;
    readgrid = static_cast<int>(mode);
    return true;
}

// Accepts a control cell inside the row range of its row, or row 0 for no control cell. It has to
// run before the control row is used as an index, as WriteWaterContentLines does.
void unsatzonmodellklasse::CheckControlCell() {
    if (control_row > geometry.nrows || control_row < 0) {
        log << "in modul " << objectname << ":\n"
            << "row index (" << control_row << ") for output-cell must be between " << 1 << " and " << geometry.nrows
            << " \n";
        throw 8;
    }
    // Row 0 gives the range 0 to 0, so the column must be 0 as well: row 0 with column 3 ends with
    // code 9.
    const long first = control_row == 0 ? 0 : rowrange[control_row].first;
    const long last = control_row == 0 ? 0 : rowrange[control_row].last;
    if (control_col < first || control_col > last) {
        log << "in modul " << objectname << ":\n"
            << "column index (" << control_col << ") for output-cell must be between " << 1 << " and " << geometry.ncols
            << " \n"
            << "all other cells in this row are nodata!\n";
        throw 9;
    }
}

// Common exit for faults in the subbasin block. It adds the help text about first and last codes
// to the message and ends the set-up with code 10.
void unsatzonmodellklasse::SubbasinBlockError(const std::string& what) {
    log << "\n-----------------error------------\n" << what << kHelpText;
    throw 10;
}

// Reads a line of zone codes and then one line per parameter, with one value for a listed zone.
// Zones that are not listed take the value of the zone before them. With the zones 1 to 8 and the
// codes 1, 5 and 8, zones 2 to 4 get the values of 1, and 6 and 7 those of 5. Values are handed
// out in ascending zone order, so the codes must be listed in ascending order for the columns to
// match.
void unsatzonmodellklasse::ReadSubbasinParameters() {
    const std::size_t n = static_cast<std::size_t>(nzones) + 1;
    // Marks the ranks that have a column of their own in the parameter lines.
    std::vector<char> own(n, 0);
    long long code = 0;
    long long last = 0;
    bool first = true;
    // Ends at the largest zone code, which therefore has to be in the list. Without it the scan
    // runs on into what follows until a value is unreadable or is no zone code.
    do {
        if (controlfile.ScanInteger(code) != 1)
            SubbasinBlockError("error reading code[" + std::to_string(last) + "] for " + objectname);
        // The range is tested first because codemap reaches no further than maxzonecode. A 0 in
        // the map means that no cell carries this code.
        if (code < 1 || code > maxzonecode || codemap[static_cast<std::size_t>(code)] == 0)
            SubbasinBlockError("error! there is no code " + std::to_string(code) + " (from " + controlfilepath +
                               ") for a subbasin in " + objectname);
        const int z = codemap[static_cast<std::size_t>(code)];
        // The list does not start with the smallest zone. Its first column then goes to rank 1 and
        // is passed upwards from there, through the named zone as well. With the zones 1 to 8 and
        // the codes 3 and 8, zones 1 to 7 share the first column.
        if (first && z != 1) {
            own[1] = 1;  // the smallest zone takes the first column
        } else {
            own[static_cast<std::size_t>(z)] = 1;
        }
        first = false;
        last = code;
    } while (code != maxzonecode);
    controlfile.ReadRestOfLine(linebuffer);

    // Must stay in the order of kSubbasinParameterNames, which is the order of the lines. The
    // assertion below compares the lengths and would not notice two swapped entries.
    std::vector<float>* const targets[] = {&kelsqd, &kelsqi, &flussdichte, &kelsqlat, &Q0, &SnowRunoff_fraction};
    static_assert(std::size(targets) == std::size(kSubbasinParameterNames));
    for (std::size_t k = 0; k < std::size(targets); ++k) {
        std::vector<float>& v = *targets[k];
        v.assign(n, 0.0f);
        for (std::size_t z = 1; z < n; ++z) {
            // Rank 1 is marked in both branches above, so index z - 1 is at least 1 here and the
            // unused 0 of entry 0 is not passed on.
            if (own[z] == 0) {
                v[z] = v[z - 1];
                continue;
            }
            double value = 0;
            // Tested after narrowing to float: 1e39 is finite as a double but infinite as a float.
            if (controlfile.ScanReal(value) != 1 || !std::isfinite(static_cast<float>(value)))
                SubbasinBlockError(
                    StringPrintf("error reading %s[%.0f] for %s", kSubbasinParameterNames[k], zones[z].zonenwert,
                                 objectname.c_str()));
            float f = static_cast<float>(value);
            // These two are multiplied by 60, so 15 becomes 900. Values below 0.001, negative ones
            // included, are raised to 0.06, which is 0.001 * 60, so the stored constant stays
            // above 0.
            if (&v == &kelsqd || &v == &kelsqi) {
                f = f >= 0.001f ? f * 60 : 0.06f;
            } else if (&v == &kelsqlat) {
                // Kept as a reciprocal, so 4 is stored as 0.25. A negative entry is stored as 0.
                f = f < 0 ? 0.0f : 1 / f;
            }
            v[z] = f;
        }
        // Ignores what follows the last value needed. The next parameter has to start on a line of
        // its own.
        controlfile.ReadRestOfLine(linebuffer);
    }
    zone_codes.assign(n, 0.0f);
    for (std::size_t z = 1; z < n; ++z) zone_codes[z] = static_cast<float>(zones[z].zonenwert);
    QB.assign(n, 0.0f);
}

// Fetches pointers to grids that belong to other models or to the input. They stay property of the
// pool and are not freed in ReleaseMemory. FindGridOrFail is used for grids the model needs,
// FindGrid for optional ones.
void unsatzonmodellklasse::LookUpInputGrids() {
    for (int k = 1; k <= nveg; ++k) {
        const std::size_t K = static_cast<std::size_t>(k);
        landusek[K] = (*pool)[FindGridOrFail(StringPrintf("%s%d", "landuse", k))].grid;
        rootdepth[K] = (*pool)[FindGridOrFail(StringPrintf("%s%d", "root_depth", k))].grid;
        vegcover[K] = (*pool)[FindGridOrFail(StringPrintf("%s%d", "vegetation_coverage_degree", k))].grid;
    }
    // Runs from 0, unlike the loop above: the transpiration grids have an entry 0 in addition to
    // those of the vegetation layers.
    for (int k = 0; k <= nveg; ++k) {
        const std::size_t K = static_cast<std::size_t>(k);
        pottranspiration[K] = (*pool)[FindGridOrFail(StringPrintf("%s%d", "pot_transpiration", k))].grid;
        realtranspiration[K] = (*pool)[FindGridOrFail(StringPrintf("%s%d", "real_transpiration", k))].grid;
    }
    potevaporation = (*pool)[FindGridOrFail("potential_evaporation")].grid;
    realevaporation = (*pool)[FindGridOrFail("real_evaporation")].grid;
    slopeangle = (*pool)[FindGridOrFail("slope_angle")].grid;
    const int ks = FindGridOrFail("soil_types");
    soiltypes = (*pool)[ks].grid;
    soiltypesfile = (*pool)[ks].filename;
    inputwater =
        (*pool)[FindGridOfThree(StringPrintf("%s%d", "throughfall", 0), "snowcover_outflow", "precipitation")].grid;

    const float nodata = geometry.nodata;
    if (pond == 1) {
        // The values are changed in the pool's own grid, so other users of it see mm from here on,
        // and a second pass over the same grid would multiply by 1000 again.
        maxponding = (*pool)[FindGridOrFail("max_ponding_storage")].grid;
        // m into mm on the soil model's valid cells of the row ranges.
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* z = (*soilzonegrid)[i];
            float* p = (*maxponding)[i];
            for (long j = FirstColumn(i); j <= LastColumn(i); ++j)
                if (z[j] != nodata && p[j] != nodata) p[j] *= 1000;
        }
    }
    if (drainage == 1) {
        drainagedepth = (*pool)[FindGridOrFail("drainage_depth")].grid;
        drainagedistance = (*pool)[FindGridOrFail("drainage_distance")].grid;
    }
    if (clay == 1) claydepth = (*pool)[FindGridOrFail("clay_depth")].grid;
    // Index 0 from FindGrid means that the pool has no such grid. The pointer is then null, and
    // users of snowsolid and flowtimes have to test for it.
    const int kss = FindGrid("snowstorage_solid");
    snowsolid = kss != 0 ? (*pool)[kss].grid : nullptr;
    const int kft = FindGrid("flow_times");
    flowtimes = kft != 0 ? (*pool)[kft].grid : nullptr;
    flowtimesfile = kft != 0 ? (*pool)[kft].filename : std::string();
    if (flowtimes == nullptr) log << kNoFlowTimes;
    if (irrigationtable != nullptr) irrigationcodes = (*pool)[FindGridOrFail("irrigation_codes")].grid;
}

// Creates the statistics that the settings call for and writes their headers. The order of this
// list is the order in which the series enter the statistics register, and it differs from the
// reading order. A series that is skipped keeps a null statistic, which FlushBuffers and
// ReleaseMemory test for.
void unsatzonmodellklasse::CreateStatistics() {
    static const SeriesKey order[] = {kGWSTAND, kGWN, kSB_1_, kSB_2_,  kROOT,     kINFEX,  kQD,  kQI,
                                      kQB,      kQG,  kMACRO, kINFILT, kSUBSTEPS, kQDRAIN, kPOND};
    for (SeriesKey s : order) {
        if (s == kSUBSTEPS && method != 3) continue;
        if (s == kQDRAIN && drainage != 1) continue;
        if (s == kPOND && pond != 1) continue;
        Series& e = series[s];
        // A series has its own copy of the zone table, because the statistic collects its sums in
        // it. The statistic gets a pointer to the data, so this vector must not change size while
        // the statistic exists.
        e.zones.assign(zones.begin(), zones.end());
        // The copy brings the weights along; the tallies start at 0, while the zone value and the
        // area share stay.
        for (zoneinfo& z : e.zones) z.n = z.sx = z.RelCellSum = 0;
        int st = 0;
        e.stat =
            std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols, e.zones.data(),
                                             nzones, e.code, kSeriesText[s].decimals, e.file, noutput, outputcodes);
        // The constructor of the statistic reports through st. The code is thrown on, so the
        // set-up stops before a header is written.
        if (st != 0) throw st;
        e.stat->WriteHeader(kSeriesText[s].title, objectname, statreg, statcapacity);
    }
}

// ---------------------------------------------------------------- soil columns

int unsatzonmodellklasse::NextPoolEntry() {
    // The first call searches the pool for a free entry; later calls count on from it. The entries
    // of this model are thus consecutive, which holds as long as nothing else registers a grid in
    // between. ReleaseMemory sets nextentry back to 0, so a later set-up searches anew.
    if (nextentry == 0) {
        nextentry = pool->FirstWithoutName();
        if (nextentry >= gridpool::kFull) {
            log << "no more free grids in memeory, (max. " << gridpool::kFull << ")!\n";
            throw 12;
        }
        return nextentry;
    }
    return ++nextentry;
}

// Enters a grid, with its stack if it has one, in the pool and remembers the index for
// ReleaseMemory. NL must be known before a stack is registered, because it is passed as the layer
// count.
void unsatzonmodellklasse::Register(const std::string& file, FloatMatrix& grid, FloatArray3D* stack,
                                    const std::string& name, int code) {
    const int k = NextPoolEntry();
    RegisterGrid(k, file, &grid, stack, stack != nullptr ? NL : 1, name, code);
    poolentries.push_back(k);
}

void unsatzonmodellklasse::RegisterOutput(GridKey key, FloatMatrix& grid, FloatArray3D* stack,
                                          const std::string& name) {
    Register(outputs[key].file, grid, stack, name, outputs[key].code);
}

// Allocates the grid and queues its start value; FillRow writes the value later. Until FillColumns
// has run, the contents must not be relied on. The queue holds the address of the grid, so it must
// be an object that outlives the call, such as a member.
void unsatzonmodellklasse::CreateGrid(FloatMatrix& grid, float fill) {
    grid = matrix(0, geometry.nrows, 0, geometry.ncols);
    fills.push_back(PendingFill{&grid, fill});
}

FloatArray3D unsatzonmodellklasse::CreateStack() { return Alloc3DFloat(0, geometry.nrows, 0, geometry.ncols, NL); }

// Fills the queued grids and computes the start values. A row depends on no other row, which lets
// the rows run in parallel in any schedule. The queues are emptied at the end, so a later call
// would not overwrite the state with start values again.
void unsatzonmodellklasse::FillColumns() {
#pragma omp parallel for schedule(runtime) if (Threaded())
    for (long i = 1; i <= geometry.nrows; ++i) FillRow(i);
    fills.clear();
    nodatastacks.clear();
}

// The order inside a row is fixed: queued values first, then nodata in the stacks, then the
// computed start state, then the derived grids. The start state would be wiped by the queued zeros
// if it came first, and CommonRow reads the heads and water contents the start state sets.
void unsatzonmodellklasse::FillRow(long i) {
    const float nodata = geometry.nodata;
    const float* z = (*soilzonegrid)[i];
    const long ncols = geometry.ncols;
    for (const PendingFill& f : fills) {
        float* g = (*f.grid)[i];
        const float v = f.value;
        for (long j = 1; j <= ncols; ++j) g[j] = z[j] != nodata ? v : nodata;
    }
    for (FloatArray3D* s : nodatastacks) {
        const FloatMatrix& row = (*s)[i];
        for (long j = 1; j <= ncols; ++j) {
            if (z[j] != nodata) continue;
            float* cell = row[j];
            for (int l = 1; l <= NL; ++l) cell[l] = nodata;
        }
    }
    if (computedstate) ComputeStartRow(i);
    CommonRow(i);
}

// Makes sure that the soil layers have a positive thickness and that the valid cells have a soil
// type from the table. Entry 0 of the table carries the number of types in its code.
void unsatzonmodellklasse::CheckSoilTypes() {
    const int count = soil != nullptr ? soil[0].code : 0;
    for (int t = 1; t <= count; ++t) {
        const soilinfo& s = soil[t];
        for (int l = 1; l <= s.nlayers; ++l)
            if (!(s.thickness[static_cast<std::size_t>(l)] > 0)) {
                log << "soil type " << s.code << ": the thickness of layer " << l << " must be above 0\n";
                throw 30;
            }
    }
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        const float* t = (*soiltypes)[i];
        for (long j = 1; j <= geometry.ncols; ++j) {
            // Position 0 means that the type is unknown. Later code indexes the soil table with
            // this position without a test and relies on this check.
            if (z[j] == nodata || SoilPosition(t[j], count) != 0) continue;
            log << "\n\n"
                << kRule << "soil type " << t[j] << " in grid " << soiltypesfile << " (soil_types"
                << ")\nis not present in the control file \n"
                << kRule << "\n";
            throw 32;
        }
    }
}

// Finds the layer count, checks the soil types, and then prepares the start state and the
// remaining grids. Both branches just queue their fills, so FillColumns comes last and covers them
// together.
void unsatzonmodellklasse::BuildSoilColumns() {
    const int count = soil != nullptr ? soil[0].code : 0;
    NL = 0;
    for (int t = 1; t <= count; ++t) NL = std::max(NL, soil[t].nlayers);
    // Kept in entry 0 of the table, from which ReleaseMemory takes the count again when it frees
    // the stacks.
    if (soil != nullptr) soil[0].nlayers = NL;
    CheckSoilTypes();

    if (readgrid == 1 || readgrid == 3) {
        ReadStartState();
    } else {
        // Mode 2 takes the groundwater distance from a file and derives the profile from it.
        // Otherwise the grid starts at 0, and ComputeStartRow sets the distance from the computed
        // profile.
        if (readgrid == 2) {
            ReadGrid(outputs[GWSTANDGRID].file, groundwater_distance, 1, true, true);
        } else {
            CreateGrid(groundwater_distance, 0);
        }
        RegisterOutput(GWSTANDGRID, groundwater_distance, nullptr, "groundwater_distance");
        ComputeStartState(readgrid == 2);
    }
    CreateCommonGrids();
    FillColumns();
}

// Reads the state as written by an earlier run: the three stacks, then the groundwater grids, the
// baseflow and, with ponding, the ponding storage. Nothing is computed here apart from unit and
// range corrections, and computedstate is not set, so FillRow leaves these values alone.
void unsatzonmodellklasse::ReadStartState() {
    const EndStateMarks::StateRead state;
    struct StackFile {
        GridKey key;
        FloatArray3D* stack;
        FloatMatrix* grid;
        const char* name;
    };
    const StackFile stacks[] = {{THETA, &theta, &thetagrid, "theta"},
                                {HGEO, &geodetic_heads, &hgeogrid, "geodetic_heads"},
                                {HH, &hydraulic_heads, &hhgrid, "hydraulic_heads"}};
    for (const StackFile& s : stacks) {
        const std::string& file = outputs[s.key].file;
        // The file decides how many layers the stack has. A different count than the soil table
        // gives would make later loops over NL run past the stack or leave layers out, so it is
        // refused.
        const int layers = ReadStackGrid(file, *s.stack);
        if (layers != NL) {
            log << "wrong number of levels in stack " << file << " (there are " << layers << " level, it must be " << NL
                << "\n";
            throw 13;
        }
        // The two-dimensional companion under which the stack is registered. The stack itself is
        // not queued for nodata and keeps the values of the file.
        CreateGrid(*s.grid, 0);
        RegisterOutput(s.key, *s.grid, s.stack, s.name);
    }
    ReadGrid(outputs[GWSTANDGRID].file, groundwater_distance, 1, true, true);
    RegisterOutput(GWSTANDGRID, groundwater_distance, nullptr, "groundwater_distance");
    ReadGrid(outputs[GWLEVEL].file, groundwater_level, 1, true, true);
    RegisterOutput(GWLEVEL, groundwater_level, nullptr, "groundwater_level");
    ReadGrid(outputs[GWTHETA].file, Theta_in_GWLEVEL, 1, true, true);
    RegisterOutput(GWTHETA, Theta_in_GWLEVEL, nullptr, "Theta_in_GWLEVEL");
    ReadGrid(outputs[DELTAGW].file, baseflow, 1, true, true);
    RegisterOutput(DELTAGW, baseflow, nullptr, "baseflow");
    if (pond == 1) {
        ReadGrid(outputs[PONDGRID].file, ponding_storage, 1, true, true);
        RegisterOutput(PONDGRID, ponding_storage, nullptr, "ponding_storage");
    }

    // Baseflow from mm per step into m/s; a groundwater layer outside the profile is its bottom.
    const float nodata = geometry.nodata;
    const float bottom = static_cast<float>(NL);
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        float* q = baseflow[i];
        float* g = groundwater_level[i];
        for (long j = 1; j <= geometry.ncols; ++j) {
            if (z[j] == nodata) continue;
            // With a step of 1440 minutes dtfactor is 86400000, so 0.864 mm per step becomes
            // 0.00000001 m/s.
            q[j] = static_cast<float>(q[j] / dtfactor);
            // The negated range test also catches a NaN, which would otherwise pass as a layer
            // index.
            if (!(g[j] >= 1 && g[j] <= bottom)) g[j] = bottom;
        }
    }
}

// Allocates and registers the state grids and settles how the profile is to be computed; the cells
// themselves are worked out by ComputeStartRow when FillColumns runs. With fromdistance the number
// of unsaturated layers is found per cell, otherwise one number holds for the whole grid.
void unsatzonmodellklasse::ComputeStartState(bool fromdistance) {
    geodetic_heads = CreateStack();
    nodatastacks.push_back(&geodetic_heads);
    CreateGrid(hgeogrid, 0);
    RegisterOutput(HGEO, hgeogrid, &geodetic_heads, "geodetic_heads");
    theta = CreateStack();
    nodatastacks.push_back(&theta);
    CreateGrid(thetagrid, 0);
    RegisterOutput(THETA, thetagrid, &theta, "theta");
    hydraulic_heads = CreateStack();
    nodatastacks.push_back(&hydraulic_heads);
    CreateGrid(hhgrid, 0);
    RegisterOutput(HH, hhgrid, &hydraulic_heads, "hydraulic_heads");
    if (pond == 1) {
        CreateGrid(ponding_storage, 0);
        RegisterOutput(PONDGRID, ponding_storage, nullptr, "ponding_storage");
    }
    CreateGrid(baseflow, 0);
    RegisterOutput(DELTAGW, baseflow, nullptr, "baseflow");
    CreateGrid(groundwater_level, 0);
    RegisterOutput(GWLEVEL, groundwater_level, nullptr, "groundwater_level");
    CreateGrid(Theta_in_GWLEVEL, 0);
    RegisterOutput(GWTHETA, Theta_in_GWLEVEL, nullptr, "Theta_in_GWLEVEL");

    // Unsaturated layers of the computed profile: the groundwater surface lies at the centre of
    // layer u + 1, so u stays within 0..NL - 1.
    const int maxu = std::max(0, NL - 1);
    ucomputed = 0;
    distanceread = fromdistance;
    computedstate = true;
    if (!distanceread) {
        // With 11 layers and a level of 4, floor(10 / 4) = 2 plus 1.4999 is cut to 3 unsaturated
        // layers. A level of 0.5 gives 21.4999 and is limited to 10. The limit is compared as a
        // double before the cast, so a tiny level cannot overflow the int.
        const double u = std::floor((NL - 1) / ini_gw_level) + 1.4999;
        ucomputed = u >= maxu ? maxu : (u <= 0 ? 0 : static_cast<int>(u));
    }
}

// Computes one row of the start state. Per cell it places the layer boundaries, finds the number u
// of unsaturated layers, gives these the water content that belongs to their height above the
// groundwater, saturates the rest, derives the hydraulic heads, and finally looks for the
// groundwater layer.
void unsatzonmodellklasse::ComputeStartRow(long i) {
    const int maxu = std::max(0, NL - 1);
    // The elevation is taken by its fixed position in the pool, not by name, so that position has
    // to hold it before the rows are filled.
    const FloatMatrix& elevation = *(*pool)[2].grid;
    const float nodata = geometry.nodata;
    const int nl = NL;
    const int count = soil[0].code;
    {
        const float* z = (*soilzonegrid)[i];
        const float* types = (*soiltypes)[i];
        const float* elev = elevation[i];
        float* gwd = groundwater_distance[i];
        float* gwl = groundwater_level[i];
        float* gwt = Theta_in_GWLEVEL[i];
        const FloatMatrix& hrow = geodetic_heads[i];
        const FloatMatrix& trow = theta[i];
        const FloatMatrix& hhrow = hydraulic_heads[i];
        for (long j = 1; j <= geometry.ncols; ++j) {
            if (z[j] == nodata) {
                gwd[j] = gwl[j] = gwt[j] = nodata;
                continue;
            }
            const soilinfo& st = soil[SoilPosition(types[j], count)];
            const double* dz = st.thickness.data();
            const double* sat = st.theta_sat.data();
            float* h = hrow[j];
            float* th = trow[j];
            float* hh = hhrow[j];
            // h[0] is the surface and h[l] the lower boundary of layer l. With a surface at 500 m
            // and layers of 0.5 m, h[1] is 499.5 and h[2] is 499.
            h[0] = elev[j];
            for (int l = 1; l <= nl; ++l) h[l] = static_cast<float>(static_cast<double>(h[l - 1]) - dz[l]);

            int u = ucomputed;
            // Distances are negative below the surface. With layers of 0.5 m and a distance of
            // -1.2, the depth 1.2 exceeds the lower boundaries at 0.5 and 1.0 but not the one at
            // 1.5, so u becomes 2 and the groundwater lies in layer 3.
            if (distanceread) {
                const float d = gwd[j];
                u = 0;
                if (-d > h[0] - h[1]) {
                    u = 1;
                    while (u < nl && -d > h[0] - h[u + 1]) ++u;
                }
                // Keeps layer u + 1 inside the profile, as its boundary and thickness are read
                // below.
                if (u > maxu) u = maxu;
            }
            if (nl >= 1) th[1] = static_cast<float>(sat[1]);
            if (u >= 1) {
                // Height of the centre of the layer that holds the groundwater. The suction of a
                // layer above is the height of its own centre over it. In the example with layers
                // of 0.5 m and u = 2, the centres lie at 499.75, 499.25 and 498.75, so layers 1
                // and 2 get a suction of 1.0 and 0.5 m.
                const double cu = static_cast<double>(h[u + 1]) + 0.5 * dz[u + 1];
                for (int l = 1; l <= u; ++l) {
                    const double c = static_cast<double>(h[l]) + 0.5 * dz[l];
                    th[l] = static_cast<float>(st.ThetaFromSuction(l, c - cu));
                }
            }
            for (int l = u + 1; l <= nl; ++l) th[l] = static_cast<float>(sat[l]);

            hh[0] = h[0];
            // The head is the height of the layer's centre minus its suction. As far as the two
            // soil functions invert each other, the unsaturated layers come out at the height of
            // the groundwater centre, a profile at rest.
            for (int l = 1; l <= nl; ++l)
                hh[l] =
                    static_cast<float>(0.5 * (static_cast<double>(h[l - 1]) + h[l]) - st.SuctionFromTheta(l, th[l]));

            // Values that stand if the search below finds no saturated layer: the distance is then
            // the bottom of the profile.
            gwt[j] = th[1];
            if (!distanceread) gwd[j] = h[nl] - h[0];
            gwl[j] = 0;
            // Searches upwards from the second lowest layer for the top of the saturated block. A
            // layer counts as saturated above 99.95 percent of its saturation content. Once the
            // block has ended, the state Stopped keeps a wet layer higher up from being taken for
            // the groundwater.
            enum { Searching, Found, Stopped } state = Searching;
            for (int l = nl - 1; l >= 1; --l) {
                // With five layers and u = 2, layers 4 and 3 are saturated: the level moves to 4
                // and then to 3, and layer 2 ends the block. The level is 3, its content comes
                // from layer 2, and a computed distance is the upper boundary of layer 3. A
                // distance read from file is kept.
                if (th[l] > 0.9995 * sat[l] && state != Stopped) {
                    gwl[j] = static_cast<float>(l);
                    gwt[j] = th[l - 1];
                    if (!distanceread) gwd[j] = h[l - 1] - h[0];
                    state = Found;
                } else if (!(state == Searching && static_cast<float>(sat[l]) == th[nl])) {
                    state = Stopped;
                }
            }
            // Without a saturated layer the groundwater lies at the bottom of the profile; a
            // column of one layer has no layer above it and takes that layer's own content.
            if (gwl[j] == 0) {
                gwl[j] = static_cast<float>(nl);
                gwt[j] = nl >= 2 ? th[nl - 1] : th[1];
            }
        }
    }
}

// Creates the grids needed whichever way the start state came about. The order of the calls fixes
// the order of the pool entries.
void unsatzonmodellklasse::CreateCommonGrids() {
    q_down = CreateStack();
    nodatastacks.push_back(&q_down);
    CreateGrid(qdowngrid, 0);
    RegisterOutput(QUNTEN, qdowngrid, &q_down, "q_down");
    CreateGrid(SB_1_grid, 0);
    RegisterOutput(SB05, SB_1_grid, nullptr, "SB_1_grid");
    CreateGrid(MeanThetaInRootZone, 0);
    Register("MeanThetaInRootZone", MeanThetaInRootZone, nullptr, "MeanThetaInRootZone", 0);

    if (irrigationtable != nullptr) {
        CreateGrid(irrigation_amounts, 0);
        Register("irrigation_amounts", irrigation_amounts, nullptr, "irrigation_amounts", 0);
        CreateGrid(Max_Pumping, 0);
        Register("Max_Pumping", Max_Pumping, nullptr, "Max_Pumping", 0);
        // The two threshold grids start as nodata, and CommonRow fills in cells with a known
        // irrigation code. A nodata on a valid cell therefore means that the cell has no
        // thresholds.
        CreateGrid(SBLOW_grid, geometry.nodata);
        Register("SBLOW_grid", SBLOW_grid, nullptr, "SBLOW_grid", 0);
        CreateGrid(SBHIGH_grid, geometry.nodata);
        Register("SBHIGH_grid", SBHIGH_grid, nullptr, "SBHIGH_grid", 0);
    }

    // These two are allocated without CreateGrid, so no fill is queued for them and FillRow does
    // not put nodata into their cells.
    GWTableExtern = matrix(0, geometry.nrows, 0, geometry.ncols);
    Register("GWTableExtern", GWTableExtern, nullptr, "GWTableExtern", 0);
    Balance = matrix(0, geometry.nrows, 0, geometry.ncols);
    Register("Balance", Balance, nullptr, "Balance", 0);
    CreateGrid(tangens_beta, 0);
    Register("tangens_beta", tangens_beta, nullptr, "tangens_beta", 0);

    CreateGrid(SB_2_grid, 0);
    RegisterOutput(SB1, SB_2_grid, nullptr, "SB_2_grid");
    CreateGrid(macropore_infiltration, 0);
    RegisterOutput(MACROGRID, macropore_infiltration, nullptr, "macropore_infiltration");
    if (method == 3) {
        CreateGrid(number_of_substeps, 0);
        RegisterOutput(SUBSTEPSGRID, number_of_substeps, nullptr, "number_of_substeps");
    }
    struct Zero {
        FloatMatrix* grid;
        int key;  // output grid, or -1 for none
        const char* name;
    };
    const Zero zeros[] = {{&ROOTgrid, WURZ, "ROOTgrid"},
                          {&groundwater_recharge, GWNGRID, "groundwater_recharge"},
                          {&Capillar_Uprise, UPRISE, "Capillar_Uprise"},
                          {&Percolation, PERCOL, "Percolation"},
                          {&directflow, QDGRID, "directflow"},
                          {&interflow, QIGRID, "interflow"},
                          {&oldDELTAGW, -1, "_oldDELTAGW_"},
                          {&infiltration_excess, INFEXGRID, "infiltration_excess"},
                          {&infiltration_saturation, SATT, "infiltration_saturation"}};
    // A grid with an output key takes its file name and write code from the control file. With key
    // -1 it is registered under its own name with code 0.
    for (const Zero& g : zeros) {
        CreateGrid(*g.grid, 0);
        if (g.key < 0)
            Register(g.name, *g.grid, nullptr, g.name, 0);
        else
            RegisterOutput(static_cast<GridKey>(g.key), *g.grid, nullptr, g.name);
    }

    if (drainage == 1) {
        CreateGrid(drainage_flow, 0);
        RegisterOutput(QDRAINGRID, drainage_flow, nullptr, "drainage_flow");
        CreateGrid(drainage_level, 0);
        Register("drainage_level", drainage_level, nullptr, "drainage_level", 0);
    }
}

// Derives the grids that depend on the finished start state of row i: irrigation thresholds with
// root-zone moisture, slopes and drain layers. It works the same for a state that was read and for
// one that was computed.
void unsatzonmodellklasse::CommonRow(long i) {
    const float nodata = geometry.nodata;
    const float* z = (*soilzonegrid)[i];
    const long first = FirstColumn(i);
    const long last = LastColumn(i);
    const FloatMatrix& hrow = geodetic_heads[i];

    if (irrigationtable != nullptr) {
        // Water contents at the irrigation thresholds and the root-zone moisture.
        const int types = irrigationtable[0].code;
        const int count = soil[0].code;
        // The thresholds refer to the second layer, or to the first in a profile of one layer.
        const int layer = std::min(2, NL);
        const float* codes = (*irrigationcodes)[i];
        const float* t = (*soiltypes)[i];
        const float* root = (*rootdepth[1])[i];
        const FloatMatrix& trow = theta[i];
        float* low = SBLOW_grid[i];
        float* high = SBHIGH_grid[i];
        float* sb1 = SB_1_grid[i];
        float* mean = MeanThetaInRootZone[i];
        for (long j = first; j <= last; ++j) {
            if (z[j] == nodata) {
                sb1[j] = nodata;
                continue;
            }
            const soilinfo& st = soil[SoilPosition(t[j], count)];
            if (codes[j] != nodata && layer >= 1) {
                const int p = SoilPosition(codes[j], types);
                // An irrigation code that is not in the table leaves the thresholds at nodata.
                if (p != 0) {
                    low[j] = static_cast<float>(st.ThetaFromSuction(layer, irrigationtable[p].psi_dry));
                    high[j] = static_cast<float>(st.ThetaFromSuction(layer, irrigationtable[p].psi_wet));
                }
            }
            // Moisture from the surface down to the root depth of the first vegetation layer.
            // MeanThetaInRootZone then takes the suction that layer 1 has at this moisture, not a
            // water content.
            const float sb = IntegrateSoilMoisture(0, root[j], SoilPosition(t[j], count), trow[j], 0);
            sb1[j] = sb;
            mean[j] = static_cast<float>(st.SuctionFromTheta(1, sb));
        }
    }

    // Slope in radians.
    const float factor = static_cast<float>(3.141592653) / 180.0f;
    const float* slope = (*slopeangle)[i];
    float* beta = tangens_beta[i];
    for (long j = 1; j <= geometry.ncols; ++j)
        if (z[j] != nodata) beta[j] = slope[j] * factor;

    if (drainage == 1) {
        // The first layer whose bottom reaches 1 cm above the drains.
        const float* depth = (*drainagedepth)[i];
        float* level = drainage_level[i];
        for (long j = first; j <= last; ++j) {
            if (z[j] == nodata) continue;
            // With drains at 1.0 m and layers of 0.3 m, the depth looked for is 0.99; the lower
            // boundaries lie at 0.3, 0.6, 0.9 and 1.2, so layer 4 is taken. Drains within the top
            // centimetre give level 0, and drains below the profile give the lowest layer.
            const double d = depth[j] - 0.01;
            int l = 0;
            if (d > 0) {
                const float* h = hrow[j];
                l = NL;
                for (int k = 1; k <= NL; ++k)
                    if (h[0] - h[k] >= d) {
                        l = k;
                        break;
                    }
            }
            level[j] = static_cast<float>(l);
        }
    }
}

void unsatzonmodellklasse::BuildMethodTags() {
    method_tags.clear();
    if (flowtimes != nullptr) method_tags += "+ft,";
    if (irrigationtable != nullptr) method_tags += "+ir,";
    if (srf == 1) method_tags += "+srf1";
    if (srf >= 2) method_tags += "+srf2,";
    if (drainage == 1) method_tags += "+dr,";
    if (clay == 1) method_tags += "+cl,";
    if (pond == 1) method_tags += "+po,";
}

// Water in the column in metres, as the sum of content times thickness: two layers of 0.5 m with
// 0.3 and 0.2 hold 0.25 m. Relies on CheckSoilTypes, since the soil position is not tested here.
double unsatzonmodellklasse::ColumnWater(long row, long col) const {
    const soilinfo& st = soil[SoilPosition((*soiltypes)[row][col], soil[0].code)];
    const float* th = theta[row][col];
    double sum = 0;
    for (int l = 1; l <= NL; ++l) sum += th[l] * st.thickness[static_cast<std::size_t>(l)];
    return sum;
}

// Appends the water content at the start or end of the run to modell.log, for the control cell if
// there is one and as a mean over the cells. The word passed in selects the wording. It reads
// theta, so at the end it has to run before the stacks are freed.
void unsatzonmodellklasse::WriteWaterContentLines(const char* when) {
    std::string text;
    if (control_row > 0)
        text += StringPrintf(std::string_view(when) == "start"
                                 ? "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n"
                                 : "soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                             control_row, control_col, ColumnWater(control_row, control_col) * 1000);
    double water = 0;
    double weight = 0;
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        for (long j = FirstColumn(i); j <= LastColumn(i); ++j) {
            // Leaves out zone code 0 as well as nodata cells, so the mean covers zones with
            // positive codes.
            if (!(z[j] > 0) || z[j] == nodata) continue;
            water += ColumnWater(i, j);
            weight += CellWeight(i, j);
        }
    }
    text += StringPrintf("mean soil water content for all cells at model-%s: %lf m^3/m^2\n", when,
                         weight != 0 ? water / weight : 0.0);
    AppendLogLine(text);
}

void unsatzonmodellklasse::AppendLogLine(const std::string& text) { AppendToLogFile(text, kLogOpenError); }

// Variant for messages that go with an error about to be thrown. If modell.log cannot be written,
// a warning goes to the model's own log and the caller carries on, so the code of the real error
// is the one that is thrown.
void unsatzonmodellklasse::AppendLogLineOrWarn(const std::string& text) {
    switch (PendingOutputs::Append("modell.log", text)) {
        case PendingOutputs::Result::kOk:
            return;
        case PendingOutputs::Result::kOpenFailed:
            log << "warning: error opening log-file modell.log" << SystemReason(errno) << "\n";
            return;
        case PendingOutputs::Result::kWriteFailed:
            log << "warning: error writing log-file modell.log" << SystemReason(errno) << "\n";
    }
}

// Marks the zones with glacier. One glacier cell is enough to flag its whole zone. Without an
// ice_firn grid the vector stays empty, so users must test that before they index it by zone rank.
void unsatzonmodellklasse::FlagGlacierZones() {
    const int k = FindGrid("ice_firn");
    icefirn = k != 0 ? (*pool)[k].grid : nullptr;
    glacier_zone.clear();
    if (icefirn == nullptr) return;
    glacier_zone.assign(static_cast<std::size_t>(nzones) + 1, 0);
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        const float* g = (*icefirn)[i];
        for (long j = FirstColumn(i); j <= LastColumn(i); ++j)
            if (z[j] > nodata && IsGlacierCell(g[j])) glacier_zone[static_cast<std::size_t>(ZoneOf(z[j]))] = 1;
    }
}

// ---------------------------------------------------------------- accessors and later steps

Qg* unsatzonmodellklasse::GetTotalRunoffArrays() {
    // A switched-off model answers with null. For an active one the runoff arrays must have been
    // set and have an entry 0 by now; otherwise the call ends with code 57.
    if (flowcontrol == 0) return nullptr;
    if (qg == nullptr) {
        log << "Qg not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    if (qg->empty() || (*qg)[0].empty()) {
        log << "Qg[0] not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    return qg;
}

riverflow_table* unsatzonmodellklasse::GetRiverflowTable() { return flowcontrol == 0 ? nullptr : riverflow; }

const std::string* unsatzonmodellklasse::GetStorageFilePath() { return flowcontrol == 0 ? nullptr : &storagefile; }

void unsatzonmodellklasse::ComputeInfiltration() {}

// Writes the buffered rows of the control point, the statistics and the tracers to their files
// without releasing anything, so the run can go on afterwards. Tracers count from 1, and
// statistics that were not created are passed over.
void unsatzonmodellklasse::FlushBuffers() {
    if (flowcontrol == 0) return;
    if (control_row > 0) {
        WritePointFiles();
        for (std::size_t t = 1; t < tracerpoints.size(); ++t) WritePointBuffer(tracerpoints[t], tracerpointfiles[t], 1);
    }
    static const SeriesKey order[] = {kQD,      kQI,  kQB,     kGWIN,  kGWEX,     kQG,    kSB_1_, kSB_2_, kROOT,
                                      kGWSTAND, kGWN, kINFILT, kMACRO, kSUBSTEPS, kINFEX, kPOND,  kQDRAIN};
    for (SeriesKey s : order)
        if (series[s].stat != nullptr) series[s].stat->FlushRows();
    for (std::size_t t = 1; t < tracerstates.size(); ++t)
        if (tracerstates[t].statistic) tracerstates[t].statistic->FlushRows();
}

// Writes what is left of the results and frees the model. The order is storage file, water
// content, tracers, point files, statistics, pool entries and then the arrays, so data is written
// while it still exists.
void unsatzonmodellklasse::ReleaseMemory() {
    // A failed write of the storage file or of a single-point file ends the run after the rest
    // of the release.
    int failure = 0;
    if (flowcontrol > 0) {
        // The storage content is written just for a model with status 1 whose tracers are ready.
        if (status == 1 && tracersready) {
            try {
                WriteSoilStorage();
            } catch (int e) {
                failure = e;
            }
        }
        glacier_zone.clear();
        // The stacks below are freed with this count, so NL is set back to the value they were
        // allocated with.
        if (soil != nullptr) NL = soil[0].nlayers;
        if (status == 1 && soilzonegrid != nullptr && !theta.empty()) WriteWaterContentLines("end");
        // The first failure is the one reported; a later one does not replace it, and the release
        // goes on in both cases.
        try {
            ReleaseTracers();
        } catch (int e) {
            if (failure == 0) failure = e;
        }
        method_tags.clear();
        if (control_row > 0) {
            if (status == 1) {
                try {
                    WritePointFiles();
                } catch (int e) {
                    if (failure == 0) failure = e;
                }
            }
            for (ControlPointBuffer& b : pointbuffers) b.Release();
        }
        static const SeriesKey order[] = {kINFEX, kQD,      kQI,  kQB,     kGWIN,  kGWEX,     kQG,     kSB_1_, kSB_2_,
                                          kROOT,  kGWSTAND, kGWN, kINFILT, kMACRO, kSUBSTEPS, kQDRAIN, kPOND};
        for (SeriesKey s : order) {
            Series& e = series[s];
            // The statistic goes before its zone copy, because it was given a pointer to that
            // data.
            if (e.stat != nullptr) e.stat->Destroy();
            e.stat.reset();
            e.zones.clear();
        }
        // The pool entries are given up before the grids are freed, so the pool does not keep
        // entries for memory that is gone.
        for (int k : poolentries) ReleaseGridinfoEntry(k);
        poolentries.clear();
        nextentry = 0;
        for (FloatArray3D* s : {&theta, &hydraulic_heads, &geodetic_heads, &q_down})
            Free3DFloat(*s, 0, geometry.nrows, 0, geometry.ncols, NL);
        // A grid member added to this class has to be entered in this list too. The list also
        // names grids that exist for some settings alone.
        for (FloatMatrix* g : {&thetagrid,
                               &hhgrid,
                               &hgeogrid,
                               &qdowngrid,
                               &groundwater_distance,
                               &groundwater_level,
                               &Theta_in_GWLEVEL,
                               &baseflow,
                               &ponding_storage,
                               &SB_1_grid,
                               &MeanThetaInRootZone,
                               &irrigation_amounts,
                               &Max_Pumping,
                               &SBLOW_grid,
                               &SBHIGH_grid,
                               &GWTableExtern,
                               &Balance,
                               &tangens_beta,
                               &SB_2_grid,
                               &macropore_infiltration,
                               &number_of_substeps,
                               &ROOTgrid,
                               &groundwater_recharge,
                               &Capillar_Uprise,
                               &Percolation,
                               &directflow,
                               &interflow,
                               &oldDELTAGW,
                               &infiltration_excess,
                               &infiltration_saturation,
                               &drainage_flow,
                               &drainage_level,
                               &river_infiltration,
                               &river_exfiltration,
                               &baseflow_shortfall})
            FreeFloatMatrix(*g, 0, geometry.nrows, 0, geometry.ncols);
        for (std::vector<float>* v :
             {&kelsqd, &kelsqi, &flussdichte, &kelsqlat, &Q0, &SnowRunoff_fraction, &zone_codes, &QB})
            v->clear();
        for (std::string& p : pointfiles) p.clear();
        storagefile.clear();
        codemap.clear();
        zones.clear();
        // The raw pointers led into the vectors cleared above and would dangle without this.
        zonecodemap = nullptr;
        zonetable = nullptr;
        soilzonegrid = nullptr;
        maxzeit.clear();
        zoneFZT_QD.clear();
        zoneFZT_QI.clear();
        qbsums.clear();
        reachcells.clear();
        reaches.clear();
        threadwork.clear();
    }
    // Done for a switched-off model too. The arrays belong to others, so the pointers are dropped
    // and nothing is freed.
    qg = nullptr;
    riverflow = nullptr;
    modelobject::ReleaseMemory();
    // Thrown after the base class has released its part, so a failed write leaves no memory behind
    // but still ends the run.
    if (failure != 0) throw failure;
}
