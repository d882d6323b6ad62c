/*
 * Routes the runoff of subbasins through channels, inflows, abstractions and reservoirs that the
 * control file lists as routing descriptions. Set-up reads the control file twice: a counting pass
 * sizes the arrays, then a parsing pass builds one routingclass object per description. The runoff
 * array must be linked and the initial discharges routed before the first time step, because these
 * calls allocate and bind the shared flow arrays. Each step copies runoff into the routing input,
 * adds inflows, routes the descriptions, passes irrigation demands downstream, compares with
 * observed discharges and writes statistics. Set-up errors travel as thrown integer codes.
 */
#include "routing/abflussmodellklasse.h"

#include <omp.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <new>
#include <ostream>

#include "framework/AtomicFile.h"
#include "framework/FiniteFloat.h"
#include "framework/LogLine.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"

namespace {

// Converts a signed index for use with a vector. A negative value would wrap to a huge position,
// so callers keep their indices at zero or above.
std::size_t At(long i) { return static_cast<std::size_t>(i); }

// std::isspace is undefined for negative values other than EOF, so characters above 127 need the
// cast where char is signed.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool Contains(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

// Matches upper-case letters anywhere in the line, not whole words. The line that ends the block
// of descriptions must therefore be free of these letter groups.
bool HasElementKeyword(const std::string& line) {
    return Contains(line, "SUMTRIB") || Contains(line, "OL") || Contains(line, "AL") || Contains(line, "ZL") ||
           Contains(line, "SP");
}

// Positions in a description's joined text. Every reader starts at pos, skips leading white
// space as a scanf conversion does and, when it finds its value, moves pos behind it.
bool IntAt(const std::string& text, std::size_t& pos, long& value) {
    // pos may stand at the end of the text once the last field is consumed; then there is nothing
    // to convert.
    if (pos >= text.size()) return false;
    const char* start = text.c_str() + pos;
    char* stop = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(start, &stop, 10);
    // The int limits matter where long has 64 bits, since callers narrow the result to int. On
    // failure neither value nor pos changes.
    if (stop == start || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = v;
    pos += static_cast<std::size_t>(stop - start);
    return true;
}

// A number of a description that a float cannot hold (or that turns into one a float cannot
// hold), as it stands in the text.
struct OutOfRange {
    // The number as written, without the white space before it, for the message in SecondPass.
    std::string text;
    bool converted = false;  // the value is finite, what it gives in mm per step is not
};

// Every number of a description is kept in a float: one beyond its range is an error.
bool RealAt(const std::string& text, std::size_t& pos, double& value) {
    // Returns false and leaves pos and value alone when no number stands here. A number that is
    // there but too large is not reported by false but thrown, so it cannot pass for a missing
    // one.
    if (pos >= text.size()) return false;
    const char* start = text.c_str() + pos;
    char* stop = nullptr;
    const double v = std::strtod(start, &stop);
    if (stop == start) return false;
    if (!IsFiniteFloat(v)) {
        std::string written(start, static_cast<std::size_t>(stop - start));
        // strtod skipped this white space itself. A number was found, so a non-blank character
        // exists and the search cannot fail.
        written.erase(0, written.find_first_not_of(" \t\r\n\v\f"));
        throw OutOfRange{written};
    }
    value = v;
    pos += static_cast<std::size_t>(stop - start);
    return true;
}

// Returns the next run of non-blank characters, with any punctuation attached to it, and an empty
// string at the end of the text.
std::string WordAt(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

// The first number behind the next "=" from pos; 0 when there is no "=" or no number behind it.
float ValueAfterEquals(const std::string& text, std::size_t& pos) {
    // Values are told apart by the order of their "=" signs; the words before them are not looked
    // at. When no "=" is left, pos stays and further calls give 0 too.
    const std::size_t eq = text.find('=', pos);
    if (eq == std::string::npos) return 0;
    // Moved even if no number follows, so the next call goes on to the next "=" instead of finding
    // this one again.
    pos = eq + 1;
    double v = 0;
    return RealAt(text, pos, v) ? static_cast<float>(v) : 0.0f;
}

// The code directly behind a keyword; 0 when there is no number.
int CodeAt(const std::string& text, std::size_t& pos) {
    // A missing code and a written 0 look the same to the caller, so the checks on tributary and
    // inflow codes decide whether 0 is acceptable.
    long code = 0;
    return IntAt(text, pos, code) ? static_cast<int>(code) : 0;
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                         int capacity, const std::string& name, const SubmodelSettings& settings,
                                         int ntr, tracerinfo* table)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        // Must be set before SetUp, because OpenObservedFile uses the end of the run to limit its
        // search for matching rows.
        runend = settings.runend;
        ReadSectionHead(name, reg, capacity, settings);
        // A switched-off model stops here with empty arrays. The linking and stepping methods test
        // flowcontrol again for this reason.
        if (flowcontrol == 0) return;
        try {
            SetUp(ntr, table);
        } catch (const std::bad_alloc&) {
            log << "memory allocation error in the set-up of " << objectname << "\n";
            // Turns a failed allocation into an integer code like the other set-up errors.
            throw 1;
        }
    });
}

abflussmodellklasse::~abflussmodellklasse() = default;

int abflussmodellklasse::CountOccurrences(const std::string& line, const std::string& text) const {
    // An empty search text matches at every position and would count characters instead of words.
    if (text.empty()) return 0;
    int count = 0;
    for (std::size_t p = line.find(text); p != std::string::npos; p = line.find(text, p + 1)) ++count;
    return count;
}

// Tells whether a code from the control file names a subbasin. The range is tested before the code
// is used as an index into zonecodemap; a mapped index outside 1..nzones means no subbasin.
bool abflussmodellklasse::IsSubbasin(long code) const {
    if (code < 0 || code > maxzonecode) return false;
    const int index = zonecodemap[code];
    return index >= 1 && index <= nzones;
}

// ---------------------------------------------------------------- set-up

void abflussmodellklasse::SetUp(int ntr, tracerinfo* table) {
    log << "file abfluss, compiled at " << __DATE__ << ", " << __TIME__ << "\n";
    fc2flag = flowcontrol == 2 ? 1 : 0;

    // Subbasins use indices 1..nzones. Slot 0 is kept for whole-basin values, such as the total in
    // abfrel[0][0] that WriteStatistics multiplies by, or for "none".
    const std::size_t slots = At(nzones) + 1;
    // members[0] is the number of entries that follow, so ten slots hold nine members;
    // ParseDescription enlarges the vector for longer lists.
    members.assign(10, 0);
    abfrel.assign(2, std::vector<float>(slots, 1.0f));
    for (int i = 0; i <= nzones; ++i) abfrel[0][At(i)] = static_cast<float>(zonetable[i].rel);
    // AddTributary enters a subbasin at most once, so the list cannot outgrow this size and a 0
    // remains behind its last entry.
    routingtarget.tributaries.assign(2 * At(nzones) + 1, 0);
    routingtarget.downstream.assign(slots, 0);
    routingtarget.description.assign(slots, 0);
    columnmap.assign(slots, 0);

    ReadPositionalValues();
    FirstPass();

    // A SUMTRIB has one tributary of its own and one more per "&", all in one channel. "SUMTRIB 3
    // & 4 & 5" adds 1 + 2 = 3 to the tributaries but 1 to the routing channels.
    log << "number inbetween areas (routings)    : " << ndescriptions << "\n"
        << "number tributaries  total      (OL)  : " << tot_ol + tot_amp + tot_sumtrib << "\n"
        << " - flowing into another at the end   : " << tot_ol << "\n"
        << " - flowing into another at the start : " << tot_amp + tot_sumtrib << "\n"
        << "so the total of routingchannels is   : " << tot_ol + tot_sumtrib << "\n"
        << "number of inflows              (ZL)  : " << tot_zl << "\n"
        << "number of abstractions         (AL)  : " << tot_al << "\n"
        << "number reservoirs              (SP)  : " << tot_sp << "\n";

    int st = 0;
    // Comes before the second pass because each routingclass object is constructed with the tracer
    // count and table.
    InitTracers(st, ntr, table, statreg, statcapacity);
    if (st != 0) throw st;

    // Row 0 of these arrays belongs to the water itself, rows 1..ntracers to the tracers.
    const std::size_t nt = At(ntracers) + 1;
    maxirrig.assign(nt, std::vector<float>(slots, 0.0f));
    maxirrigreservoirs.assign(nt, std::vector<float>(slots, 0.0f));
    descriptions.clear();
    descriptions.reserve(At(ndescriptions) + 1);
    // The empty slot 0 makes descriptions count from 1, so 0 in routingtarget.description can mean
    // "no description". Loops over descriptions start at 1, since slot 0 holds a null pointer.
    descriptions.emplace_back();
    // One slot per inflow code, holding its mode once parsed; 0 marks a code not yet used.
    inflowcodes.assign(At(tot_zl) + 1, 0);

    SecondPass();
    CheckStructure();

    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->ReadReservoirRules(controlfile);
    // Taken again over the finished descriptions, when each can report its largest store.
    largestdelay = 0;
    for (std::size_t i = 1; i < descriptions.size(); ++i)
        largestdelay = std::max(largestdelay, descriptions[i]->LargestStore());
    // Needs the channel tables built by the second pass. It stops the set-up before a run whose
    // warm-up would take unreasonably long.
    CheckWarmUp();
    for (std::size_t i = 1; i < descriptions.size(); ++i) {
        descriptions[i]->CheckAreas();
        descriptions[i]->WriteWqTables();
        descriptions[i]->SetMaxIrrigArrays(&maxirrig, &maxirrigreservoirs);
    }

    CreateStatistic();

    // Subbasins and inflows share one index range. With 12 subbasins and 3 inflows, slots 1..12
    // are subbasins and 13..15 inflows, and with slot 0 that makes 16.
    const std::size_t inputs = At(tot_zl) + At(nzones) + 1;
    delayhistory.assign(nt, std::vector<std::vector<float>>(inputs));
    // Sub-intervals count from 1, so index 0 of this dimension is not filled by
    // CopyIntoSubintervals.
    subintervalinput.assign(nt, std::vector<std::vector<float>>(At(subint) + 1, std::vector<float>(inputs, 0.0f)));

    OpenObservedFile();

    stepcounter = 0;
    if (!controlfile.Close()) {
        log << "error closing " << controlfilepath << "\n";
        throw 11;
    }
    log << "end of initialization reached...\n";
}

// Reads the part of the section where values are known by position alone. SecondPass later skips
// the same lines by counting them, so a line added here changes the count there as well.
void abflussmodellklasse::ReadPositionalValues() {
    // qmin, qmax and the table intervals in one scan, then the sub-intervals.
    double a = 0, b = 0, c = 0;
    long long d = 0;
    // The chain stops at the first value that cannot be read; the others keep 0 and the test below
    // rejects the set.
    const bool read = controlfile.ScanReal(a) == 1 && controlfile.ScanReal(b) == 1 && controlfile.ScanReal(c) == 1 &&
                      controlfile.ScanInteger(d) == 1;
    // Narrowed before they are tested, so the checks see the stored values. Two limits that differ
    // only beyond float precision become equal and fail qmax > qmin.
    qmin = static_cast<float>(a);
    qmax = static_cast<float>(b);
    nint = static_cast<float>(c);
    // The tables need positive discharges with qmax above qmin, at least one interval and one
    // sub-interval per step. The counts size every channel's table and history and the set-up
    // time: they are bounded far above what a basin needs.
    const bool bounded = nint <= kMaxTableIntervals && d <= kMaxSubintervals;
    // The negated comparisons are also true for NaN, which a plain "qmin <= 0" would let through.
    if (!read || !(qmin > 0) || !(qmax > qmin) || !(nint >= 1) || !bounded || d < 1) {
        log << "values for min/max specific discharge and/or discharge and time interval splitting   \n"
               "not found in control file\n";
        if (read && !bounded)
            log << "(at most " << kMaxTableIntervals << " table intervals and " << kMaxSubintervals
                << " sub-intervals per time step)\n";
        throw 17;
    }
    subint = static_cast<int>(d);
    controlfile.ReadRestOfLine(linebuffer);

    ReadTwoValues(controlfile, "%s%d", qstatfile, qstatcode, "name of the Qstatfiles for ", linebuffer);
    ReadValue(controlfile, "%s", observedfile, "name of spec.discharge files for ", linebuffer);
    ReadValue(controlfile, "%d", ncolumnpairs, "number column descriptors for", linebuffer);
    if (ncolumnpairs < 0) ControlFileError("number column descriptors for", objectname);
    columnpaircodes.assign(At(ncolumnpairs) + 1, 0);
    columnpaircolumns.assign(At(ncolumnpairs) + 1, 0);
    for (int i = 1; i <= ncolumnpairs; ++i) {
        long long code = 0;
        // Where long has 32 bits, the cast could wrap a huge code onto a valid one; the last test
        // rejects such a code.
        if (controlfile.ScanInteger(code) != 1 || !IsSubbasin(static_cast<long>(code)) || code > INT_MAX) {
            log << "error reading a subbasin index for column indexing in routing model\n";
            throw 17;
        }
        long long column = 0;
        // Column 0 is accepted and means that the subbasin has no observations, the same as having
        // no pair.
        if (controlfile.ScanInteger(column) != 1 || column < 0 || column > INT_MAX) {
            log << "error reading a column number for column indexing in routing model\n";
            throw 17;
        }
        columnpaircodes[At(i)] = static_cast<int>(code);
        columnpaircolumns[At(i)] = static_cast<int>(column);
        // Stored by subbasin index for direct use in each step. If a code is listed twice, the
        // later column replaces the earlier one.
        columnmap[At(IndexOf(static_cast<int>(code)))] = static_cast<int>(column);
    }
    // Without pairs the offset follows the count's line directly.
    if (ncolumnpairs > 0) controlfile.ReadRestOfLine(linebuffer);
    ReadValue(controlfile, "%d", rsqoffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", linebuffer);
}

// Counts descriptions and elements so that arrays and log totals are ready before parsing. The
// block ends at the first line without "TG" or an element keyword, and that line must exist:
// reaching the end of the file here is an error.
void abflussmodellklasse::FirstPass() {
    std::string line;
    bool counted = false;
    while (true) {
        if (!controlfile.ReadLine(line)) {
            log << "error reading a routing description from control file! (eof reached).\n";
            // The code tells whether the file ended before the first description line (35) or
            // within the block (38).
            throw counted ? 38 : 35;
        }
        const bool tg = Contains(line, "TG");
        if (!tg && !HasElementKeyword(line)) break;
        // Counts lines, not occurrences, because SecondPass also starts a description per line
        // with "TG" and compares its count with this one.
        if (tg) ++ndescriptions;
        tot_ol += CountOccurrences(line, "OL");
        tot_amp += CountOccurrences(line, "&");
        tot_sumtrib += CountOccurrences(line, "SUMTRIB");
        tot_zl += CountOccurrences(line, "ZL");
        tot_al += CountOccurrences(line, "AL");
        tot_sp += CountOccurrences(line, "SP");
        counted = true;
    }
    // A routing model without a description would route nothing and still end as a success.
    if (ndescriptions == 0) {
        log << "no routing description found: the line after the R-square offset of [" << objectname
            << "] must start the first one (a line with \"TG\")\n";
        throw 35;
    }
}

// Returns false only at the end of the file. A line that is too long, or has no line end, throws
// instead, so a cut-off description is not parsed as if it were complete.
bool abflussmodellklasse::ReadDescriptionLine(std::string& line) {
    if (!controlfile.ReadLine(line)) return false;
    // The line buffer holds 1199 characters with the line end.
    if (line.empty() || line.back() != '\n' || line.size() > 1199) {
        // The message adds its own line end, so the line's is dropped first.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        log << "string is too long (max. " << 1200 << " chars):\n" << line << "\n";
        throw 40;
    }
    line.pop_back();
    return true;
}

// Reads the block again, joins the lines of each description and parses them. It relies on
// FirstPass having set the totals, against which inflow codes and the number of descriptions are
// checked.
void abflussmodellklasse::SecondPass() {
    // Goes back to the start of the section, as FirstPass has read past the descriptions.
    FindSection("[" + objectname + "]", true);
    std::string line;
    // Skips to the first description: one line per column pair and seven others.
    for (int i = 1; i <= ncolumnpairs + 7; ++i)
        if (!controlfile.ReadLine(line)) {
            log << "error searching the second time for routing descriptions\nthe first run was ok., but not the "
                   "second\n";
            throw 38;
        }

    // Six running sums per subbasin for each time shift; subbasin i owns positions 6 * i to 6 * i
    // + 5, as CompareWithObserved fills them.
    for (auto& set : {&efflin, &efflog})
        for (std::vector<double>& shift : *set) shift.assign((At(nzones) + 1) * 6, 0.0);

    if (!ReadDescriptionLine(line)) {
        log << "rerror reading routing description \n2nd run, (1st run: o.k.)\n";
        throw 38;
    }
    int count = 0;
    largestdelay = 0;
    // At the top of each round, line already holds the "TG" line of the next description, left
    // there by the inner loop.
    while (Contains(line, "TG")) {
        log << "routing description " << count + 1 << "\n";
        ++count;
        // The added blank separates joined lines. Without it a number ending one line and a digit
        // starting the next would merge into one number.
        std::string text = " " + line;
        while (true) {
            if (!ReadDescriptionLine(line)) {
                log << "unexpected end of control file reached reading routing descriptions\n";
                throw 38;
            }
            if (Contains(line, "TG") || !HasElementKeyword(line)) break;
            text += " " + line;
        }
        try {
            ParseDescription(text);
        } catch (const OutOfRange& e) {
            log << "routing description " << count << ": the value " << e.text
                << (e.converted ? " gives a discharge in mm per time step" : " is")
                << " beyond the range of the model's numbers (at most 3.40282e+38 in magnitude)\n";
            throw 17;
        }
    }
    // The second pass finds the descriptions by counting lines; a blank or extra line before them
    // would otherwise leave the run routing nothing without a word.
    if (count != ndescriptions) {
        log << "error searching the second time for routing descriptions\nthe first run was ok., but not the "
               "second\n"
            << "found " << count << " of " << ndescriptions << " routing descriptions " << ncolumnpairs + 7
            << " lines after [" << objectname
            << "]: no blank or extra lines before them, one column descriptor per line\n";
        throw 38;
    }
}

// Throws unless code is a subbasin other than the outlet itself. element serves the message only.
// It must run before AddTributary, which takes the code's index without a check.
void abflussmodellklasse::CheckTributaryCode(int code, int outlet, int element) const {
    if (!IsSubbasin(code)) {
        log << "there cant be a tributary with code " << code << " for no subbasin (according to zones)\n";
        throw 41;
    }
    if (code == outlet) {
        log << "subbasin " << code << ": code of tributary " << element << " (" << code
            << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \nthe "
               "same subbasin. Use a reservoir instead.\n";
        throw 41;
    }
}

// Records the link from a tributary to its outlet. A nonzero downstream entry doubles as the mark
// "already used", so a subbasin named twice is refused within one description as well as across
// several.
void abflussmodellklasse::AddTributary(int code, int outletindex) {
    const int index = IndexOf(code);
    // One channel per subbasin: two would share one delay history.
    if (routingtarget.downstream[At(index)] != 0) {
        log << "subbasin " << code << " is a tributary of more than one channel\n";
        throw 41;
    }
    // The list keeps the order of parsing, which PropagateDemands later follows.
    routingtarget.tributaries[At(nexttributary)] = index;
    ++nexttributary;
    routingtarget.downstream[At(index)] = outletindex;
}

// Parses one joined description. Element numbers run by kind, not by position in the text: with 2
// OL, 1 SUMTRIB and 1 ZL, the OL are 1 and 2, the SUMTRIB is 3 and the ZL is 4, wherever they
// stand. AL and SP follow.
void abflussmodellklasse::ParseDescription(const std::string& text) {
    const int n_ol = CountOccurrences(text, "OL");
    const int n_sumtrib = CountOccurrences(text, "SUMTRIB");
    const int n_amp = CountOccurrences(text, "&");
    const int n_zl = CountOccurrences(text, "ZL");
    const int n_al = CountOccurrences(text, "AL");
    const int n_sp = CountOccurrences(text, "SP");

    // SecondPass calls this only for text that contains "TG", so the search succeeds.
    std::size_t pos = text.find("TG") + 2;
    long code = 0;
    if (!IntAt(text, pos, code)) code = 0;
    if (!IsSubbasin(code)) {
        log << "there is no subbasin with code " << code << "\n";
        throw 41;
    }
    const int tg = static_cast<int>(code);
    const int tgindex = IndexOf(tg);
    // The first "=" after the outlet's code gives the area and the second the factor, so their
    // order in the text must not change.
    const float tg_area = ValueAfterEquals(text, pos);
    const float tg_factor = ValueAfterEquals(text, pos);
    // WriteStatistics divides by this factor, so zero is refused, and with it a missing value,
    // which reads as 0.
    if (!(tg_factor > 0)) {
        log << "the area factor of subbasin " << tg << " must be above 0\n";
        throw 41;
    }
    if (routingtarget.description[At(tgindex)] != 0) {
        log << "subbasin " << tg << " is the outlet of more than one routing description\n";
        throw 41;
    }

    int st = 0;
    auto description = std::make_unique<routingclass>(st, log, nzones, n_ol, n_sumtrib, dt, tg_area, tg_factor, n_amp,
                                                      n_zl, n_al, n_sp, tg, &abfrel, zonecodemap, ntracers,
                                                      tracertable);
    if (st != 0) throw st;
    // The reference stays valid after the pointer is moved into the vector, because the object
    // itself does not move.
    routingclass& d = *description;
    descriptions.push_back(std::move(description));
    routingtarget.description[At(tgindex)] = static_cast<int>(descriptions.size()) - 1;

    // Reads the next ten "=" values from at and hands them to the element's channel. Missing
    // values arrive as 0. members must be cleared or filled for this element beforehand.
    auto channel = [&](int element, int chancode, std::size_t& at) {
        float v[10];
        for (float& x : v) x = ValueAfterEquals(text, at);
        d.SetChannel(element, chancode, members, subint, fc2flag, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                     v[8], v[9], qmin, qmax, nint);
    };

    int element = 0;
    std::size_t search = 0;
    for (int e = 0; e < n_ol; ++e) {
        // Removes the members of the element before, which would otherwise be passed to this
        // channel too.
        std::fill(members.begin(), members.end(), 0);
        ++element;
        const std::size_t k = text.find("OL", search);
        search = k + 2;
        // A copy, because reading the channel values moves it far ahead, while the search for the
        // next keyword must go on right behind this one.
        std::size_t at = search;
        const int c = CodeAt(text, at);
        CheckTributaryCode(c, tg, element);
        AddTributary(c, tgindex);
        channel(element, c, at);
    }

    search = 0;
    for (int e = 0; e < n_sumtrib; ++e) {
        std::fill(members.begin(), members.end(), 0);
        ++element;
        const std::size_t k = text.find("SUMTRIB", search);
        search = k + 7;
        std::size_t at = search;
        const int c = CodeAt(text, at);
        CheckTributaryCode(c, tg, element);
        AddTributary(c, tgindex);
        // The member list ends at the opening bracket of the channel values, so an "&" of a later
        // SUMTRIB is not taken for this one. Without a bracket the whole remaining text is
        // searched.
        std::size_t end = text.find('(', search);
        if (end == std::string::npos) end = text.size();
        for (std::size_t amp = text.find('&', search); amp < end; amp = text.find('&', amp + 1)) {
            std::size_t mat = amp + 1;
            const int m = CodeAt(text, mat);
            CheckTributaryCode(m, tg, element);
            AddTributary(m, tgindex);
            // "SUMTRIB 3 & 4 & 5 (" gives members = {2, 4, 5, 0, ...}. Code 3 is not in the list;
            // it goes to the channel as its own code.
            members[0] += 1;
            if (At(members[0]) >= members.size()) members.resize(At(members[0]) + 1, 0);
            members[At(members[0])] = m;
        }
        channel(element, c, at);
    }

    search = 0;
    for (int e = 0; e < n_zl; ++e) {
        std::fill(members.begin(), members.end(), 0);
        ++element;
        const std::size_t k = text.find("ZL", search);
        search = k + 2;
        std::size_t at = search;
        const int c = CodeAt(text, at);
        // Codes must lie in 1..tot_zl. As each may be used once, the inflows of the whole basin
        // are numbered without gaps.
        if (c > tot_zl || c < 1) {
            log << "there is/are only " << tot_zl << " inflow(s) for the entire basin,\n but the codes ranges from 1.."
                << c << "! in " << objectname << "\n";
            throw 42;
        }
        // An inflow code is the inflow's slot in the routing input.
        if (inflowcodes[At(c)] != 0) {
            log << "inflow code " << c << " is used more than once\n";
            throw 42;
        }
        const std::size_t eq = text.find('=', at);
        // Without "=" the position goes to the end of the text, the word comes out empty and the
        // mode is refused below.
        at = eq == std::string::npos ? text.size() : eq + 1;
        const std::string word = WordAt(text, at);
        int mode = 0;
        std::string file;
        long firstrow = 0;
        long column = 0;
        double discharge = 0;
        std::string constant;
        if (word == "constant") {
            mode = routingclass::kModeConstant;
            const std::size_t from = at;
            // The number's text is kept so that a later range error can quote it as written.
            if (RealAt(text, at, discharge)) constant = text.substr(from, at - from);
        } else if (word == "extern") {
            mode = routingclass::kModeExtern;
            file = WordAt(text, at);
            // Both numbers are optional and stay 0 if absent; the column is looked for only when
            // the first row was found.
            if (IntAt(text, at, firstrow)) IntAt(text, at, column);
        } else if (word == "intern") {
            mode = routingclass::kModeIntern;
        } else {
            log << "the modus \"" << word << "\" is not supported for inflow " << c << "\n";
            throw 42;
        }
        inflowcodes[At(c)] = mode;
        d.SetInflow(element, c, mode, file, firstrow, static_cast<float>(discharge), static_cast<int>(column),
                    startdate.year, startdate.month, startdate.day, startdate.hour);
        // The channel is set before its area is asked for below. The check there turns m3/s into
        // mm per step: 2 m3/s with a 60-minute step over 36 km2 gives 2 * 0.06 * 60 / 36 = 0.2 mm.
        channel(element, c, at);
        // The constant is routed in mm per step over the channel's area.
        if (!IsFiniteFloat(discharge * 0.06 * dt / d.ChannelArea(element)))
            throw OutOfRange{constant.substr(constant.find_first_not_of(" \t\r\n\v\f")), true};
    }

    search = 0;
    for (int e = 0; e < n_al; ++e) {
        // Numbering continues behind the inflows. An abstraction gets no channel, so members is
        // not touched here.
        ++element;
        const std::size_t k = text.find("AL", search);
        search = k + 2;
        std::size_t at = search;
        const int c = CodeAt(text, at);
        const std::size_t eq = text.find('=', at);
        at = eq == std::string::npos ? text.size() : eq;
        while (at < text.size() && (IsBlank(text[at]) || text[at] == '=')) ++at;
        const std::string word = WordAt(text, at);
        int mode = 0;
        std::string file;
        if (word == "extern") {
            mode = routingclass::kModeExtern;
            file = WordAt(text, at);
        } else if (word == "intern") {
            mode = routingclass::kModeIntern;
            // Noted for CheckStructure, because the matching inflow may belong to a description
            // that is parsed later.
            internabstractions.push_back({c, tg});
        } else {
            log << "the modus \"" << word << "\" is not supported for abstraction " << c << "\n";
            throw 44;
        }
        while (at < text.size() && (IsBlank(text[at]) || text[at] == ',')) ++at;
        // The numbers must be separated by white space, since a comma after the first would end
        // the reading. The unit is taken only when three numbers were found.
        double v[3] = {0, 0, 0};
        std::string unit;
        if (RealAt(text, at, v[0]) && RealAt(text, at, v[1]) && RealAt(text, at, v[2])) {
            unit = WordAt(text, at);
            // A closing bracket written directly after the unit is part of the word and is cut off
            // with whatever follows it.
            const std::size_t paren = unit.find(')');
            if (paren != std::string::npos) unit.erase(paren);
        }
        d.SetAblaufModus(element, c, mode, file, unit, static_cast<float>(v[0]), static_cast<float>(v[1]),
                         static_cast<float>(v[2]), subint);
    }

    search = 0;
    for (int e = 0; e < n_sp; ++e) {
        ++element;
        const std::size_t k = text.find("SP", search);
        search = k + 2;
        std::size_t codeat = search;
        const int c = CodeAt(text, codeat);
        // Returns the position behind the first key found. Spellings are tried in the order given
        // and each search starts behind this "SP", so file, V0 and C0 may stand in any order.
        auto keyed = [&](std::initializer_list<const char*> keys) -> std::size_t {
            for (const char* key : keys) {
                const std::size_t p = text.find(key, search);
                if (p != std::string::npos) return p + std::string(key).size();
            }
            return std::string::npos;
        };
        const std::size_t fileat = keyed({"file ="});
        if (fileat == std::string::npos) {
            log << "for reservoir " << c << ": no \"file =\" found!\n";
            throw 35;
        }
        std::size_t at = fileat;
        const std::string file = WordAt(text, at);
        // Slot 0 takes V0 and slots 1 to 9 the numbers behind C0.
        double values[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::size_t v0 = keyed({"V0 =", "v0 =", "V0="});
        if (v0 == std::string::npos) {
            log << "for reservoir " << c << ": no \"V0 =\" found!\n";
            throw 35;
        }
        // The key must be present, but without a number behind it the value stays 0.
        RealAt(text, v0, values[0]);
        std::size_t c0 = keyed({"C0 =", "c0 =", "C0="});
        if (c0 == std::string::npos) {
            log << "for reservoir " << c << ": no \"C0 =\" found!\n";
            throw 35;
        }
        // Stops at the first text that is not a number. Fewer than nine values are allowed and the
        // rest stay 0.
        for (int t = 1; t <= 9 && RealAt(text, c0, values[t]); ++t) {
        }
        d.SetReservoir(element, c, values, file, subint);
    }
}

// Checks links that can be judged only when every description is parsed: no loops between
// subbasins, and an inflow for each intern abstraction.
void abflussmodellklasse::CheckStructure() const {
    // A chain of outlets that leads back to its start would route without end.
    const std::vector<int>& down = routingtarget.downstream;
    std::vector<int> state(At(nzones) + 1, 0);  // 0 unvisited, else the start it was reached from; -1 done
    for (int i = 1; i <= nzones; ++i) {
        if (state[At(i)] != 0) continue;
        // A subbasin has at most one downstream neighbour, so each start gives a single path. With
        // 1 to 2, 2 to 3 and 3 to 2, the walk from 1 marks 1, 2 and 3, comes back to 2 with its
        // own mark and has found a loop.
        int u = i;
        while (u != 0 && state[At(u)] == 0) {
            state[At(u)] = i;
            u = down[At(u)];
        }
        if (u != 0 && state[At(u)] == i) {
            // Names the lowest index of the loop, so the message does not depend on where the walk
            // entered it.
            int lowest = u;
            for (int w = down[At(u)]; w != u; w = down[At(w)]) lowest = std::min(lowest, w);
            log << "the routing descriptions route subbasin " << static_cast<int>(zonetable[lowest].zonenwert)
                << " back into itself\n";
            throw 41;
        }
        // Marks the path as done. A later walk that runs into it stops there and does not mistake
        // it for a loop of its own.
        for (int w = i; w != 0 && state[At(w)] == i; w = down[At(w)]) state[At(w)] = -1;
    }
    // An intern abstraction feeds the intern inflow of its code.
    for (const InternAbstraction& a : internabstractions)
        if (a.code < 1 || a.code > tot_zl || inflowcodes[At(a.code)] != routingclass::kModeIntern) {
            log << "there is no intern inflow with code " << a.code << " for the abstraction at subbasin " << a.tg
                << "\n";
            throw 44;
        }
}

void abflussmodellklasse::CreateStatistic() {
    // The statistic overwrites n, sx and RelCellSum of its records: it gets a copy of the zone table.
    qstatzones.assign(zonetable, zonetable + nzones + 1);
    int st = 0;
    qstat = std::make_unique<routstatistic>(st, log, nullptr, 1, 1, qstatzones.data(), abfrel[0].data(), nzones,
                                            qstatcode, 5, qstatfile, noutput, outputcodes);
    // The discharge unit belongs to another section, as the third entry behind its heading. Set-up
    // does not read the routing section after this point.
    FindSection("[output_interval]", true);
    controlfile.ReadRestOfLine(linebuffer);
    controlfile.ReadRestOfLine(linebuffer);
    ReadValue(controlfile, "%d", dischargeunit, "discharge unit for ", linebuffer);
    if (st != 0) throw st;
    const char* caption = dischargeunit == 0   ? "routed discharge [mm per subbasin] "
                          : dischargeunit == 1 ? "routed discharge [ m3 per sec ] "
                                               : "routed discharge (unknown measure)";
    // The index is later used to place observed values in the register; CompareWithObserved tests
    // it for being negative.
    qstatindex = qstat->WriteHeader(caption, objectname, statreg, statcapacity);
}

// Opens the observed discharges, finds the first row that fits a step and fills the window. A
// missing file or one without a fitting row is logged and the run goes on without comparison; bad
// dates or columns end the set-up.
void abflussmodellklasse::OpenObservedFile() {
    auto file = std::make_unique<ControlFile>();
    if (!file->Open(observedfile)) {
        log << "error opening " << observedfile << file->Reason()
            << "\nRouting will be done without comparison to observed discharge data!\n";
        observederrors = 1;
        fc2flag = 0;
        return;
    }
    std::string line;
    for (int i = 1; i <= 4; ++i)
        if (!file->ReadLine(line)) {
            log << "end of discharge file reached!\n";
            line.clear();
        }
    // Fields of the fourth header line: "YY MM DD HH" and one per column.
    for (char& ch : line)
        if (ch == ' ') ch = '\t';
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    // The closing tab lets the last field be counted and keeps line[p + 1] inside the string.
    line += '\t';
    // A field is counted where a non-tab is followed by a tab, so repeated tabs do no harm. "YY MM
    // DD HH Q1 Q2" has six fields and leaves two data columns.
    int fields = 0;
    for (std::size_t p = 0; p < line.size(); ++p)
        if (line[p] != '\t' && line[p + 1] == '\t') ++fields;
    observedcolumns = fields > 4 ? fields - 4 : 0;

    for (int i = 1; i <= ncolumnpairs; ++i)
        if (columnpaircolumns[At(i)] > observedcolumns) {
            log << "column " << columnpaircolumns[At(i)] << " for subbasin " << columnpaircodes[At(i)]
                << " is beyond the " << observedcolumns << " columns of " << observedfile << "\n";
            throw 17;
        }

    // Column 0 stays 0. Subbasins without an observed column map to it and so read "no
    // observation".
    window.assign(21, std::vector<float>(At(observedcolumns) + 1, 0.0f));
    observederrors = 0;
    observedrows = false;
    observedended = false;
    observed = std::move(file);

    // Rows are matched to the steps by their date. The search stops at the first row that is a
    // step of the run: rows before the start date and between the steps are read over, so a file
    // that begins later is compared from its first row on, the steps before it count as without
    // observation.
    Date first;
    Date last;
    bool any = false;
    bool met = false;
    bool beyond = false;
    // Dates are compared in minutes since a common origin, because the time step dt is in minutes.
    const double start = StepMinutes(0);
    const double end = RowMinutes(runend);
    while (observed->ReadRestOfLine(line), ReadObservedDate()) {
        if (!any) first = nextrowdate;
        any = true;
        last = nextrowdate;
        const double at = RowMinutes(nextrowdate);
        if (at < start) continue;
        // An end date with month 0 is treated as no end, and the search then runs to the end of
        // the file.
        if (runend.month != 0 && at > end) {
            beyond = true;
            break;
        }
        // With a start at 0 h and a step of 180 minutes, a row at 2 h leaves 120 and is passed
        // over, while one at 3 h leaves 0 and fits.
        if (std::fmod(at - start, static_cast<double>(dt)) == 0) {
            met = true;
            break;
        }
    }
    if (!met) {
        if (beyond)
            while (observed->ReadRestOfLine(line), ReadObservedDate()) last = nextrowdate;
        // A value above 9 switches the comparison off for the whole run. The file has been read to
        // its end in this case, so the rows below are filled with zeros.
        observederrors = 10;
        // No row of the run was read: the end messages give no row's date.
        nextrowdate = Date{};
        auto text = [](const Date& d) {
            return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + ", " +
                   std::to_string(d.hour) + ". h";
        };
        LogLine note(log);
        if (any)
            note << "the rows of " << observedfile << " from " << text(first) << " to " << text(last);
        else
            note << "no rows in " << observedfile;
        note << " meet no step of the run from " << text(startdate) << " to " << text(runend)
             << "\nRouting will be done without comparison to observed discharge data!\n";
    }
    // Rows 11 to 20 take steps 0 to 9. Rows 0 to 10 have no earlier data and repeat row 11.
    for (int row = 11; row <= 20; ++row) ReadObservedRow(window[At(row)], row - 11, true);
    // The step held by row 20, from which AdvanceObservedWindow counts on.
    windowstep = 9;
    for (int row = 0; row <= 10; ++row) window[At(row)] = window[11];
}

double abflussmodellklasse::StepMinutes(long step) const {
    return RowMinutes(startdate) + static_cast<double>(step) * dt;
}

double abflussmodellklasse::RowMinutes(const Date& d) { return static_cast<double>(ModelDate::HourCount(d)) * 60.0; }

// Reads the date at the start of the next row into nextrowdate and leaves the values unread.
// Returns false at the end of the file. Dates must strictly increase, or matching rows to steps by
// skipping forward would not work.
bool abflussmodellklasse::ReadObservedDate() {
    long long v[4] = {0, 0, 0, 0};
    for (long long& x : v)
        if (observed->ScanInteger(x) != 1) {
            observedended = true;
            return false;
        }
    // The file gives year, month, day, hour and the Date takes them in reverse. Years up to 999
    // count from 1900, so 97 becomes 1997.
    const Date date{static_cast<long>(v[3]), static_cast<long>(v[2]), static_cast<long>(v[1]),
                    static_cast<long>(v[0] <= 999 ? v[0] + 1900 : v[0])};
    if (!ModelDate::IsRowDate(static_cast<long>(v[0]), date.month, date.day, date.hour, 999)) {
        LogLine(log) << "error in date column of " << observedfile << " in row " << observed->LineNumber() << ": "
                     << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " is no date\n";
        throw 36;
    }
    if (observedrows && ModelDate::HourCount(date) <= ModelDate::HourCount(nextrowdate)) {
        LogLine(log) << "error in date column of " << observedfile << " in row " << observed->LineNumber() << ": "
                     << ModelDate::Text(date) << " does not come after " << ModelDate::Text(nextrowdate) << "\n";
        throw 36;
    }
    nextrowdate = date;
    observedrows = true;
    return true;
}

// Fills row with the values observed at step, or zeros if there are none. True means the end of
// the file was met, which can happen although the row itself was still read. During start-up,
// unreadable items are added to observederrors.
bool abflussmodellklasse::ReadObservedRow(std::vector<float>& row, long step, bool startup) {
    std::fill(row.begin(), row.end(), 0.0f);
    if (observedended) {
        // Every value and the date fail to read.
        if (startup) observederrors += observedcolumns + 1;
        return true;
    }
    const double at = StepMinutes(step);
    // Passes over rows between the steps, for instance hourly rows in a run with daily steps.
    while (RowMinutes(nextrowdate) < at) {
        observed->ReadRestOfLine(linebuffer);
        if (!ReadObservedDate()) {
            if (startup) ++observederrors;
            return true;
        }
    }
    // The next row belongs to a later step. It stays pending in nextrowdate, and this step counts
    // as unobserved.
    if (RowMinutes(nextrowdate) > at) return false;
    for (int c = 1; c <= observedcolumns; ++c) {
        double v = 0;
        if (observed->ScanReal(v) == 1)
            row[At(c)] = static_cast<float>(v);
        else if (startup)
            ++observederrors;
    }
    if (startup || observederrors == 0) observed->ReadRestOfLine(linebuffer);
    // Reads one date ahead, so the next call knows which step the following row belongs to.
    if (ReadObservedDate()) return false;
    if (startup) ++observederrors;
    return true;
}

// ---------------------------------------------------------------- tracers

void abflussmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                      int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    try {
        ntracers = count > 0 ? count : 0;
        tracertable = table;
        tracerstates.clear();
        tracerstates.resize(At(ntracers) + 1);
        for (int i = 1; i <= ntracers; ++i) {
            tracerinfo& t = table[i];
            if (t.radioactive == 1) {
                const double T = t.half_time;
                if (T <= 0) {
                    // A half-life of zero or less means complete decay and avoids dividing by
                    // zero.
                    t.decayfactor = 0;
                    t.decayfactor_routing = 0;
                } else {
                    const double step = dt;
                    // 1.4427 is 1 / ln 2, so the factor is 2 to the power of minus days per step
                    // over half-life. A daily step and a half-life of 8 days give 2^(-1/8), about
                    // 0.917.
                    t.decayfactor = std::exp(step / 60 / -24 / (T * 1.442695041111));
                    // The same decay for one sub-interval: multiplied over all sub-intervals it
                    // gives the factor of the full step. subint must have been read before.
                    t.decayfactor_routing = std::exp(step / subint / 60 / -24 / (1.442695041111 * T));
                }
            }
            tracerstate& ts = tracerstates[At(i)];
            // Each tracer has its own zone records, as WriteStatistics adds to their sums
            // separately.
            ts.zones.assign(At(nzones) + 1, zoneinfo{});
            for (int z = 0; z <= nzones; ++z) {
                ts.zones[At(z)].zonenwert = zonetable[z].zonenwert;
                ts.zones[At(z)].rel = zonetable[z].rel;
                ts.zones[At(z)].RelCellSum = zonetable[z].RelCellSum;
            }
            // Name parts are cut to fixed lengths: three characters of the tracer's name, five of
            // the model's and three of the extension.
            ts.statfilename = StringPrintf("%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), objectname.c_str(),
                                           t.statext.c_str());
            int st = 0;
            ts.statistic = std::make_unique<zonalstatistic>(st, log, nullptr, 1, 1, ts.zones.data(), nzones,
                                                            t.statcode, 99, ts.statfilename, noutput, outputcodes);
            if (st != 0) throw st;
            ts.statistic->WriteHeader(StringPrintf("tracer concentration for tracer %d (%s) ", i, t.name.c_str()),
                                      objectname, reg, capacity);
        }
    } catch (int e) {
        status = e;
    } catch (...) {
        status = 103;
    }
}

// Each statistic goes before the zone table it was built on.
void abflussmodellklasse::ReleaseTracers() {
    for (std::size_t i = 1; i < tracerstates.size(); ++i) {
        tracerstate& ts = tracerstates[i];
        if (ts.statistic) ts.statistic->Destroy();
        ts.statistic.reset();
        ts.statfilename.clear();
        ts.zones.clear();
    }
    tracerstates.clear();
}

// ---------------------------------------------------------------- links and steps

void abflussmodellklasse::SetTotalRunoffArrays(Qg* runoff) {
    if (flowcontrol == 0) return;
    if (runoff == nullptr) {
        log << "No valid discharges for discharge routing!\nYou have to run the model including at least "
               "precipitation interpolation and soil model\nif discharges are wished.\n";
        throw 43;
    }
    qg = runoff;
    routinginput.assign(At(ntracers) + 1, std::vector<float>(At(nzones) + At(tot_zl) + 1, 0.0f));
}

// Gives every sub-interval the full value of the step; it is not divided by subint.
void abflussmodellklasse::CopyIntoSubintervals() {
    const std::size_t slots = At(nzones) + At(tot_zl) + 1;
    for (int k = 0; k <= ntracers; ++k)
        for (int s = 1; s <= subint; ++s)
            std::copy(routinginput[At(k)].begin() + 1, routinginput[At(k)].begin() + static_cast<long>(slots),
                      subintervalinput[At(k)][At(s)].begin() + 1);
}

// Adds the whole hours of each description's slowest channel and converts them to steps, at least
// one. Channels of 5.7 h and 2.2 h in two descriptions give 5 + 2 = 7 hours: 7 passes at 60
// minutes, 3 at 180. The result is a double because it may exceed an int before CheckWarmUp has
// judged it.
double abflussmodellklasse::WarmUpPassCount() const {
    float sum = 0;
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        const routingclass& r = *descriptions[d];
        float largest = 0;
        for (int j = 1; j <= r.ChannelCount(); ++j) largest = std::max(largest, std::trunc(r.Table(j).t[1]));
        sum += largest;
    }
    return std::max(static_cast<double>(std::ceil(sum / dt * 60)), 1.0);
}

int abflussmodellklasse::WarmUpPasses() const {
    // Converting a double beyond the int range is undefined, hence the limit before the cast.
    return static_cast<int>(std::min(WarmUpPassCount(), static_cast<double>(INT_MAX)));
}

void abflussmodellklasse::CheckWarmUp() const {
    // Every pass moves the delay history of every channel.
    double cells = 0;
    std::size_t slowest = 0;
    float slowesttime = -1;
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        const routingclass& r = *descriptions[d];
        for (int j = 1; j <= r.ChannelCount(); ++j) {
            cells += r.Table(j).nstore + subint;
            if (r.Table(j).t[1] > slowesttime) {
                slowesttime = r.Table(j).t[1];
                slowest = d;
            }
        }
    }
    const double passes = WarmUpPassCount();
    const double hours = passes * dt / 60;
    // One pass is always routed, whatever the step.
    if ((passes <= 1 || hours <= kMaxWarmUpHours) && passes * cells <= kMaxWarmUpCells && passes <= INT_MAX) return;
    // Without a channel there is one pass over zero positions and the return above is taken, so
    // slowest is not 0 here and does not lead to the empty slot.
    log << "the warm-up would route the initial discharges " << passes << " times (" << hours << " hours) over "
        << cells << " delay positions,\nmore than " << kMaxWarmUpHours << " hours (10 years) or " << kMaxWarmUpCells
        << " positions in all: the slowest channel (" << slowesttime << " h at qmin) is in routing description "
        << slowest << " (subbasin " << descriptions[slowest]->GetTgCode() << ")\n";
    throw 17;
}

// Fills the channels by routing the first runoff repeatedly, so that the run does not start with
// dry channels. It also binds the shared arrays to the descriptions and therefore belongs between
// SetTotalRunoffArrays and the first time step.
void abflussmodellklasse::RouteInitialDischarges() {
    if (flowcontrol == 0 || qg == nullptr) return;
    const Qg& runoff = *qg;
    const std::size_t slots = At(nzones) + At(tot_zl) + 1;
    for (int k = 0; k <= ntracers; ++k) {
        std::copy(runoff[At(k)].begin() + 1, runoff[At(k)].begin() + nzones + 1, routinginput[At(k)].begin() + 1);
        // Inflow slots start at zero for the first pass, as no inflow file is read during the
        // warm-up loop.
        std::fill(routinginput[At(k)].begin() + nzones + 1, routinginput[At(k)].end(), 0.0f);
    }
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        descriptions[d]->BindFlowArrays(&routinginput, &subintervalinput, &delayhistory, &window, &columnmap);
    CopyIntoSubintervals();
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->InitChannelState();

    const int n = WarmUpPasses();
    log << "routing the initialization discharges (" << n << " times)\n" << std::flush;
    ZoneArrays saved(At(ntracers) + 1, std::vector<float>(slots, 0.0f));
    for (int pass = 1; pass <= n; ++pass) {
        // Routing changes the input in place, so the subbasin values are kept and put back after
        // each pass.
        saved = routinginput;
        CopyIntoSubintervals();
        for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->RouteTimeStep(0, 0, 0, 0);
        log << "." << std::flush;
        // Inflow slots keep what the pass left in them, so intern inflows carry over.
        for (int k = 0; k <= ntracers; ++k)
            std::copy(saved[At(k)].begin() + 1, saved[At(k)].begin() + nzones + 1, routinginput[At(k)].begin() + 1);
    }
    log << "\n";
}

// Shares the table with its owner. PrepareWithdrawals changes its sx values in every step.
void abflussmodellklasse::LinkWithdrawalTable(zoneinfo* withdrawals) {
    if (flowcontrol == 0) return;
    withdrawaltable = withdrawals;
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->LinkWithdrawalTable(withdrawals);
}

void abflussmodellklasse::SetRiverflowTable(riverflow_table* table) {
    if (flowcontrol == 0) return;
    riverflow = table;
    for (std::size_t d = 1; d < descriptions.size(); ++d)
        descriptions[d]->InitRiverflowEntries(table, static_cast<int>(d));
}

// Restores channel and reservoir contents from a storage file. The name is kept even when the read
// mode asks for no reading, because WriteRoutingStorage writes to it at the end.
void abflussmodellklasse::ReadRoutingStorage(const std::string* filename, int readmode) {
    if (filename == nullptr) return;
    storagefile = *filename;
    if (readmode == 0 || readmode == 2 || readmode == 4) return;
    StorageReader in;
    if (!in.Open(storagefile)) {
        log << "error opening storage content file " << storagefile << in.Reason() << "\n";
        throw 61;
    }
    // The section must be present even if the model is switched off, since that test comes
    // afterwards.
    if (!in.SkipPastLineWith("routing_model")) {
        log << "error locking for the section routing_model in " << storagefile << "\n";
        throw 71;
    }
    // A switched-off model has no blocks to read.
    if (flowcontrol == 0) return;
    // Blocks are read in the order of the descriptions, the same order in which
    // WriteRoutingStorage writes them.
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadStorageBlock(in, storagefile);
    ReadDelayPositions(DelayPositionFile(storagefile));
}

// The companion file lies beside the storage file: "run.ftz" gives "run.ftz.routing". An empty
// name uses the default storage name.
std::string abflussmodellklasse::DelayPositionFile(const std::string& storage) {
    return (storage.empty() ? std::string("storage.ftz") : storage) + ".routing";
}

void abflussmodellklasse::ReadDelayPositions(const std::string& path) {
    StorageReader in;
    if (!in.OpenBeside(path, log, "delay positions")) {
        // A missing file is no error, because the warm-up has already left positions to start
        // from.
        log << "no delay positions " << path << ": the sub-channels start from the warm-up\n";
        return;
    }
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadDelayPositions(in, path);
    // After the last description no number may follow. One that does shows that the file was
    // written for a different set of channels.
    int extra = 0;
    if (in.ReadInt(extra)) {
        log << "error reading delay positions " << path << ": more channels than the routing descriptions\n";
        throw 71;
    }
}

// Gathers the contents of every description in one text and adds it to the storage output. The
// delay positions are only prepared as text here, while the descriptions still exist.
void abflussmodellklasse::WriteRoutingStorage() {
    const bool named = !storagefile.empty();
    const std::string name = named ? storagefile : "storage.ftz";
    std::string out = "[routing_model]\n";
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->WriteStorageBlock(out);
    out += "\n";
    bool written = false;
    // False means the file could not be opened, and errno is used for the reason. An opened file
    // that failed in writing is told by written.
    if (!AtomicFile::AddText(storageoutput, name, out, false, written)) {
        if (named)
            LogLine(log) << "couldn\264t open file \"" << name << "\"" << SystemReason(errno)
                         << " \n(model version doesn\264t support this feature or write access error)\n";
        else
            LogLine(log) << "couldn\264t open file \"storage.ftz\"" << SystemReason(errno)
                         << " \n(no filename was given or model version \n"
                            "doesn\264t support this feature or the current user has no write access)\n";
        throw 61;
    }
    if (!written) WriteError(name, 18);
    // Written by WriteDelayPositionFile once the storage content file is in place.
    delaypositions = "last delay-history positions: subbasin code, channel, one per sub-channel\n";
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->WriteDelayPositions(delaypositions);
    delaypositionfile = DelayPositionFile(storagefile);
}

// Writes the prepared delay positions once. An empty file name means nothing is waiting, so a
// second call does nothing.
void abflussmodellklasse::WriteDelayPositionFile(const std::string& mark) {
    if (delaypositionfile.empty()) return;
    const std::string file = std::move(delaypositionfile);
    // A moved-from string has no guaranteed content, so it is emptied explicitly for the test
    // above.
    delaypositionfile.clear();
    // The mark goes to the end of the heading line, whose line end WriteRoutingStorage has put
    // there.
    delaypositions.insert(delaypositions.find('\n'), mark);
    WriteEndOfRunText(file, delaypositions);
}

// This and the next getters give the address of a member, or null for a switched-off model. The
// contents change with each step and are emptied by ReleaseMemory.
ZoneArrays* abflussmodellklasse::GetMaxIrrig() { return flowcontrol == 0 ? nullptr : &maxirrig; }

ZoneArrays* abflussmodellklasse::GetMaxIrrigFromReservoirs() {
    return flowcontrol == 0 ? nullptr : &maxirrigreservoirs;
}

RoutingTarget* abflussmodellklasse::GetRoutingTarget() { return flowcontrol == 0 ? nullptr : &routingtarget; }

ZoneArrays* abflussmodellklasse::GetAbfrel() { return flowcontrol == 0 ? nullptr : &abfrel; }

void abflussmodellklasse::SetDischargeUnit(int unit) {
    if (flowcontrol == 0) return;
    dischargeunit = unit;
}

// Resets last step's demands and turns the summed withdrawals into means. A sum of 6 over a
// RelCellSum of 3 gives 2; with 0.5 already covered by reservoirs, 1.5 remains. The caller has
// checked that the table is linked.
void abflussmodellklasse::PrepareWithdrawals() {
    zoneinfo* w = withdrawaltable;
    for (int i = 1; i <= nzones; ++i) {
        for (int k = 0; k <= ntracers; ++k) maxirrig[At(k)][At(i)] = 0;
        w[i].sx = w[i].RelCellSum > 0 ? w[i].sx / w[i].RelCellSum : 0.0;
    }
    for (int i = 1; i <= nzones; ++i) w[i].sx = std::max(0.0, w[i].sx - maxirrigreservoirs[0][At(i)]);
}

// Moves the observed rows one place down and reads a new one into row 20, which is step 10 at the
// first call.
void abflussmodellklasse::AdvanceObservedWindow() {
    if (observederrors > 9)
        LogLine(log) << "end of discharge file reached since " << nextrowdate.day << "." << nextrowdate.month << "."
                     << nextrowdate.year << ", " << nextrowdate.hour << ". h...\n";
    std::rotate(window.begin(), window.begin() + 1, window.end());
    ++windowstep;
    std::vector<float>& row = window[20];
    if (observederrors > 9) {
        std::fill(row.begin(), row.end(), 0.0f);
        return;
    }
    if (ReadObservedRow(row, windowstep, false)) {
        LogLine(log) << "end of discharge file reached!\n";
        // Each step without further data adds one. The comparison goes on until the count passes
        // 9, so observations still in lower rows can be used.
        ++observederrors;
    }
}

// Puts observed values into the statistics register and adds to the efficiency sums. Every
// simulated value is compared with 21 window rows, so that shifts in time can be judged later.
void abflussmodellklasse::CompareWithObserved() {
    ++stepcounter;
    // The thousands of the code select the output mode: 5003 / 1000 is 5.
    const int mode = qstatcode / 1000;
    const bool every = mode == 2 || mode == 4;
    const bool listed = (mode == 5 || mode == 6) && noutput > 0;
    double* values = qstatindex >= 0 && statreg != nullptr ? (*statreg)[At(qstatindex)].values : nullptr;
    for (int i = 1; i <= nzones; ++i) {
        const int c = columnmap[At(i)];
        if (values != nullptr && (every || (listed && zonetable[i].zonenwert == outputcodes[1])))
            values[i] = window[11][At(c)];
        // Subbasins without a column are left out, and so are the first rsqoffset steps.
        if (c <= 0 || stepcounter <= rsqoffset) continue;
        const float sim = routinginput[0][At(i)];
        const std::size_t at = At(i) * 6;
        for (int j = 0; j <= 20; ++j) {
            const float obs = window[At(j)][At(c)];
            // Zero stands for a missing observation in the window, so it must not enter the sums.
            if (!(obs > 0)) continue;
            std::vector<double>& lin = efflin[At(j)];
            const double d = static_cast<double>(sim) - obs;
            // Adds count, difference, squared difference, count, observation and its square. A
            // simulated 3 against an observed 2 adds 1, 1, 1, 1, 2 and 4.
            lin[at] += 1;
            lin[at + 1] += d;
            lin[at + 2] += d * d;
            lin[at + 3] += 1;
            lin[at + 4] += obs;
            lin[at + 5] += static_cast<double>(obs) * obs;
            // A logarithm needs a positive value. The logarithmic sums may therefore hold fewer
            // pairs than the linear ones and keep their own counts.
            if (!(sim > 0)) continue;
            std::vector<double>& lg = efflog[At(j)];
            const float lo = std::log(obs);
            const float ls = std::log(sim);
            const float ld = ls - lo;
            lg[at] += 1;
            lg[at + 1] += ld;
            lg[at + 2] += ld * ld;
            lg[at + 3] += 1;
            lg[at + 4] += lo;
            lg[at + 5] += lo * lo;
        }
    }
}

// Hands the routed discharges and tracer values of the step to the statistics, each subbasin with
// weight 1.
void abflussmodellklasse::WriteStatistics(long hour, long day, long month, long year) {
    qstat->StartStep();
    const double total = abfrel[0][0];
    for (int i = 1; i <= nzones; ++i) {
        zoneinfo& z = qstatzones[At(i)];
        double value = routinginput[0][At(i)];
        if (dischargeunit == 1) {
            // Turns mm per step into m3/s by way of the subbasin's area. With 0.2 mm, a total of
            // 360 km2, a share of 0.1 and a 60-minute step: 0.2 * 360 * 0.1 * 16.6666667 / 60 = 2
            // m3/s.
            value = routinginput[0][At(i)] * total * abfrel[0][At(i)] * 16.6666667 / dt;
            const int d = routingtarget.description[At(i)];
            if (d != 0) value /= descriptions[At(d)]->GetTgFactor();
        }
        z.n += 1;
        z.RelCellSum += 1;
        z.sx += value;
    }
    qstat->EndStep(year, month, day, hour);
    for (int t = 1; t <= ntracers; ++t) {
        tracerstate& ts = tracerstates[At(t)];
        ts.statistic->StartStep();
        for (int i = 1; i <= nzones; ++i) {
            zoneinfo& z = ts.zones[At(i)];
            z.n += 1;
            z.RelCellSum += 1;
            z.sx += routinginput[At(t)][At(i)];
        }
        ts.statistic->EndStep(year, month, day, hour);
    }
}

// Passes the open demand of each tributary that is itself an outlet to all subbasins below it, so
// that upstream needs are known there.
void abflussmodellklasse::PropagateDemands() {
    const zoneinfo* w = withdrawaltable;
    for (int i = 1; i <= nzones; ++i) {
        // The list may be shorter than nzones; its unused slots hold 0 and are skipped below.
        const int u = routingtarget.tributaries[At(i)];
        if (u == 0 || routingtarget.description[At(u)] == 0) continue;
        const double f = std::max(0.0, w[u].sx);
        // Ends because CheckStructure has refused loops. The demand is scaled by area: 2 mm from a
        // share of 0.1 is 2 * 0.1 / 0.4 = 0.5 mm in a subbasin with a share of 0.4.
        for (int d = routingtarget.downstream[At(u)]; d != 0; d = routingtarget.downstream[At(d)])
            maxirrig[0][At(d)] = static_cast<float>(maxirrig[0][At(d)] + f * w[u].rel / w[d].rel);
    }
}

// Runs one step. Runoff and inflows must be in routinginput before the copy to the sub-intervals,
// and the statistics come last because routing changes routinginput in place.
void abflussmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    current = Date{hour, day, month, year};
    // Inside the time step's parallel sections the driver has printed the line already.
    if (!omp_in_parallel() && IsProgressDue(hour)) WriteProgressLine(log, objectname, hour, day, month, year);

    // Clears the demands that PropagateDemands adds up again after the routing.
    if (withdrawaltable != nullptr) PrepareWithdrawals();
    if (observed) AdvanceObservedWindow();
    const Qg& runoff = *qg;
    // Overwrites the subbasin slots only; the inflow slots keep their values until ReadInflows.
    for (int k = 0; k <= ntracers; ++k)
        std::copy(runoff[At(k)].begin() + 1, runoff[At(k)].begin() + nzones + 1, routinginput[At(k)].begin() + 1);
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadInflows(routinginput, year, month, day, hour);
    CopyIntoSubintervals();
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->RouteTimeStep(year, month, day, hour);
        if (riverflow != nullptr) descriptions[d]->UpdateRiverflowTable();
    }
    if (withdrawaltable != nullptr) PropagateDemands();
    // The window moves on in every step, but it is compared only while few enough errors have been
    // counted.
    if (observed && observederrors <= 9) CompareWithObserved();
    WriteStatistics(hour, day, month, year);
}

void abflussmodellklasse::FlushBuffers() {
    if (flowcontrol == 0) return;
    if (qstat) qstat->FlushRows();
    for (std::size_t t = 1; t < tracerstates.size(); ++t)
        if (tracerstates[t].statistic) tracerstates[t].statistic->FlushRows();
}

// Writes out waiting rows of abstractions and reservoirs. Abstractions without an external file,
// and elements with no rows waiting, are passed over.
void abflussmodellklasse::FlushRowFiles() {
    if (flowcontrol == 0) return;
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        routingclass& r = *descriptions[d];
        for (int k = 1; k <= r.GetAlCount(); ++k)
            if (r.AbstractionMode(k) == routingclass::kModeExtern && r.AbstractionRowCount(k) > 0)
                r.FlushAbstractionFile(1, k);
        for (int k = 1; k <= r.GetSpCount(); ++k)
            if (r.ReservoirRowCount(k) > 0) r.FlushReservoirFile(1, k);
    }
}

// ---------------------------------------------------------------- end of run

void abflussmodellklasse::ReleaseMemory() {
    // A failed write of the storage file ends the run after the rest of the release.
    int failure = 0;
    if (flowcontrol > 0) {
        if (GetStatus() != 0) {
            try {
                WriteRoutingStorage();
            } catch (int e) {
                // Kept until the end, so that a failed write does not leave statistics and files
                // unreleased.
                failure = e;
            }
        }
        storagefile.clear();
        ReleaseTracers();
        // Noted before the file is closed, since the criteria are written only if there was an
        // observed file.
        const bool compared = observed != nullptr;
        observed.reset();
        if (qstat && GetStatus() != 0 && compared) qstat->WriteEfficiencyCriteria(efflin, efflog);
        if (qstat) qstat->Destroy();
        qstat.reset();
        for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->ReleaseDescription();
        descriptions.clear();
        subintervalinput.clear();
        routinginput.clear();
        delayhistory.clear();
        for (auto& set : {&efflin, &efflog})
            for (std::vector<double>& shift : *set) shift.clear();
        qstatfile.clear();
        observedfile.clear();
        window.clear();
        columnmap.clear();
        routingtarget = RoutingTarget();
        abfrel.clear();
        members.clear();
        maxirrig.clear();
        maxirrigreservoirs.clear();
        qstatzones.clear();
    }
    // Reset even for a switched-off model. The prepared delay positions are left alone, so
    // WriteDelayPositionFile can still be called afterwards.
    qg = nullptr;
    withdrawaltable = nullptr;
    riverflow = nullptr;
    modelobject::ReleaseMemory();
    if (failure != 0) throw failure;
}

// Must be called before ReleaseMemory, which closes the observed file and removes the
// descriptions. An observed file that could not be opened is not listed.
void abflussmodellklasse::ListRunFiles(std::vector<std::string>& written, std::vector<std::string>& read) const {
    if (flowcontrol == 0) return;
    if (observed != nullptr) read.push_back(observedfile);
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ListRunFiles(written, read);
}

// Needs no test of flowcontrol: a switched-off model has no descriptions, and the loop does not
// run.
void abflussmodellklasse::ListTableFiles(std::vector<std::string>& written) const {
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ListTableFiles(written);
}
