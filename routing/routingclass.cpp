/*
 * Routes the water of one subbasin outlet, with its tracers, one time step at a time. Channels are
 * numbered in three blocks: single upstream subbasins, joined tributaries, then inflows. Each one
 * sends its flow through a delay history and two linear storages, and the results are added to the
 * subbasin's own runoff in outletseries. Reservoirs, irrigation withdrawals and abstractions then
 * change that outlet flow in this order. The setters and CheckAreas must run before
 * BindFlowArrays, which sizes the histories, and InitChannelState must follow it before the first
 * RouteTimeStep. Setup and input errors leave as thrown integers after a line in the log.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>

#include "framework/CFile.h"
#include "framework/PendingOutputs.h"
#include "framework/FiniteFloat.h"
#include "framework/LogLine.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"

namespace {

// Most arrays here count from 1 and leave element 0 for the subbasin itself, a total or nothing.
// The index must not be negative, as the cast would turn it into a huge one.
std::size_t At(int i) { return static_cast<std::size_t>(i); }

// Splits a line into whitespace-separated tokens.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    std::size_t p = 0;
    while (true) {
        // The search starts at the end of the previous token, so runs of blanks yield no empty
        // tokens and a blank line gives an empty list.
        p = line.find_first_not_of(" \t\r\n\v\f", p);
        if (p == std::string::npos) break;
        const std::size_t e = line.find_first_of(" \t\r\n\v\f", p);
        out.push_back(line.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e;
    }
    return out;
}

// Reads the leading integer of a token and ignores what follows it, so "12.5" gives 12. On failure
// value keeps what it held. errno is cleared first because strtol sets it on overflow but does not
// reset it on success.
bool ParseLong(const std::string& token, long& value) {
    char* stop = nullptr;
    errno = 0;
    const long v = std::strtol(token.c_str(), &stop, 10);
    if (stop == token.c_str() || errno == ERANGE) return false;
    value = v;
    return true;
}

// Parses in double and checks the range before narrowing, so that a number too large for a float
// is refused instead of being cast. As in ParseLong, value is untouched on failure.
bool ParseFloat(const std::string& token, float& value) {
    char* stop = nullptr;
    const double v = std::strtod(token.c_str(), &stop);
    if (stop == token.c_str() || !IsFiniteFloat(v)) return false;
    value = static_cast<float>(v);
    return true;
}

// One row of an extern inflow file: year, month, day and hour in columns 1 to 4, the discharge
// in the given column, the ntr concentrations behind it. Returns the number of values found, in
// order up to the first field that is missing or no number (the columns between 4 and the
// discharge are read over and not counted).
int ScanExternRow(const std::string& line, int column, int ntr, long date[4], float& discharge,
                  std::vector<float>& conc) {
    const std::vector<std::string> tok = Tokens(line);
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        if (At(i) >= tok.size() || !ParseLong(tok[At(i)], date[i])) return count;
        ++count;
    }
    float skipped = 0;
    // With column 7 and two tracers, tokens 5 and 6 are skipped, token 7 is the discharge and
    // tokens 8 and 9 are the concentrations. A complete row then returns 4 + 1 + 2 = 7, the ntr +
    // 5 that the callers compare with.
    for (int c = 5; c < column; ++c)
        if (At(c - 1) >= tok.size() || !ParseFloat(tok[At(c - 1)], skipped)) return count;
    if (At(column - 1) >= tok.size() || !ParseFloat(tok[At(column - 1)], discharge)) return count;
    ++count;
    for (int t = 1; t <= ntr; ++t) {
        const std::size_t f = At(column - 1 + t);
        if (f >= tok.size() || !ParseFloat(tok[f], conc[At(t)])) return count;
        ++count;
    }
    return count;
}

// The storage constant in hours back from its factor per step of the given hours: a factor
// that is 1 stays 1.
double StorageHours(float factor, double stephours) {
    // Inverts the factor exp(-stephours / k) that SetChannel stores: on an hourly step k = 2 h
    // gives 0.6065, and -1 / ln(0.6065) is 2 again. A very short constant on a long step can
    // underflow to a factor of 0, for example exp(-2400) for 0.01 h and 24 h, which has no
    // logarithm and gives -9999.
    if (factor <= 0) return -9999;
    if (factor == 1) return 0;
    return -stephours / std::log(static_cast<double>(factor));
}

}  // namespace

// Sizes the arrays from the counts and reports failure through status instead of throwing: 1 when
// memory runs out, 103 for another exception. After a nonzero status the arrays are only partly
// set up, so the caller must check it before using the object.
routingclass::routingclass(int& status, std::ostream& logstream, int nsubbasins, int nol, int nsumtrib, float step,
                           float area, float factor, int namp, int nzl, int nal, int nsp, int tgcode,
                           ZoneArrays* relareas, const int* map, int ntracers, tracerinfo* table)
    : log(logstream) {
    status = 0;
    ntr = ntracers > 0 ? ntracers : 0;
    tracers = table;
    nsub = nsubbasins;
    n_ol = nol;
    n_sumtrib = nsumtrib;
    dt = step;
    tg_area = area;
    tg_factor = factor;
    n_amp = namp;
    n_zl = nzl;
    n_al = nal;
    n_sp = nsp;
    tg_code = tgcode;
    // Turns mm per step into l/s/km2: 1 mm on 1 km2 is 1,000,000 litres, spread over dt minutes of
    // 60 seconds. With dt = 60 the factor is about 277.8.
    tolitres = 16666.668 / dt;
    abfrel = relareas;
    codemap = map;

    const std::size_t nt = At(ntr) + 1;
    const std::size_t channels = At(n_ol + n_sumtrib + n_zl) + 1;
    // The number of the allocation under way, kept only for the error message. The loop over the
    // twelve value arrays raises it once per array.
    int table_number = 0;
    try {
        tracersum.assign(nt, 0.0);
        tracerwork.assign(nt, 0.0);
        abstraction.assign(nt, 0.0f);
        abstractionsum.assign(nt, 0.0f);
        tracervalue.assign(nt, 0.0f);
        table_number = 2;
        chancode.assign(channels, 0);
        members.assign(channels, std::vector<int>());
        table_number = 3;
        chanweight.assign(At(n_sumtrib + n_ol + n_amp + n_zl) + 1, 0.0f);
        table_number = 0;
        cm.assign(channels, 0.0f);
        table_number = 1;
        cf.assign(channels, 0.0f);
        std::vector<float>* values[] = {&width_m, &width_f, &kst_m,    &kst_f,   &depth_m, &sqrt_slope, &chanlength,
                                        &chanarea, &logstep, &qmin, &qmax, &nint};
        table_number = 4;
        for (std::vector<float>* v : values) {
            v->assign(channels, 0.0f);
            ++table_number;
        }
        table_number = 16;
        wqtab.resize(channels);
        rowthresholds.resize(channels);
        historyrow.assign(nt, nullptr);
        table_number = 0;

        // Inflows, abstractions and reservoirs get their arrays only when their count is above 0,
        // each with an unused element 0. Code that touches them must therefore loop from 1 to the
        // count or test the count first.
        if (n_zl > 0) {
            const std::size_t k = At(n_zl) + 1;
            zlcode.assign(k, 0);
            zlmode.assign(k, 0);
            zlfile.assign(k, std::string());
            zlcolumn.assign(k, 0);
            zlfirstrow.assign(k, 0);
            zlfiles.resize(k);
            zlinflow.assign(nt, std::vector<float>(k, 0.0f));
        }
        if (n_al > 0) {
            const std::size_t k = At(n_al) + 1;
            alcode.assign(k, 0);
            almode.assign(k, 0);
            alfile.assign(k, std::string());
            alrowcount.assign(k, 0);
            alcapacity.assign(k, 0);
            alvalues.assign(k, 0);
            alfraction.assign(k, 0.0f);
            althreshold.assign(k, 0.0f);
            almax.assign(k, 0.0f);
            alunitm3s.assign(k, 0);
            alrows.resize(k);
        }
        if (n_sp > 0) {
            const std::size_t k = At(n_sp) + 1;
            spcode.assign(k, 0);
            reservoirs.resize(k);
            for (reservoirrecord& r : reservoirs) r.content.assign(nt, 0.0);
            spfile.assign(k, std::string());
            spcapacity.assign(k, 0);
            sprowcount.assign(k, 0);
            spvalues.assign(k, 0);
            sprows.resize(k);
        }
    } catch (const std::bad_alloc&) {
        log << "routing: memory allocation error " << table_number << " \n";
        status = 1;
        return;
    } catch (...) {
        status = 103;
        return;
    }
    // Element 0 stands for the subbasin's own runoff, which passes no channel and so has storage
    // factors of 0. Its weight is provisional: CheckAreas replaces it with the normalised one.
    chancode[0] = tg_code;
    cm[0] = 0;
    cf[0] = 0;
    chanweight[0] = (*abfrel)[0][At(codemap[tg_code])];
}

routingclass::~routingclass() = default;

// ---------------------------------------------------------------- inflows

void routingclass::SetInflow(int element, int code, int mode, const std::string& filename, long firstrow,
                             float discharge, int column, long year, long month, long day, long hour) {
    // Elements are numbered through all blocks, so the inflow's own index is what remains after
    // the two tributary blocks. With 3 single and 2 joined tributaries, element 6 is inflow 1.
    const int k = element - n_ol - n_sumtrib;
    zlcode[At(k)] = code;
    zlmode[At(k)] = mode;
    if (mode != kModeExtern) {
        // The discharge stays in m3/s here; BindFlowArrays turns it into mm over the channel's
        // area. An inflow that is neither constant nor read from a file starts at 0.
        zlinflow[0][At(k)] = mode == kModeConstant ? discharge : 0.0f;
        return;
    }
    zlfile[At(k)] = filename;
    zlfirstrow[At(k)] = firstrow;
    zlcolumn[At(k)] = column;
    // Columns 1 to 4 hold the date.
    if (column < 5) {
        log << "the column " << column << " of inflow " << k << " must be 5 or more\n";
        throw 42;
    }
    auto file = std::make_unique<ControlFile>();
    if (!file->Open(filename)) {
        log << "error opening " << filename << " for inflow " << k << file->Reason() << "\n";
        throw 37;
    }
    for (long row = 1; row < firstrow; ++row)
        if (!file->ReadLine(zlline)) {
            log << "error searching in " << filename << " for row " << firstrow << "\nactual reached row: " << row
                << "\n";
            throw 38;
        }

    long date[4] = {0, 0, 0, 0};
    float q = 0;
    std::vector<float> conc(At(ntr) + 1, 0.0f);
    // row is the 1-based number of the line about to be read. It is raised only after a line that
    // does not match, so when the loop ends it names the line of the start date.
    long row = firstrow < 1 ? 1 : firstrow;
    while (true) {
        if (!file->ReadLine(zlline)) {
            log << "starting date " << day << "." << month << "." << year << ", " << hour << ". h in " << filename
                << " not found\n";
            throw 38;
        }
        if (ScanExternRow(zlline, column, ntr, date, q, conc) != ntr + 5) {
            log << "error reading from " << filename << " (searching starting date)\n";
            throw 38;
        }
        // Years below 1000 count from 1900, so 95 becomes 1995. ReadInflows applies the same rule,
        // which keeps both date comparisons consistent.
        if (date[0] < 1000) date[0] += 1900;
        // The file ends right after the row: its line has no line end.
        if (zlline.back() != '\n') {
            log << "error reading from " << filename << " (" << 47 << ")\n";
            throw 39;
        }
        if (date[0] == year && date[1] == month && date[2] == day && date[3] == hour) break;
        ++row;
    }
    // Wound back so that the row of the start date is the next one read.
    file->Rewind();
    for (long r = 1; r < row; ++r)
        if (!file->ReadLine(zlline)) {
            log << "error winding file " << filename << " forward again to position " << row << "\n";
            throw 38;
        }
    // The discharge of the start row also serves as the flow before the first step: BindFlowArrays
    // fills the channel's history with it.
    zlinflow[0][At(k)] = q;
    for (int t = 1; t <= ntr; ++t) zlinflow[At(t)][At(k)] = conc[At(t)];
    // Date takes hour, day, month and year, the reverse of the order in the file.
    externdate = Date{date[3], date[2], date[1], date[0]};
    zlfiles[At(k)] = std::move(file);
}

// ---------------------------------------------------------------- abstractions and reservoirs

void routingclass::AllocateOutletSeries(int sub) {
    // With channels, SetChannel allocates the series for channel 1, so this serves only an outlet
    // without any. The test for an existing series keeps the second abstraction or reservoir from
    // clearing what the first one set up.
    if (ChannelCount() != 0) return;
    subint = sub;
    if (!outletseries.empty()) return;
    try {
        outletseries.assign(At(ntr) + 1, std::vector<float>(At(subint) + 1, 0.0f));
    } catch (const std::bad_alloc&) {
        log << "memory allocation error in SetAblaufModus()\n";
        throw 1;
    }
}

// Creates the output file with its heading alone; the flush methods append the data rows later.
// The heading has three lines: the kind with its code, the column titles with the unit and the
// tracer names, and a line of dashes under the value columns.
bool routingclass::CreateSeriesFile(const std::string& name, const char* kind, int code, const char* unit) const {
    std::string text = StringPrintf("%s_%d\nYY\tMM\tDD\tHH\t%s", kind, code, unit);
    for (int t = 1; t <= ntr; ++t) text += "\t" + tracers[t].name;
    text += "\nYY\tMM\tDD\tHH";
    for (int t = 0; t <= ntr; ++t) text += "\t----------";
    text += "\n";
    return PendingOutputs::Create(name, text) == PendingOutputs::Result::kOk;
}

// Stores one abstraction of the outlet. An external one gets a file and a row buffer, while the
// threshold, fraction and maximum apply in every mode. Limits in m3/s are only marked here, so
// CheckAreas must run before Abstract uses them.
void routingclass::SetAblaufModus(int element, int code, int mode, const std::string& filename,
                                  const std::string& unit, float threshold, float fraction, float maximum, int sub) {
    const int k = element - n_ol - n_sumtrib - n_zl;
    alcode[At(k)] = code;
    almode[At(k)] = mode;
    AllocateOutletSeries(sub);
    if (mode == kModeExtern) {
        alfile[At(k)] = filename;
        if (!CreateSeriesFile(filename, "abstraction", code, "m^3/s")) {
            log << "error opening " << filename << " for abstraction " << k << SystemReason(errno) << "\n";
            throw 37;
        }
        // Estimates the bytes of a row, for example 3 * 4 + 32 = 44 with two tracers, and keeps at
        // least one row so that the buffer can always take the next one.
        alcapacity[At(k)] = std::max(1L, kBufferBytes / ((ntr + 1) * 4 + 32));
        alrowcount[At(k)] = 0;
        alvalues[At(k)] = 0;
        // One flat block of rows with ntr + 5 values each: four for the date, the discharge and
        // the tracers. Rows count from 1, hence the extra row.
        alrows[At(k)].assign(At(static_cast<int>(alcapacity[At(k)]) + 1) * At(ntr + 5), 0.0f);
    }
    alfraction[At(k)] = fraction;
    althreshold[At(k)] = threshold;
    almax[At(k)] = maximum;
    // Values in m3/s are turned into mm per step once CheckAreas has settled the area.
    alunitm3s[At(k)] = unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
                               unit.find("m3s") != std::string::npos
                           ? 1
                           : 0;
}

// Stores the starting state of a reservoir: values[0] is the volume in m3, the further values are
// the tracer concentrations. The outflow is set later by ReadReservoirRules, which needs this code
// and volume.
void routingclass::SetReservoir(int element, int code, const double* values, const std::string& filename, int sub) {
    const int k = element - n_ol - n_sumtrib - n_zl - n_al;
    AllocateOutletSeries(sub);
    spcode[At(k)] = code;
    reservoirrecord& r = reservoirs[At(k)];
    for (int t = 0; t <= ntr; ++t) r.content[At(t)] = values[t];
    spfile[At(k)] = filename;
    if (!CreateSeriesFile(filename, "reservoir", code, "m^3")) {
        log << "error opening " << filename << " for reservoir " << k << SystemReason(errno) << "\n";
        throw 37;
    }
    spcapacity[At(k)] = std::max(1L, kBufferBytes / ((ntr + 1) * 8 + 32));
    sprowcount[At(k)] = 0;
    spvalues[At(k)] = 0;
    sprows[At(k)].assign(At(static_cast<int>(spcapacity[At(k)]) + 1) * At(ntr + 5), 0.0);
}

void routingclass::RuleEndOfFile(int k) const {
    log << "unexpected end end of control file encountered reading \nreservoir rule for reservoir " << k
        << " in subcatchment " << tg_code << "\n";
    throw 38;
}

// Reads for each reservoir the points of volume and outflow, derives the slopes between them and
// sets the outflow that belongs to the starting volume. SetReservoir must have run for all of
// them, since the section is looked up by code.
void routingclass::ReadReservoirRules(ControlFile& file) {
    std::string rest;
    for (int k = 1; k <= n_sp; ++k) {
        FindSection(file, StringPrintf("[abstraction_rule_reservoir_%d]", spcode[At(k)]));
        reservoirrecord& r = reservoirs[At(k)];
        long long count = 0;
        if (file.ScanInteger(count) != 1) RuleEndOfFile(k);
        file.ReadRestOfLine(rest);
        if (count < 1) {
            log << "reservoir rule for reservoir " << k << " in subcatchment " << tg_code
                << " needs at least one point\n";
            throw 38;
        }
        // Every point needs a line, so the count is checked against the file as the lines are read.
        r.npoints = 0;
        // Element 0 is a filler, so that point i stands at index i.
        r.rulevolume.assign(1, 0.0);
        r.ruleoutflow.assign(1, 0.0);
        for (long long i = 1; i <= count; ++i) {
            double v = 0;
            double q = 0;
            if (file.ScanReal(v) != 1 || file.ScanReal(q) != 1) RuleEndOfFile(k);
            file.ReadRestOfLine(rest);
            // Strictly rising volumes keep the divisor of the slope above zero. Written as a
            // negated comparison, the test also refuses a volume that is not a number.
            if (i > 1 && !(v > r.rulevolume.back())) {
                log << "the volumes of the reservoir rule for reservoir " << k << " in subcatchment " << tg_code
                    << " must increase\n";
                throw 38;
            }
            // The outflow becomes the outlet's discharge, a float.
            if (!IsFiniteFloat(q)) {
                log << "the outflow " << q << " of point " << i << " of the reservoir rule for reservoir " << k
                    << " in subcatchment " << tg_code << " is beyond the range of the model's numbers\n";
                throw 38;
            }
            r.rulevolume.push_back(v);
            r.ruleoutflow.push_back(q);
        }
        const int n = static_cast<int>(count);
        r.npoints = n;
        r.ruleslope.assign(At(n) + 1, 0.0);
        r.vmax = r.rulevolume[At(n)];
        for (int i = 1; i < n; ++i) {
            const double dq = r.ruleoutflow[At(i + 1)] - r.ruleoutflow[At(i)];
            const double dv = r.rulevolume[At(i + 1)] - r.rulevolume[At(i)];
            // Slope i belongs to the stretch from point i to point i + 1, so the last point has
            // none. The points (0, 0), (1000, 1) and (3000, 5) give 0.001 and 0.002.
            r.ruleslope[At(i)] = dq / dv;
            if (!std::isfinite(dq) || !std::isfinite(dv) || !std::isfinite(r.ruleslope[At(i)])) {
                log << "the points " << i << " and " << i + 1 << " of the reservoir rule for reservoir " << k
                    << " in subcatchment " << tg_code << " give no finite slope\n";
                throw 38;
            }
        }
        const double volume = r.content[0];
        r.outflow = 0;
        if (volume > r.vmax) {
            r.outflow = r.ruleoutflow[At(n)];
        } else {
            // Searches from the top for the last point below the volume and interpolates from
            // there. With those three points a volume of 2000 gives 1 + 1000 * 0.002 = 3. A volume
            // above the last point takes that point's outflow, and one at or below the first point
            // gives 0. RouteReservoirs repeats this rule in every step and must stay in line with
            // it.
            for (int i = n - 1; i >= 1; --i)
                if (volume > r.rulevolume[At(i)]) {
                    r.outflow = (volume - r.rulevolume[At(i)]) * r.ruleslope[At(i)] + r.ruleoutflow[At(i)];
                    break;
                }
        }
    }
}

// Starts from the top of the file each time, so the sections may stand in any order. It compares
// one token and drops the rest of its line, which leaves the file just behind the heading. It
// returns only when the heading was found and throws 34 otherwise.
void routingclass::FindSection(ControlFile& file, const std::string& text) {
    file.Rewind();
    std::string token;
    std::string rest;
    while (true) {
        if (!file.ReadToken(token)) {
            log << "Abschnitt " << text << " nicht gefunden in Steuerdatei\n";
            throw 34;
        }
        file.ReadRestOfLine(rest);
        if (token == text) return;
    }
}

// ---------------------------------------------------------------- areas

void routingclass::CheckAreas() {
    // Turns the area shares of the subbasin and its tributaries into weights that add up to
    // tg_factor. Inflow channels get none here, as RouteTimeStep weighs them by their own area.
    std::vector<float>& share = (*abfrel)[0];
    const int outlet = codemap[tg_code];
    float sum = 0;
    for (int i = 0; i <= n_ol; ++i) {
        const int code = chancode[At(i)];
        // A tributary that carries the outlet's own code gets weight 0, because element 0 already
        // counts that share.
        chanweight[At(i)] = i >= 1 && code == tg_code ? 0.0f : share[At(codemap[code])];
        sum += chanweight[At(i)];
    }
    for (int i = n_ol + 1; i <= n_ol + n_sumtrib; ++i) {
        float w = share[At(codemap[chancode[At(i)]])];
        // The first element of a member list is its length, so the members start at 1. The
        // channel's own code is not among them and is added separately.
        const std::vector<int>& m = members[At(i)];
        for (std::size_t j = 1; j < m.size(); ++j) w += share[At(codemap[m[j]])];
        chanweight[At(i)] = w;
        sum += w;
    }
    for (int i = 0; i <= n_ol + n_sumtrib; ++i)
        chanweight[At(i)] = sum > 0 ? chanweight[At(i)] / sum * tg_factor : 0.0f;
    // Replaces the outlet's own share by that of its whole catchment. With 0.1 of its own and
    // tributaries of 0.3 and 0.1 it becomes 0.5, and the weights are 0.2, 0.6 and 0.2 for a
    // tg_factor of 1. An outlet downstream reads this slot as its tributary's share, so upstream
    // outlets must come first. A second call would count the tributaries twice.
    share[At(outlet)] = sum;
    (*abfrel)[1][At(outlet)] = tg_factor;

    const float total = share[0];
    if (total > 0) {
        const float area = total * sum;
        if (std::fabs(area - tg_area) > 0.001) {
            log << "Basin " << tg_code << ": area in contr.file: " << tg_area << " <-> zone-grid " << area
                << " (adjusted to the latter)\n";
            tg_area = share[At(outlet)] * total;
        }
    }
    // Abstraction limits given in m3/s, in mm per step over the area as it now stands.
    for (int k = 1; k <= n_al; ++k)
        if (alunitm3s[At(k)] == 1) {
            // Uses tg_area after the adjustment above, so this loop must stay behind it. With dt =
            // 60 and 36 km2, 1 m3/s becomes 0.06 * 60 / 36 = 0.1 mm per step. The limits are
            // overwritten in place, so the conversion may run only once.
            const float a = tg_area / tg_factor;
            for (float* v : {&althreshold[At(k)], &almax[At(k)]}) {
                if (!IsFiniteFloat(*v * 0.06 * dt / a)) {
                    log << "abstraction " << alcode[At(k)] << " at the outlet of subbasin " << tg_code << ": "
                        << *v << " m^3/s gives no finite value in mm per time step\n";
                    throw 17;
                }
                *v = ToMillimetres(*v, a);
            }
        }
}

// ---------------------------------------------------------------- channels

void routingclass::SetChannel(int r, int code, const std::vector<int>& memberbuffer, int sub, int flag, float kh,
                              float kv, float bm, float bf, float tm, float ksm, float ksf, float slope,
                              float length, float area, float q_min, float q_max, float n_int) {
    // Sets up one channel: it computes the table of discharge, depth, velocity and travel time,
    // then the number of sub-channels, the length of the delay history and the row thresholds. The
    // later parts read the earlier ones, so their order matters.
    const std::size_t c = At(r);
    chancode[c] = code;
    if (r > n_ol && r <= n_ol + n_sumtrib) {
        // The buffer starts with the count and the copy keeps it, so a stored list reads {2, 5, 8}
        // for two members.
        const int count = memberbuffer.empty() ? 0 : memberbuffer[0];
        members[c].assign(memberbuffer.begin(), memberbuffer.begin() + count + 1);
    }
    // Values of zero or less, and values that are not numbers, give way to the default. Width,
    // length and area must be positive because the table divides by them or by what follows from
    // them.
    auto orDefault = [](float v, float d) { return v > 0 ? v : d; };
    kh = orDefault(kh, 0.01f);
    kv = orDefault(kv, 0.01f);
    cm[c] = kh;
    cf[c] = kv;
    width_m[c] = orDefault(bm, 0.1f);
    width_f[c] = orDefault(bf, 0.1f);
    depth_m[c] = orDefault(tm, 0.1f);
    kst_m[c] = orDefault(ksm, 1.0f);
    kst_f[c] = orDefault(ksf, 1.0f);
    // The default is about the root of a slope of 0.001.
    sqrt_slope[c] = slope > 0 ? std::sqrt(slope) : 0.0316f;
    chanlength[c] = orDefault(length, 1.0f);
    chanarea[c] = orDefault(area, 1e-6f);
    qmin[c] = q_min;
    qmax[c] = q_max;
    nint[c] = n_int;
    subint = sub;
    fc2flag = flag;

    // The series are shared by all channels of the outlet and allocated with the first one, so
    // channel 1 must be set up before anything is routed.
    if (r == 1) {
        try {
            outletseries.assign(At(ntr) + 1, std::vector<float>(At(subint) + 1, 0.0f));
            channelseries.assign(At(ntr) + 1, std::vector<float>(At(subint) + 1, 0.0f));
        } catch (const std::bad_alloc&) {
            log << "memory allocation error in SetChannel()\n";
            throw 1;
        }
    }

    wqtable& w = wqtab[c];
    const int I = static_cast<int>(n_int);
    // Rows 1 to I + 1 are used and row 0 stays empty.
    const std::size_t rows = At(I) + 2;
    {
        std::vector<float>* arrays[] = {&w.q, &w.q_mm, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.Rm, &w.Rf, &w.dm, &w.df};
        int number = 1017;
        try {
            for (std::vector<float>* a : arrays) {
                a->assign(rows, 0.0f);
                ++number;
            }
            w.delta.assign(rows, 0);
            ++number;
            w.fpshare.assign(rows, 0.0f);
        } catch (const std::bad_alloc&) {
            log << "memory allocation error " << number << " \n";
            throw 1;
        }
    }

    const float bmain = width_m[c];
    const float bflood = width_f[c];
    const float depth = depth_m[c];
    const float kmain = kst_m[c];
    const float kflood = kst_f[c];
    const float s = sqrt_slope[c];
    // The discharges of the table are evenly spaced in the logarithm. With qmin 10, qmax 1000 and
    // 10 intervals the step is 0.4605, so row 1 holds 10, row 6 holds 100 and row 11 holds 1000.
    // RowOfDischarge relies on this spacing.
    logstep[c] = std::log(q_max / q_min) / n_int;
    float runlog = std::log(q_max) + logstep[c];
    // The starting guess for the velocity. It is carried from row to row, so each smaller
    // discharge starts from the solution of the next larger one.
    float vm = 1;
    for (int i = I + 1; i >= 1; --i) {
        const std::size_t k = At(i);
        runlog -= logstep[c];
        w.q[k] = std::exp(runlog);
        // The inverse of tolitres: at dt = 60, 277.8 l/s/km2 is 1 mm. The next line multiplies by
        // the area to get m3/s.
        w.q_mm[k] = static_cast<float>(w.q[k] * 0.0036 * dt / 60);
        float Qm = w.Q[k] = w.q[k] / 1000 * chanarea[c];
        float Qf = 0, df = 0, vf = 0, Rf = 0, dm = 0, Rm = 0;
        // First all water is put into the main channel. Only if its depth then exceeds the bank
        // does the loop below share it with the flood plain.
        SolveManningStrickler(Qm, bmain, dm, Rm, vm, kmain, s, 0.005f, 50);
        if (dm > depth) {
            vf = vm;
            for (int it = 1; it <= 50; ++it) {
                const float dm_old = dm;
                const float Qm_old = Qm;
                // The new level is the mean of the two water levels, the flood plain's being
                // measured from the bank. With a bank at 2 m, a channel depth of 3 m and a dry
                // plain, it becomes 2.5 m, which puts 0.5 m on the plain.
                dm = static_cast<float>((dm_old + df + depth) * 0.5);
                df = dm - depth;
                if (dm < dm_old) {
                    // Moves the smaller of the two discharges that the change of level means for
                    // either section, and takes from one what it gives to the other, so Qm + Qf
                    // keeps the total. For a drop of 0.5 m, 10 m against 50 m of width and 1 m/s
                    // in both, 5 m3/s move.
                    const float m = std::min((dm_old - dm) * bmain * vm, (dm_old - dm) * bflood * vf);
                    Qm = Qm_old - m;
                    Qf = Qf + (Qm_old - Qm);
                } else {
                    const float m = std::min((dm - dm_old) * bmain * vm, (dm - dm_old) * bflood * vf);
                    Qm = Qm_old + m;
                    Qf = Qf - (Qm - Qm_old);
                }
                SolveManningStrickler(Qm, bmain, dm, Rm, vm, kmain, s, 0.005f, 50);
                SolveManningStrickler(Qf, bflood, df, Rf, vf, kflood, s, 0.005f, 50);
                // The split is settled when both levels agree to 1 cm; otherwise the result after
                // 50 rounds stands.
                if (std::fabs(dm - df - depth) <= 0.01) break;
            }
        }
        w.vm[k] = vm;
        w.vf[k] = vf;
        // The mean velocity is weighted by discharge. The travel time below follows from it in
        // hours: 7200 m at 2 m/s take 1 h.
        w.v[k] = Qm / (Qm + Qf) * vm + Qf / (Qm + Qf) * vf;
        w.Rm[k] = Rm;
        w.Rf[k] = Rf;
        w.dm[k] = dm;
        w.df[k] = df;
        w.fpshare[k] = Qf / (Qf + Qm);
        w.t[k] = chanlength[c] / w.v[k] / 3600;
    }

    // A channel without a finite travel time cannot be routed (no velocity, or an overflow).
    for (int i = 1; i <= I + 1; ++i)
        if (!std::isfinite(w.t[At(i)]))
            ChannelError(r, StringPrintf("has no finite travel time at %g l/s/km2 (check its values)",
                                         static_cast<double>(w.q[At(i)])));
    // Every sub-channel takes at least subint positions of the delay history: a count that
    // cannot fit is stopped before the count is taken.
    const double t1 = w.t[1];
    const double tI = w.t[At(I) + 1];
    // The number of sub-channels the loop below will arrive at, before rounding up, taken from the
    // same condition solved for the count. Testing it first keeps a hopeless channel from running
    // through a long count.
    const double needed = std::max(1.0, (t1 - tI) * 60 / dt);
    auto tooLong = [&](double positions) {
        ChannelError(r, StringPrintf("has travel times of %g h at qmin and %g h at qmax, which need %.4g delay "
                                     "positions, more than the %.0f a channel can hold",
                                     t1, tI, positions, kMaxDelayPositions));
    };
    if (needed * subint + subint > kMaxDelayPositions) tooLong(needed * subint + subint);

    // The fewest sub-channels for which the travel times at qmin and qmax differ by at most one
    // time step per sub-channel.
    w.nsubch = 1;
    // With 10 h at qmin, 2 h at qmax and a step of 60 minutes the loop stops at 8, where 10 / 8 =
    // 1.25 no longer exceeds 2 / 8 + 1. The second condition bounds the loop.
    while (w.t[1] / w.nsubch > w.t[At(I) + 1] / w.nsubch + dt / 60 && w.nsubch <= kMaxDelayPositions)
        w.nsubch += 1;

    // The delay of one sub-channel in sub-intervals, and the history it needs.
    double longest = 0;
    // Computed in double first, so that the limit is tested before the same delay is cast to int
    // below. A time of 1.25 h per sub-channel with dt = 60 and 4 sub-intervals per step gives 5.
    for (int i = 1; i <= I + 1; ++i) {
        const float quotient = w.t[At(i)] / w.nsubch / dt;
        longest = std::max(longest, std::trunc(static_cast<double>(quotient) * 60 * subint));
    }
    const double positions = (subint + longest) * w.nsubch + subint;
    // The negated comparison also stops a count that is not a number.
    if (!(positions <= kMaxDelayPositions)) tooLong(positions);

    const long nsc = static_cast<long>(w.nsubch);
    int number = 1030;
    try {
        w.Qaus = matrix(0, nsc + 1, 0, subint + 1);
        number = 1031;
        w.qvzuq.assign(static_cast<std::size_t>(nsc) + 2, 0.0f);
        number = 1032;
        w.lastpos.assign(static_cast<std::size_t>(nsc) + 2, 0);
        number = 1033;
        w.subchannel.assign(At(ntr) + 1, std::vector<float>(static_cast<std::size_t>(nsc) + 2, 0.0f));
    } catch (...) {
        log << "memory allocation error " << number << " \n";
        throw 1;
    }

    // kh and kv are hours; the storages act once per step (on an hourly step exactly exp(-1 / k)).
    const double stephours = static_cast<double>(dt) / 60.0;
    // From here on cm and cf hold factors per step and no longer hours. A constant of 10 h on an
    // hourly step keeps 0.905 of the stored flow.
    cm[c] = static_cast<float>(std::exp(-stephours / kh));
    cf[c] = static_cast<float>(std::exp(-stephours / kv));

    int largest = 0;
    for (int i = 1; i <= I + 1; ++i) {
        const float quotient = w.t[At(i)] / w.nsubch / dt;
        w.delta[At(i)] = static_cast<int>(static_cast<double>(quotient) * 60 * subint);
        largest = std::max(largest, w.delta[At(i)]);
    }
    // Each sub-channel needs room for its longest delay plus one step. Four sub-intervals, a
    // longest delay of 5 and 8 sub-channels give (4 + 5) * 8 = 72 positions; BindFlowArrays adds
    // the room for the series that enters.
    w.nstore = static_cast<int>(static_cast<float>(subint + largest) * w.nsubch);
    FindRowThresholds(r);
}

// Does not return: it names the channel in the log and throws 17. Inflows are named by their own
// code, other channels by the subbasin's.
void routingclass::ChannelError(int r, const std::string& reason) const {
    const bool inflow = r > n_ol + n_sumtrib;
    const int code = inflow ? zlcode[At(r - n_ol - n_sumtrib)] : chancode[At(r)];
    log << "the channel of " << (inflow ? "inflow " : "subbasin ") << code << " to the outlet of subbasin " << tg_code
        << " " << reason << "\n";
    throw 17;
}

// Finds the velocity of a rectangular section by repeated substitution: the area is Q / v, which
// gives the depth, the hydraulic radius and a new v, until v changes by no more than the
// tolerance. v must hold a starting guess. With Q = 10, b = 10, k = 30, a slope root of 0.0316 and
// v = 1, the depth is 1, R is 10 / 12 and the new v is about 0.84. A discharge of 0 ends with
// depth and velocity 0.
void routingclass::SolveManningStrickler(float Q, float b, float& depth, float& R, float& v, float k,
                                         float sqrtslope, float tolerance, int limit) {
    for (int it = 1; it <= limit; ++it) {
        const float A = v > 0 ? Q / v : 0.0f;
        depth = A / b;
        const float P = 2 * depth + b;
        float vnew = 0;
        if (P > 0) {
            R = A / P;
            vnew = R > 0 ? static_cast<float>(sqrtslope * k * std::pow(static_cast<double>(R), 0.66667)) : 0.0f;
        } else {
            R = 0;
        }
        const float vold = v;
        v = vnew;
        if (std::fabs(vold - vnew) <= tolerance) break;
    }
}

// Gives the row whose discharge lies just below q. In a table from 10 to 1000 with 10 intervals, q
// = 150 gives ln(15) / 0.4605 = 5.88, rounded up to row 6, which holds 100. Flows at or under qmin
// take row 1 and large ones the last row. The floor of 1e-7 keeps the logarithm defined for zero
// and negative flows, which withdrawals can cause.
int routingclass::RowOfDischarge(std::size_t c, float q) const {
    if (q < 1e-7f) q = 1e-7f;
    const int top = static_cast<int>(1 + nint[c]);
    int i = 1;
    if (logstep[c] > 0) {
        const float f = std::ceil(std::log(q / qmin[c]) / logstep[c]);
        if (f > static_cast<float>(top)) return top;
        i = f >= 1 ? static_cast<int>(f) : 1;
    }
    return std::min(i, top);
}

// The direct look-up for a flow in mm per step, without the thresholds that TableRow uses.
// InitChannelState calls it.
int routingclass::FindTableIndex(int r, float x) const {
    return RowOfDischarge(At(r), static_cast<float>(x * (16666.668 / dt)));
}

namespace {

std::int32_t Bits(float x) { return std::bit_cast<std::int32_t>(x); }
float FromBits(std::int32_t b) { return std::bit_cast<float>(b); }

// Discharges this many float steps from a row threshold take the logarithm: far more than the
// rounding of the logarithm and the divisions can move a threshold.
constexpr std::int32_t kThresholdMargin = 4096;

}  // namespace

// Finds for each row from 2 on the smallest discharge that reaches it, so that TableRow can
// compare numbers instead of taking a logarithm. Entry m - 2 belongs to row m. It calls
// RowOfDischarge and so needs qmin, logstep and nint of the channel.
void routingclass::FindRowThresholds(int r) {
    const std::size_t c = At(r);
    std::vector<std::int32_t>& t = rowthresholds[c];
    t.clear();
    const int top = static_cast<int>(1 + nint[c]);
    // Positive floats order as their bit patterns; the row rises with the discharge.
    const std::int32_t lo = Bits(1e-7f);
    const std::int32_t hi = Bits(std::numeric_limits<float>::infinity());
    for (int m = 2; m <= top; ++m) {
        // Thresholds never fall from one row to the next, so the search for a row can start at the
        // one before.
        std::int32_t below = t.empty() ? lo : t.back();
        if (RowOfDischarge(c, FromBits(below)) >= m) {
            t.push_back(below);
            continue;
        }
        std::int32_t above = hi;
        // Without all thresholds every look-up takes the logarithm.
        if (RowOfDischarge(c, FromBits(above)) < m) {
            t.clear();
            return;
        }
        // Throughout the loop below lies under row m and above reaches it. Halving the distance
        // between the bit patterns ends at two neighbouring floats after about 31 rounds.
        while (above - below > 1) {
            const std::int32_t mid = below + (above - below) / 2;
            if (RowOfDischarge(c, FromBits(mid)) >= m)
                above = mid;
            else
                below = mid;
        }
        t.push_back(above);
    }
}

// Gives the same row as RowOfDischarge, mostly without a logarithm. A discharge that passes the
// thresholds of rows 2 to 6 counts 5 and gets row 6. Near a threshold the rounding of the
// logarithm could decide otherwise than the bisection did, so those cases are handed over.
int routingclass::TableRow(int r, float x) const {
    const std::size_t c = At(r);
    float q = static_cast<float>(x * tolitres);
    if (q < 1e-7f) q = 1e-7f;
    const std::vector<std::int32_t>& t = rowthresholds[c];
    // A value that is not a number has no place in the order of bit patterns, and an empty list
    // means that FindRowThresholds found no complete set.
    if (std::isnan(q) || t.empty()) return RowOfDischarge(c, q);
    const std::int32_t b = Bits(q);
    // The thresholds at or below the discharge; one of its two neighbours too close takes the
    // logarithm.
    const std::int32_t* at = t.data();
    const int n = static_cast<int>(t.size());
    int count = 0;
    for (int m = 0; m < n; ++m) count += at[m] <= b ? 1 : 0;
    if ((count > 0 && b - at[count - 1] <= kThresholdMargin) || (count < n && at[count] - b <= kThresholdMargin))
        return RowOfDischarge(c, q);
    return 1 + count;
}

int routingclass::LargestStore() const {
    int largest = 0;
    for (int r = 1; r <= ChannelCount(); ++r) largest = std::max(largest, wqtab[At(r)].nstore);
    return largest;
}

void routingclass::WriteWqTables() {
    const std::string rule(42, '-');
    const std::string line(79, '-');
    for (int r = 1; r <= ChannelCount(); ++r) {
        const std::size_t c = At(r);
        const bool inflow = r > n_ol + n_sumtrib;
        const int inflowcode = inflow ? zlcode[At(r - n_ol - n_sumtrib)] : 0;
        // The number in the file name is the slot of the flow arrays and not the code from the
        // control file. Slot 7 gives wq_table.007.
        const int number = inflow ? nsub + inflowcode : codemap[chancode[c]];
        const std::string name = StringPrintf(inflow ? "wq_tabZL.%.3d" : "wq_table.%.3d", number);

        std::string text;
        if (inflow) {
            text = StringPrintf("waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                                inflowcode, tg_code);
        } else if (r > n_ol) {
            const std::vector<int>& m = members[c];
            const int count = m.empty() ? 0 : m[0];
            text = StringPrintf("waterlevel-discharge-table for the channel of subbasins %d", chancode[c]);
            // The channel's own code is already written, so the members follow with commas and the
            // last one with "and": code 3 with members 5 and 8 reads "3, 5 and 8".
            for (int j = 1; j < count; ++j) text += StringPrintf(", %d", m[At(j)]);
            if (count >= 1) text += StringPrintf(" and %d", m[At(count)]);
            text += StringPrintf(" to the outlet of subbasin %d\n", tg_code);
        } else {
            text = StringPrintf("waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                                chancode[c], tg_code);
        }
        const wqtable& w = wqtab[c];
        const float slope = sqrt_slope[c] * sqrt_slope[c];
        text += "input parameters from the control file:\n" + rule + "\n";
        text += StringPrintf("storage constant mean channel [h] : %7.2f\n", StorageHours(cm[c], dt / 60.0));
        text += StringPrintf("storage constant flood plain [h]  : %7.2f\n", StorageHours(cf[c], dt / 60.0));
        text += StringPrintf("width of the mean channel [m]     : %7.2f\n", width_m[c]);
        text += StringPrintf("width of flood plains  [m]        : %7.2f\n", width_f[c]);
        text += StringPrintf("depth of mean channel  [m]        : %7.2f\n", depth_m[c]);
        text += StringPrintf("Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", kst_m[c]);
        text += StringPrintf("Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", kst_f[c]);
        text += StringPrintf("slope angle            [1/1]      : %7.4f\n", slope);
        text += StringPrintf("channel length         [m]        : %7.1f\n", chanlength[c]);
        text += StringPrintf("catchment area         [km^2]     : %7.2f\n", chanarea[c]);
        text += StringPrintf("min. spec. discharge   [l/s/km^2] : %7.1f\n", qmin[c]);
        text += StringPrintf("max. spec. discharge   [l/s/km^2] : %7.1f\n", qmax[c]);
        text += StringPrintf("intervals for w-q-table[-]        : %7.0f\n", nint[c] + 1);
        text += StringPrintf("sub-intervals (time)   [-]        : %7d  \n", subint);
        text += StringPrintf("number of sub-channels            : %7.0f\n", w.nsubch);
        text += StringPrintf("total number of storage elements  : %7d  \n", w.nstore + subint);
        text += line + "\n";
        text += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
        text += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
        text += line + "\n";
        const int I = static_cast<int>(nint[c]);
        for (int i = 1; i <= I + 1; ++i) {
            const std::size_t k = At(i);
            text += StringPrintf("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", i,
                                 w.q_mm[k], w.q[k], w.Q[k], w.dm[k], w.df[k], w.v[k], w.vm[k], w.vf[k], w.t[k],
                                 w.delta[k], w.fpshare[k]);
        }

        // A table file is for inspection only: one that cannot be written is reported and skipped.
        tablefiles.push_back(name);
        if (PendingOutputs::CreateReport(name, text) != PendingOutputs::Result::kOk)
            log << "error opening file " << name << SystemReason(errno) << " (check user rights or disk space)\n";
    }
}

void routingclass::SetMaxIrrigArrays(ZoneArrays* irrig, ZoneArrays* fromreservoirs) {
    maxirrig = irrig;
    maxirrigfromreservoirs = fromreservoirs;
}

// ---------------------------------------------------------------- the run

int routingclass::ChannelSlot(int j) const {
    // The flow arrays hold the subbasins in slots 1 to nsub, then inflows and abstractions at nsub
    // plus their code. With 20 subbasins, inflow 3 uses slot 23. A joined channel uses the slot of
    // its own code, where RouteTimeStep puts the joined flow.
    if (j > n_ol + n_sumtrib) return nsub + zlcode[At(j - n_ol - n_sumtrib)];
    return codemap[chancode[At(j)]];
}

// Calls f for the slots of the members and last for the channel's own. A single tributary has an
// empty member list, so f runs once and callers need not tell the two kinds apart.
template <class F>
void routingclass::ForTributarySlots(int j, F&& f) const {
    const std::vector<int>& m = members[At(j)];
    for (std::size_t i = 1; i < m.size(); ++i) f(codemap[m[i]]);
    f(codemap[chancode[At(j)]]);
}

// Mixes two concentrations by the size of their flows. The absolute weights keep the result
// between a and b even when a flow is negative, and two zero flows give 0. For 10 at weight 3 and
// 2 at weight 1 the result is 8.
double routingclass::MixWeighted(double a, double b, double wa, double wb) {
    const double sum = std::fabs(wa) + std::fabs(wb);
    return sum == 0 ? 0.0 : (std::fabs(wa) * a + std::fabs(wb) * b) / sum;
}

float routingclass::LargestOfSubintervals(const std::vector<float>& series) const {
    float largest = series[1];
    for (int i = 2; i <= subint; ++i) largest = std::max(largest, series[At(i)]);
    return largest;
}

// Connects the description to the shared flow arrays and fills the delay histories with the
// starting flow, so that the channels begin in a steady state. It needs the history lengths from
// SetChannel. The arrays stay the caller's and must outlive the routing.
void routingclass::BindFlowArrays(ZoneArrays* in, SlotRows* subinterval, SlotRows* rows,
                                  const std::vector<std::vector<float>>* observed, const std::vector<int>* columns) {
    input = in;
    subinput = subinterval;
    history = rows;
    window = observed;
    columnmap = columns;
    // A description of its outlet alone routes nothing but still needs its outlet series.
    if (outletseries.empty()) {
        subint = static_cast<int>((*subinput)[0].size()) - 1;
        outletseries.assign(At(ntr) + 1, std::vector<float>(At(subint) + 1, 0.0f));
    }
    ZoneArrays& q = *input;
    for (int k = 1; k <= n_zl; ++k) {
        const int j = n_ol + n_sumtrib + k;
        q[0][At(nsub + zlcode[At(k)])] = ToMillimetres(zlinflow[0][At(k)], chanarea[At(j)]);
    }
    auto fill = [&](int j, int z, bool tributary) {
        // The last sub-channel writes up to position nstore + subint. With 72 and 4 that is
        // position 76, so the row has 77 elements including the unused one at 0. RouteSubchannel
        // does not check its positions, so a shorter row would be overrun.
        const std::size_t length = At(wqtab[At(j)].nstore + subint) + 1;
        try {
            for (int k = 0; k <= ntr; ++k) {
                std::vector<float>& row = (*history)[At(k)][At(z)];
                float value = q[At(k)][At(z)];
                // An observed discharge, where the subbasin has a column for one, replaces the
                // computed flow as the starting value. This applies to water only.
                if (k == 0 && tributary && fc2flag != 0 && window != nullptr && !window->empty() &&
                    columnmap != nullptr && (*columnmap)[At(z)] > 0)
                    value = (*window)[10][At((*columnmap)[At(z)])];
                row.assign(length, value);
                row[0] = 0;
            }
        } catch (const std::bad_alloc&) {
            log << "error allocating memory for flow-arrays\n";
            throw 1;
        }
    };
    for (int j = 1; j <= n_ol + n_sumtrib; ++j) ForTributarySlots(j, [&](int z) { fill(j, z, true); });
    for (int j = n_ol + n_sumtrib + 1; j <= ChannelCount(); ++j) fill(j, ChannelSlot(j), false);

    int longest = 0;
    for (int j = 1; j <= ChannelCount(); ++j)
        for (int d : wqtab[At(j)].delta) longest = std::max(longest, d);
    // The decay factors for every delay that occurs are computed once, which spares
    // RouteSubchannel an exponential per tracer and sub-channel. The initial value of 1 stands for
    // water.
    decaybydelay.assign(At(ntr) + 1, std::vector<double>(At(longest) + 1, 1.0));
    for (int k = 1; k <= ntr; ++k)
        for (int d = 0; d <= longest; ++d) decaybydelay[At(k)][At(d)] = SubintervalDecay(k, d);
}

// The share of a tracer left after d sub-intervals, with the half-life in days. The constant is 1
// / ln 2. With dt = 60 and 4 sub-intervals, d = 48 is half a day, and a half-life of 0.5 leaves
// one half. A radioactive tracer with no positive half-life decays completely.
double routingclass::SubintervalDecay(int k, int d) const {
    const tracerinfo& t = tracers[k];
    if (t.radioactive != 1) return 1;
    if (t.half_time > 0)
        return std::exp(-(d * static_cast<double>(dt) / subint / 60 / 24) / (t.half_time * 1.442695041111));
    return 0;
}

// Sets the previous outflow of each sub-channel to the starting flow, so that the storages neither
// rise nor fall at first. It reads the flows through input and must follow BindFlowArrays.
void routingclass::InitChannelState() {
    const ZoneArrays& q = *input;
    for (int j = 1; j <= ChannelCount(); ++j) {
        wqtable& w = wqtab[At(j)];
        const float x = q[0][At(ChannelSlot(j))];
        const int idx = FindTableIndex(j, x);
        const int stride = subint + w.delta[1];
        for (int s = 1; s <= static_cast<int>(w.nsubch); ++s) {
            for (int i = 1; i <= subint; ++i) w.Qaus[s][i] = x;
            w.qvzuq[At(s)] = 0;
            // The same position that RouteSubchannel leaves behind for this delay. If the first
            // step has the same delay, there is no gap to fill.
            w.lastpos[At(s)] = (s - 1) * stride + subint + w.delta[At(idx)];
        }
    }
}

// Only hints to the processor: it loads what the next channel will use while the current one is
// computed, and changes no result. A number past the last channel is allowed and ignored.
void routingclass::PrefetchChannel(int j) const {
    if (j > ChannelCount()) return;
    const int z = ChannelSlot(j);
    constexpr std::size_t kLine = 64 / sizeof(float);
    for (int k = 0; k <= ntr; ++k) {
        const std::vector<float>& row = (*history)[At(k)][At(z)];
        for (std::size_t p = 0; p < row.size(); p += kLine) __builtin_prefetch(row.data() + p, 1);
    }
    const wqtable& w = wqtab[At(j)];
    const int last = static_cast<int>(w.nsubch);
    for (int s = 1; s <= last; ++s) __builtin_prefetch(w.Qaus[s], 1);
    __builtin_prefetch(w.delta.data());
    __builtin_prefetch(w.fpshare.data());
    __builtin_prefetch(w.lastpos.data(), 1);
    __builtin_prefetch(w.qvzuq.data(), 1);
    __builtin_prefetch(rowthresholds[At(j)].data());
}

// Passes the series of one step through sub-channel s: it picks the delay from the largest inflow,
// puts the series into the history, moves the block on by one step and sends the water that leaves
// through the two storages. The water series is replaced by the outflow, which is the inflow of
// the next call.
void routingclass::RouteSubchannel(int j, int s) {
    wqtable& w = wqtab[At(j)];
    float* const* rows = historyrow.data();
    std::vector<float>& series = channelseries[0];
    const int d = w.delta[At(TableRow(j, LargestOfSubintervals(series)))];
    for (int k = 1; k <= ntr; ++k) {
        const std::vector<double>& f = decaybydelay[At(k)];
        tracers[k].decayfactor_routing = At(d) < f.size() ? f[At(d)] : SubintervalDecay(k, d);
    }
    // Sub-channel s owns the positions b + 1 to b + stride, and the first subint of them leave in
    // this step. For s = 1, 4 sub-intervals and a delay of 5, P is 10: the new series enters at 10
    // to 13 and the move by 4 brings it to 6 to 9, so its first value leaves 5 sub-intervals after
    // the first position.
    const int stride = subint + w.delta[1];
    const int b = (s - 1) * stride;
    const int P = b + d + subint + 1;
    const int L = w.lastpos[At(s)];
    // When the delay has grown since the last step, the positions between the old series and the
    // new one are empty. They take the smaller of the two neighbouring flows, so the gap adds no
    // peak. The choice is made on the water, and the tracers follow the same side. When the delay
    // has shrunk, the new series overwrites the older values from P on.
    if (L + 1 < P) {
        const bool keep = rows[0][L] < series[1];
        for (int k = 0; k <= ntr; ++k) {
            float* h = rows[k];
            const float value = keep ? h[L] : channelseries[At(k)][1];
            for (int p = L + 1; p < P; ++p) h[p] = value;
        }
    }
    // The new series goes behind the delay (positions P..P+subint-1), then the block moves on
    // by one step; a tracer decays by the sub-interval factor of this delay (water and stable
    // tracers by 1, which leaves every value as it is). Both in one pass: a position of the
    // block whose source is one of the new positions takes the series, and the new positions
    // above the block keep it.
    const int end = P + subint;
    const int above = std::max(P, b + stride + 1);
    for (int k = 0; k <= ntr; ++k) {
        float* h = rows[k];
        // Offset so that c[P] is the first sub-interval of the series, which lets the loops index
        // it by history position.
        const float* c = channelseries[At(k)].data() + 1 - P;
        const float f = k >= 1 ? static_cast<float>(tracers[k].decayfactor_routing) : 1.0f;
        for (int p = b + 1; p <= b + stride; ++p) {
            const int from = p + subint;
            h[p] = (from >= P && from < end ? c[from] : h[from]) * f;
        }
        for (int p = above; p < end; ++p) h[p] = c[p];
    }
    // After the move the new series ends here, subint positions below where it was written.
    w.lastpos[At(s)] = P - 1;

    const float* h = rows[0];
    float top = h[b + 1];
    for (int i = 2; i <= subint; ++i) top = std::max(top, h[b + i]);
    // The share on the flood plain follows the largest flow leaving in this step. The previous
    // outflow is split by the share of its own step, fp, because that is how it was stored.
    const float f = w.fpshare[At(TableRow(j, top))];
    const float fp = w.qvzuq[At(s)];
    const float main = cm[At(j)];
    const float flood = cf[At(j)];
    float* out = w.Qaus[s];
    for (int i = 1; i <= subint; ++i) {
        const float x = h[b + i];
        const float prev = out[i];
        // Each storage gives (1 - factor) times its inflow plus factor times its part of the
        // previous outflow. With x = 4, f = 0.25, factors of 0.6 and 0.9, prev = 2 and fp = 0,
        // this is 1.2 + 1.2 + 0.1 + 0 = 2.5. prev is the same sub-interval of the last step, which
        // is why the factors are per step.
        const float value = x * (1 - f) * (1 - main) + main * prev * (1 - fp) + x * f * (1 - flood) + flood * prev * fp;
        series[At(i)] = value;
        out[i] = value;
    }
    w.qvzuq[At(s)] = f;
}

// Computes the outlet's flow for one step from the slots of its tributaries, which must already
// hold their flow of this step. A month below 1 marks an initial run, which leaves out irrigation,
// infiltration and the output rows.
void routingclass::RouteTimeStep(long year, long month, long day, long hour) {
    const bool init = month < 1;
    ZoneArrays& q = *input;
    SlotRows& sub = *subinput;
    const int o = codemap[tg_code];
    const float F = tg_factor;
    const std::vector<float>& share = (*abfrel)[0];
    const std::vector<float>& factor = (*abfrel)[1];
    PrefetchChannel(1);

    // Irrigation's river withdrawals at the channel entries, once per subbasin and step.
    if (withdrawals != nullptr && !init)
        for (int j = 1; j <= n_ol + n_sumtrib; ++j)
            ForTributarySlots(j, [&](int z) {
                // A nonzero entry shows that the subbasin was already handled in this step, so one
                // that feeds several channels gives its water only once. The flow is noted before
                // the demand is subtracted, as irrigation uses it in the next step as its limit.
                if ((*maxirrig)[0][At(z)] != 0) return;
                for (int k = 0; k <= ntr; ++k) (*maxirrig)[At(k)][At(z)] = sub[At(k)][1][At(z)];
                const float demand = static_cast<float>(withdrawals[z].sx);
                // The sub-intervals carry rates in mm per step and not portions of it, so the full
                // demand comes off each of them.
                for (int i = 1; i <= subint; ++i) sub[0][At(i)][At(z)] -= demand;
            });

    for (int i = 1; i <= subint; ++i) {
        outletseries[0][At(i)] = chanweight[0] * sub[0][At(i)][At(o)];
        for (int k = 1; k <= ntr; ++k) outletseries[At(k)][At(i)] = sub[At(k)][At(i)][At(o)];
    }

    for (int j = 1; j <= ChannelCount(); ++j) {
        const bool inflow = j > n_ol + n_sumtrib;
        const bool sumtrib = j > n_ol && !inflow;
        const int z = ChannelSlot(j);

        if (riverflow != nullptr && !init && !inflow)
            ForTributarySlots(j, [&](int y) {
                riverflow_table& e = riverflow[y];
                // The loss is converted in place by the factor that turns m3/s into mm per step,
                // so the entry holds mm afterwards. UpdateRiverflowTable sets it back to 0.
                e.river_infiltration = e.river_infiltration * 0.06 * dt / e.area;
                const float loss = static_cast<float>(e.river_infiltration);
                for (int i = 1; i <= subint; ++i) sub[0][At(i)][At(y)] -= loss;
            });

        if (inflow && zlmode[At(j - n_ol - n_sumtrib)] == kModeIntern) {
            // Abstract leaves internal transfers in m3/s in the slot of their code, and here they
            // become mm over the channel's area. The outlet that abstracts must be routed first
            // for the water to arrive in the same step.
            for (int i = 1; i <= subint; ++i)
                sub[0][At(i)][At(z)] = ToMillimetres(sub[0][At(i)][At(z)], chanarea[At(j)]);
            for (int k = 0; k <= ntr; ++k) q[At(k)][At(z)] = sub[At(k)][1][At(z)];
        }

        double weightsum = 0;
        if (sumtrib) {
            const std::vector<int>& m = members[At(j)];
            // The share per unit of factor is the weight of a tributary in the join. Weights of 2
            // and 1 with flows of 3 and 6 mm give (6 + 6) / 3 = 4 mm. Concentrations are weighted
            // by flow as well, so a dry tributary has no part in them.
            auto weight = [&](int y) { return static_cast<double>(share[At(y)]) / factor[At(y)]; };
            for (std::size_t c = 1; c < m.size(); ++c) weightsum += weight(codemap[m[c]]);
            weightsum += weight(z);
            for (int i = 1; i <= subint; ++i) {
                double flow = 0;
                for (int k = 0; k <= ntr; ++k) tracersum[At(k)] = 0;
                ForTributarySlots(j, [&](int y) {
                    // The channel's own slot is one of the sources and also receives the result,
                    // so the sum must be complete before it is overwritten.
                    const double wq = weight(y) * sub[0][At(i)][At(y)];
                    flow += wq;
                    for (int k = 1; k <= ntr; ++k) tracersum[At(k)] += sub[At(k)][At(i)][At(y)] * wq;
                });
                // Without flow the join carries no substance.
                sub[0][At(i)][At(z)] = weightsum != 0 ? static_cast<float>(flow / weightsum) : 0.0f;
                for (int k = 1; k <= ntr; ++k)
                    sub[At(k)][At(i)][At(z)] = flow != 0 ? static_cast<float>(tracersum[At(k)] / flow) : 0.0f;
            }
        }

        // The column map covers subbasins only; inflow slots lie above nsub and must not be looked
        // up in it.
        const int column = columnmap != nullptr && z <= nsub ? (*columnmap)[At(z)] : 0;
        const bool observed = fc2flag != 0 && window != nullptr && !window->empty() && column > 0;
        for (int i = 1; i <= subint; ++i) {
            channelseries[0][At(i)] = observed ? (*window)[10][At(column)] : sub[0][At(i)][At(z)];
            for (int k = 1; k <= ntr; ++k) channelseries[At(k)][At(i)] = sub[At(k)][At(i)][At(z)];
        }

        PrefetchChannel(j + 1);
        for (int k = 0; k <= ntr; ++k) historyrow[At(k)] = (*history)[At(k)][At(z)].data();
        // Water enters at the highest block and leaves at block 1. This order also protects the
        // history: block s may write its new series into the first positions of block s + 1, which
        // has by then given out its flow for the step.
        for (int s = static_cast<int>(wqtab[At(j)].nsubch); s >= 1; --s) RouteSubchannel(j, s);

        for (int i = 1; i <= subint; ++i) {
            const float x = channelseries[0][At(i)];
            // The channel's outflow as mm over the outlet's whole catchment. An inflow is scaled
            // by its area against tg_area, a join by its summed weight against the share that
            // CheckAreas stored for the outlet.
            float add = 0;
            if (inflow)
                add = x * chanarea[At(j)] / tg_area * F;
            else if (sumtrib)
                add = static_cast<float>(x * F / share[At(o)] * weightsum);
            else
                add = chanweight[At(j)] / factor[At(codemap[chancode[At(j)]])] * x;
            // The concentrations are mixed before the water is added, because the mixture needs
            // the outlet flow without this channel as its weight.
            for (int k = 1; k <= ntr; ++k)
                outletseries[At(k)][At(i)] = static_cast<float>(
                    MixWeighted(outletseries[At(k)][At(i)], channelseries[At(k)][At(i)], outletseries[0][At(i)], add));
            outletseries[0][At(i)] += add;
        }
    }

    // Element 0 gathers the sum over the step and must start at 0 each time.
    for (int k = 0; k <= ntr; ++k) outletseries[At(k)][0] = 0;
    for (int i = 1; i <= subint; ++i) {
        for (int k = 0; k <= ntr; ++k) sub[At(k)][At(i)][At(o)] = outletseries[At(k)][At(i)];
        outletseries[0][0] += outletseries[0][At(i)];
    }
    // The step's concentration is the flow-weighted mean, and the flow is the plain mean. Flows of
    // 1 and 3 with concentrations of 8 and 4 give a flow of 2 and 0.25 * 8 + 0.75 * 4 = 5. Without
    // a positive total the concentrations stay 0.
    const float total = outletseries[0][0];
    if (total > 0)
        for (int i = 1; i <= subint; ++i)
            for (int k = 1; k <= ntr; ++k)
                outletseries[At(k)][0] += outletseries[0][At(i)] / total * outletseries[At(k)][At(i)];
    q[0][At(o)] = total / static_cast<float>(subint);
    for (int k = 1; k <= ntr; ++k) q[At(k)][At(o)] = outletseries[At(k)][0];

    RouteReservoirs(init, year, month, day, hour);

    if (withdrawals != nullptr && !init) {
        // Converts between mm over the catchment and mm over the subbasin's own area. With a share
        // of 0.5, a weight of 0.1 and a factor of 1, 1 mm at the outlet offers 5 mm to the
        // subbasin, and a demand of 2 mm takes 0.4 mm from the outlet. The available amount is
        // noted before the withdrawal, which stops at 0.
        if ((*maxirrig)[0][At(o)] == 0) {
            (*maxirrig)[0][At(o)] =
                static_cast<float>(q[0][At(o)] * share[At(o)] / withdrawals[o].rel / F);
            for (int k = 1; k <= ntr; ++k) (*maxirrig)[At(k)][At(o)] = q[At(k)][At(o)];
        }
        const float r = static_cast<float>(withdrawals[o].rel / share[At(o)] * withdrawals[o].sx * F);
        for (int i = 1; i <= subint; ++i) sub[0][At(i)][At(o)] = std::max(0.0f, sub[0][At(i)][At(o)] - r);
        q[0][At(o)] = std::max(0.0f, q[0][At(o)] - r);
    }

    Abstract(init, year, month, day, hour);

    // Runs after Abstract, so that the rows and the amount offered to irrigation show the content
    // after all withdrawals. Each reservoir overwrites the offer of the one before, so that of the
    // last one stands, and RouteReservoirs charges the last one for it.
    if (n_sp > 0 && !init)
        for (int k = 1; k <= n_sp; ++k) {
            reservoirrecord& r = reservoirs[At(k)];
            if (maxirrigfromreservoirs != nullptr) {
                ZoneArrays& m = *maxirrigfromreservoirs;
                m[0][At(o)] = ToMillimetres(static_cast<float>(r.content[0] / 60 / dt), tg_area / F);
                for (int t = 1; t <= ntr; ++t) m[At(t)][At(o)] = static_cast<float>(r.content[At(t)]);
            }
            BufferReservoirRow(k, r.content, year, month, day, hour);
        }
}

// Sends the outlet flow through the reservoirs in series: the outflow of one replaces the flow in
// q and is the inflow of the next. Volumes are in m3, flows in m3/s.
void routingclass::RouteReservoirs(bool init, long, long, long, long) {
    ZoneArrays& q = *input;
    SlotRows& sub = *subinput;
    const int o = codemap[tg_code];
    const float area = tg_area / tg_factor;
    const double seconds = static_cast<double>(dt) * 60;
    for (int sp = 1; sp <= n_sp; ++sp) {
        reservoirrecord& r = reservoirs[At(sp)];
        // What irrigation took from the outlet's reservoirs in the last step left the last one,
        // whose content it saw.
        if (withdrawals != nullptr && !init && sp == n_sp)
            r.content[0] -= seconds * ToCubicMetres((*maxirrigfromreservoirs)[0][At(o)], area);
        const double inflow = ToCubicMetres(q[0][At(o)], area);
        // Decay comes first, so that it acts on what was stored and not on the new inflow. The
        // concentrations are then mixed with the old volume as weight, so the inflow may be added
        // to the content only afterwards.
        for (int k = 1; k <= ntr; ++k)
            if (tracers[k].radioactive == 1) r.content[At(k)] *= tracers[k].decayfactor;
        for (int k = 1; k <= ntr; ++k)
            r.content[At(k)] = MixWeighted(r.content[At(k)], q[At(k)][At(o)], r.content[0], inflow * seconds);
        r.content[0] += inflow * seconds;

        const int n = r.npoints;
        const double v = r.content[0];
        r.outflow = 0;
        if (n >= 1 && v > r.rulevolume[At(n)]) {
            r.outflow = r.ruleoutflow[At(n)];
        } else {
            for (int m = n - 1; m >= 1; --m)
                if (r.rulevolume[At(m)] < v) {
                    r.outflow = r.ruleoutflow[At(m)] + (v - r.rulevolume[At(m)]) * r.ruleslope[At(m)];
                    break;
                }
        }
        // The outflow cannot take more than the content: 1800 m3 on an hourly step allow at most
        // 1800 / 60 / 60 = 0.5 m3/s.
        if (v < seconds * r.outflow) r.outflow = v / 60 / dt;

        q[0][At(o)] = ToMillimetres(static_cast<float>(r.outflow), area);
        r.content[0] -= r.outflow * seconds;
        for (int k = 1; k <= ntr; ++k) q[At(k)][At(o)] = static_cast<float>(r.content[At(k)]);
        // The reservoir evens out the step, so all sub-intervals get the same flow and
        // concentration, and the course within the step is lost.
        for (int k = 0; k <= ntr; ++k)
            for (int i = 1; i <= subint; ++i) sub[At(k)][At(i)][At(o)] = q[At(k)][At(o)];
    }
}

// Takes the abstractions one after the other from the outlet flow or, if there are reservoirs,
// from the last reservoir's content expressed as mm per step. What is taken is reported in m3/s
// with the outlet's concentrations.
void routingclass::Abstract(bool init, long year, long month, long day, long hour) {
    totalabstraction = 0;
    if (n_al <= 0) return;
    ZoneArrays& q = *input;
    SlotRows& sub = *subinput;
    const int o = codemap[tg_code];
    const float area = tg_area / tg_factor;
    const double seconds = static_cast<double>(dt) * 60;
    const float available =
        n_sp > 0 ? ToMillimetres(static_cast<float>(reservoirs[At(n_sp)].content[0] / dt / 60), area) : q[0][At(o)];
    for (int a = 1; a <= n_al; ++a) {
        // Every abstraction works from the full available amount but must leave its threshold
        // after the earlier ones. With 10 mm available, threshold 4, fraction 0.5 and maximum 2.5,
        // the first wants 3 and gets 2.5. A second with threshold 6, fraction 1 and a higher
        // maximum wants 4 but gets 1.5, since 10 - 2.5 - 1.5 is 6.
        const double threshold = althreshold[At(a)];
        double x = available - totalabstraction >= threshold ? (available - threshold) * alfraction[At(a)] : 0.0;
        if (available - totalabstraction - x < threshold) x = available - totalabstraction - threshold;
        if (x < 0) x = 0;
        if (x > almax[At(a)]) x = almax[At(a)];
        totalabstraction += x;
        const float amount = static_cast<float>(x);

        abstraction[0] = ToCubicMetres(amount, area);
        for (int k = 1; k <= ntr; ++k) abstraction[At(k)] = q[At(k)][At(o)];
        if (!init) BufferAbstractionRow(a, abstraction, year, month, day, hour);
        if (n_sp > 0) {
            // An initial run leaves the reservoir's content as it is, while without reservoirs the
            // flow is reduced in both cases.
            if (!init) reservoirs[At(n_sp)].content[0] -= abstraction[0] * seconds;
        } else {
            q[0][At(o)] -= amount;
            for (int i = 1; i <= subint; ++i) sub[0][At(i)][At(o)] -= amount;
        }
        if (almode[At(a)] == kModeIntern) {
            // The slot of an internal transfer is nsub plus the abstraction's code, so the inflow
            // that receives it must carry the same code. It holds m3/s, unlike the mm of the
            // subbasin slots.
            const std::size_t slot = At(nsub + alcode[At(a)]);
            for (int i = 1; i <= subint; ++i) {
                sub[0][At(i)][slot] = abstraction[0];
                for (int k = 1; k <= ntr; ++k) sub[At(k)][At(i)][slot] = q[At(k)][At(o)];
            }
            q[0][slot] = abstraction[0];
        }
    }
}

// ---------------------------------------------------------------- riverflow table

void routingclass::InitRiverflowEntries(riverflow_table* table, int index) {
    // Tells each tributary's table entry which description and channel carry its water, then fills
    // in the flows. All subbasins of a joined channel get the channel's area. It reads the flow
    // slots through input, so BindFlowArrays must run before it.
    riverflow = table;
    if (riverflow == nullptr) return;
    for (int j = 1; j <= n_ol + n_sumtrib; ++j)
        ForTributarySlots(j, [&](int z) {
            riverflow_table& e = riverflow[z];
            e.routing_index = index;
            e.channel_index = j;
            e.area = chanarea[At(j)];
        });
    UpdateRiverflowTable();
}

// Publishes the current flow, discharge and velocity of the tributaries, and clears the
// infiltration so that the next step gathers it anew. The velocity is that of the table row for
// the flow and is not interpolated.
void routingclass::UpdateRiverflowTable() {
    if (riverflow == nullptr) return;
    const ZoneArrays& q = *input;
    for (int j = 1; j <= n_ol + n_sumtrib; ++j)
        ForTributarySlots(j, [&](int z) {
            riverflow_table& e = riverflow[z];
            e.river_infiltration = 0;
            e.spare = 0;
            for (int k = 0; k <= ntr; ++k) e.flow_mm[k] = q[At(k)][At(z)];
            const float x = q[0][At(z)];
            e.flowm3s = ToCubicMetres(x, chanarea[At(j)]);
            e.speed = wqtab[At(j)].v[At(TableRow(j, x))];
        });
}

// ---------------------------------------------------------------- inflow and output files

void routingclass::ReadInflows(ZoneArrays& in, long year, long month, long day, long hour) {
    // Reads one row per step from each external file, going on where SetInflow or the last call
    // stopped. The files must therefore have a row for each step without gaps.
    for (int k = 1; k <= n_zl; ++k) {
        if (zlmode[At(k)] != kModeExtern) continue;
        ControlFile& file = *zlfiles[At(k)];
        const std::size_t slot = At(nsub + zlcode[At(k)]);
        long date[4] = {0, 0, 0, 0};
        float discharge = 0;
        int count = 0;
        if (file.ReadLine(zlline)) {
            count = ScanExternRow(zlline, zlcolumn[At(k)], ntr, date, discharge, tracervalue);
            for (int t = 1; t <= ntr; ++t) in[At(t)][slot] = tracervalue[At(t)];
        }
        if (count != ntr + 5) {
            LogLine(log) << "error reading from " << zlfile[At(k)] << " for inflow " << zlcode[At(k)] << "\n"
                         << "there should be " << ntr + 1 << " data colums in this file (1 discharge, " << ntr
                         << " tracers)\n"
                         << "read: " << count << " (if 0, EOF is reached)\n";
            throw 35;
        }
        // Checked in double before it is stored as a float, because a large discharge on a tiny
        // area can exceed the float range.
        const double mm = discharge * 0.06 * dt / chanarea[At(n_ol + n_sumtrib + k)];
        if (!IsFiniteFloat(mm)) {
            LogLine(log) << "error reading from " << zlfile[At(k)] << " for inflow " << zlcode[At(k)] << "\n"
                         << "the discharge " << discharge << " m^3/s gives no finite value in mm per time step\n";
            throw 35;
        }
        in[0][slot] = static_cast<float>(mm);
        if (date[0] < 1000) date[0] += 1900;
        externdate = Date{date[3], date[2], date[1], date[0]};
        // A date that does not match ends the run with 36; the rows are not searched for a better
        // one.
        if (date[0] != year || date[1] != month || date[2] != day || date[3] != hour) {
            LogLine(log) << "error comparing dates in " << zlfile[At(k)] << ":\n     read: " << date[0] << "."
                         << date[1] << "." << date[2] << ", " << date[3] << ". h,\nshould be: " << year << "."
                         << month << "." << day << ", " << hour << ". h.\n";
            throw 36;
        }
    }
}

bool routingclass::AppendText(const std::string& path, const std::string& text) {
    SigintScope pause(sigint_arm);
    CFile file(path, "a+");
    if (!file) return false;
    const bool written = std::fputs(text.c_str(), file.get()) >= 0;
    // The file is closed even when writing failed, and both results count, since buffered text may
    // reach the disk only on closing.
    return file.Close() && written;
}

void routingclass::BufferReservoirRow(int k, const std::vector<double>& values, long year, long month, long day,
                                      long hour) {
    // A full buffer is written out before the new row goes in, so the row number stays within the
    // capacity. Rows start at 1: with two tracers the width is 7 and row 3 begins at value 21.
    if (sprowcount[At(k)] >= spcapacity[At(k)]) FlushReservoirFile(1, k);
    const std::size_t width = At(ntr + 5);
    double* row = sprows[At(k)].data() + At(sprowcount[At(k)] + 1) * width;
    row[0] = static_cast<double>(year);
    row[1] = static_cast<double>(month);
    row[2] = static_cast<double>(day);
    row[3] = static_cast<double>(hour);
    for (int t = 0; t <= ntr; ++t) row[4 + t] = values[At(t)];
    ++sprowcount[At(k)];
    spvalues[At(k)] = ntr + 5;
}

void routingclass::BufferAbstractionRow(int k, const std::vector<float>& values, long year, long month, long day,
                                        long hour) {
    // Other modes have neither a file nor a row buffer, so Abstract can call this for each
    // abstraction.
    if (almode[At(k)] != kModeExtern) return;
    if (alrowcount[At(k)] >= alcapacity[At(k)]) FlushAbstractionFile(1, k);
    const std::size_t width = At(ntr + 5);
    float* row = alrows[At(k)].data() + At(alrowcount[At(k)] + 1) * width;
    row[0] = static_cast<float>(year);
    row[1] = static_cast<float>(month);
    row[2] = static_cast<float>(day);
    row[3] = static_cast<float>(hour);
    for (int t = 0; t <= ntr; ++t) row[4 + t] = values[At(t)];
    ++alrowcount[At(k)];
    alvalues[At(k)] = ntr + 5;
}

// Writes the buffered rows of one reservoir behind the heading that SetReservoir created, and does
// nothing for a flag below 1. It throws 61 when the text cannot be appended.
void routingclass::FlushReservoirFile(int flag, int k) {
    if (flag < 1) return;
    const std::string& path = spfile[At(k)];
    LogLine(log) << "updating " << path << " (" << kBufferBytes << " buffersize)\n";
    const std::size_t width = At(ntr + 5);
    std::string text;
    for (long r = 1; r <= sprowcount[At(k)]; ++r) {
        const double* row = sprows[At(k)].data() + At(r) * width;
        text += StringPrintf("%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        for (int t = 0; t <= ntr; ++t) text += StringPrintf("\t%lg", row[4 + t]);
        text += "\n";
    }
    // Emptied also when the write fails: a later flush never appends rows twice.
    sprowcount[At(k)] = 0;
    spvalues[At(k)] = 0;
    if (!AppendText(path, text)) {
        LogLine(log) << "error opening reservoir file " << path << SystemReason(errno) << "\n";
        throw 61;
    }
}

// The counterpart of FlushReservoirFile for abstractions, with rows held as floats. It needs the
// path that is set for external abstractions only, so the callers check the mode first.
void routingclass::FlushAbstractionFile(int flag, int k) {
    if (flag < 1) return;
    const std::string& path = alfile[At(k)];
    LogLine(log) << "updating " << path << " (" << kBufferBytes << "d buffersize)\n";
    const std::size_t width = At(ntr + 5);
    std::string text;
    for (long r = 1; r <= alrowcount[At(k)]; ++r) {
        const float* row = alrows[At(k)].data() + At(r) * width;
        text += StringPrintf("%2.0f\t%2.0f\t%2.0f\t%2.0f", static_cast<double>(row[0]), static_cast<double>(row[1]),
                             static_cast<double>(row[2]), static_cast<double>(row[3]));
        for (int t = 0; t <= ntr; ++t) text += StringPrintf("\t%lg", static_cast<double>(row[4 + t]));
        text += "\n";
    }
    // Emptied also when the write fails: a later flush never appends rows twice.
    alrowcount[At(k)] = 0;
    alvalues[At(k)] = 0;
    if (!AppendText(path, text)) {
        LogLine(log) << "error opening abstraction-file " << path << SystemReason(errno) << "\n";
        throw 61;
    }
}

// ---------------------------------------------------------------- release

void routingclass::ReleaseDescription() {
    // Writes out the remaining rows and then gives up the tables, series and input files, after
    // which the description can no longer route. The flushes come before the buffers are cleared,
    // or the last rows would be lost. A failed flush throws and leaves the rest unreleased.
    std::ostringstream trace;
    // The trace goes out before each flush, so that its report stands where it happens.
    auto emit = [&] {
        log << trace.str();
        trace.str("");
    };
    trace << " free memory TG " << tg_code << "\n";
    for (int j = 1; j <= ChannelCount(); ++j) {
        const std::size_t c = At(j);
        if (j <= n_ol + n_sumtrib) {
            trace << ", OL " << j << " (Subb. " << chancode[c];
            const std::vector<int>& m = members[c];
            for (std::size_t i = 1; i < m.size(); ++i) trace << ", " << m[i];
            trace << ")";
        } else {
            trace << ",(only ZL's) ";
        }
        wqtab[c] = wqtable();
    }
    if (n_zl > 0) {
        trace << " --> ZLs...";
        for (int k = 1; k <= n_zl; ++k) {
            zlfiles[At(k)].reset();
            zlfile[At(k)].clear();
            trace << " " << zlcode[At(k)] << ",";
        }
    }
    if (n_al > 0) {
        trace << " --> ALs...";
        for (int k = 1; k <= n_al; ++k) {
            if (almode[At(k)] == kModeExtern) {
                emit();
                FlushAbstractionFile(1, k);
            }
            alrows[At(k)].clear();
            trace << " " << alcode[At(k)] << ",";
        }
    }
    if (n_sp > 0) {
        trace << " --> SPs...";
        for (int k = 1; k <= n_sp; ++k) {
            emit();
            FlushReservoirFile(1, k);
            sprows[At(k)].clear();
            reservoirs[At(k)] = reservoirrecord();
            trace << " " << k << ",";
        }
    }
    trace << " Rest...";
    wqtab.clear();
    outletseries.clear();
    channelseries.clear();
    zlinflow.clear();
    zlfiles.clear();
    trace << " ok\n";
    log << trace.str() << std::flush;
}

void routingclass::ListTableFiles(std::vector<std::string>& written) const {
    written.insert(written.end(), tablefiles.begin(), tablefiles.end());
}

void routingclass::ListRunFiles(std::vector<std::string>& written, std::vector<std::string>& read) const {
    // Element 0 and the entries without a file are empty strings, so only names that were set are
    // listed. Abstractions and reservoirs count as written files, external inflows as read ones.
    for (const std::string& f : alfile)
        if (!f.empty()) written.push_back(f);
    for (const std::string& f : spfile)
        if (!f.empty()) written.push_back(f);
    for (const std::string& f : zlfile)
        if (!f.empty()) read.push_back(f);
}
