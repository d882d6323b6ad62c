// The soil part of the storage content file: the runoff parameters of every zone, the
// flow-time queues and the storage outflows, appended at the end of a run behind the routing
// part and read back at the start of a later one, where every stored parameter and count is
// checked against the current control file before its values replace the start state.

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <sstream>

#include "framework/AtomicFile.h"
#include "framework/LogLine.h"
#include "framework/StorageNumber.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// A stored value that cannot be read shows as this in a mismatch report.
constexpr double kUnreadable = std::numeric_limits<double>::quiet_NaN();

// The zone code as the writer prints it ("%.0f": nearest, halves to even).
double PrintedCode(float code) { return std::nearbyint(static_cast<double>(code)); }

}  // namespace

// Formats the number with the stream's default six significant digits and hands it to the string
// overload, which does the reporting. A NaN such as kUnreadable goes through the same way and
// appears as text in the log.
void unsatzonmodellklasse::SoilStorageMismatch(const std::string& label, double current, double stored) {
    std::ostringstream text;
    text << stored;
    SoilStorageMismatch(label, current, text.str());
}

// Never returns: it logs both values and throws the int 71. The callers rely on this, since they
// carry on without a return or an else after calling it.
void unsatzonmodellklasse::SoilStorageMismatch(const std::string& label, double current, const std::string& stored) {
    LogLine(log) << "error in storage file content reading " << label << ":\nvalue in actual control is:   " << current
                 << "\nbut value in storage file is: " << stored << "\nQuenor throws...\n";
    throw 71;
}

// Checks the next stored number against the current one without changing either. The tolerance is
// relative to the stored value: with 20 stored, a current 20.0001 differs by 0.000005 of it and
// passes, while 20.001 differs by 0.00005 and throws.
void unsatzonmodellklasse::CompareStoredValue(float current, const std::string& label) {
    if (storagein == nullptr) SoilStorageMismatch(label, current, kUnreadable);
    // A value that cannot be read as a float or is not finite never matches; it shows as stored.
    const std::string text = storagein->PeekToken();
    float stored = 0;
    if (!storagein->ReadFloat(stored) || !std::isfinite(stored)) SoilStorageMismatch(label, current, text);
    // A stored zero would make the relative difference divide by zero, so it matches only a
    // current value of exactly zero.
    const bool mismatch = stored != 0 ? std::fabs((stored - current) / stored) > 0.00001 : current != 0;
    if (mismatch) SoilStorageMismatch(label, current, stored);
}

// Walks the section in exactly the order WriteSoilStorage prints it, so a change to one needs the
// same change in the other. Parameters and counts are only compared; the queue entries and the
// outflows QDd and QIi are overwritten one by one as they are read. Failing to open the file
// throws 61, a missing section or a mismatch throws 71.
void unsatzonmodellklasse::ReadSoilStorage() {
    StorageReader in;
    if (!in.Open(storagefile)) {
        LogLine(log) << "error opening storage content file " << storagefile << in.Reason() << "\n";
        throw 61;
    }
    // The last soil part is the latest state: without routing every run appends one more.
    if (!in.SkipPastLineWith("unsatzon_model", true)) {
        LogLine(log) << "error locking for the section [unsatzon_model] in " << storagefile << "\n";
        throw 71;
    }
    // CompareStoredValue reaches the reader through the member storagein, which points at the
    // local `in`. The destructor clears it on every way out, a thrown mismatch included, so that
    // no dangling pointer is left behind.
    struct Active {
        StorageReader*& slot;
        ~Active() { slot = nullptr; }
    } active{storagein};
    storagein = &in;

    // Counts must match exactly, without a tolerance, because they decide how many values the
    // loops below take from the file.
    const auto count = [&](int current, const std::string& label) {
        int stored = 0;
        if (!in.ReadInt(stored)) SoilStorageMismatch(label, current, kUnreadable);
        if (stored != current) SoilStorageMismatch(label, current, stored);
    };
    // Zones are numbered from 1, so Z is one past the last zone and also the size of an array
    // whose element 0 these loops leave alone.
    const std::size_t Z = static_cast<std::size_t>(nzones) + 1;
    count(nzones, "number of subbasins");
    // Drops the rest of the line, here the writer's bracketed remark, so the remarks can be
    // reworded without affecting the reading.
    in.SkipLine();
    for (std::size_t z = 1; z < Z; ++z) {
        int stored = 0;
        // Compared in its printed form: a code of 2.5 is written as "2" and rounds to 2 here, so
        // it still matches.
        const double current = PrintedCode(zone_codes[z]);
        if (!in.ReadInt(stored)) SoilStorageMismatch("subbasin code", current, kUnreadable);
        if (stored != current) SoilStorageMismatch("subbasin code", current, stored);
    }
    in.SkipLine();
    struct Line {
        const std::vector<float>* values;
        const char* label;
    };
    // The order must be that of the table in WriteSoilStorage. The labels here are used only in
    // mismatch reports and are not looked for in the file.
    const Line lines[] = {{&kelsqd, "m"},   {&kelsqi, "kelsqi"}, {&flussdichte, "flussdichte"},
                          {&kelsqlat, "kelsqlat"}, {&Q0, "Q0"},   {&SnowRunoff_fraction, "SR_Anteil"}};
    for (const Line& line : lines) {
        for (std::size_t z = 1; z < Z; ++z) CompareStoredValue((*line.values)[z], line.label);
        in.SkipLine();
    }
    count(ntracers, "number of tracers");
    in.SkipLine();
    for (int t = 0; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        count(t, "actual tracers(0=runoff)");
        in.SkipLine();
        for (std::size_t z = 1; z < Z; ++z) {
            count(static_cast<int>(z), "actual zone");
            // Cut to a whole number just as the writer does, so a maxzeit of 12.7 means 12 queue
            // steps in both. With 0 there are no queue lines and the outflows follow directly.
            const int m = static_cast<int>(maxzeit[z]);
            count(m, "maxzeit of actual subbasin");
            in.SkipLine();
            for (int k = 1; k <= m; ++k) {
                for (int which = 0; which < 2; ++which) {
                    zoneinfo& r = (which == 0 ? zoneFZT_QD : zoneFZT_QI)[T][z][static_cast<std::size_t>(k)];
                    // Filled first and copied to the live entry only once all five fields are read
                    // and finite, so no entry ends up half replaced.
                    zoneinfo stored;
                    int fields = 0;
                    // The current values in the order of the fields read below, so that `fields`
                    // picks the one to report.
                    const double now[] = {r.n, r.sx, r.zonenwert, r.rel, r.RelCellSum};
                    for (double* f : {&stored.n, &stored.sx, &stored.zonenwert, &stored.rel, &stored.RelCellSum}) {
                        const std::string text = in.PeekToken();
                        // Leaves `fields` at the number read so far: if the third cannot be read,
                        // the report below gives 5 against 2.
                        if (!in.ReadDouble(*f)) break;
                        // A queue value that is not finite would reach the routed discharge.
                        if (!std::isfinite(*f))
                            SoilStorageMismatch(StringPrintf("%s[%d][%d][%d] field %d", which == 0 ? "zoneFZT_QD"
                                                                                                  : "zoneFZT_QI",
                                                             t, static_cast<int>(z), k, fields + 1),
                                                now[fields], text);
                        ++fields;
                    }
                    if (fields < 5)
                        SoilStorageMismatch(which == 0 ? "number of fields for zonal statistics QD"
                                                       : "number of fields for zonal statistics QI",
                                            5, fields);
                    r = stored;
                    in.SkipLine();
                }
            }
            for (ZoneArrays* a : {&QDd, &QIi}) {
                const std::string label =
                    StringPrintf("%s[%d][%d]", a == &QDd ? "QDd" : "QIi", t, static_cast<int>(z));
                const std::string text = in.PeekToken();
                float value = 0;
                if (!in.ReadFloat(value) || !std::isfinite(value)) SoilStorageMismatch(label, (*a)[T][z], text);
                (*a)[T][z] = value;
                in.SkipLine();
            }
        }
    }
}

// Builds the whole section in memory, so that it reaches the file in a single append.
void unsatzonmodellklasse::WriteSoilStorage() {
    const std::size_t Z = static_cast<std::size_t>(nzones) + 1;
    // ReadSoilStorage finds the section by the text "unsatzon_model" in this line.
    std::string out = "[unsatzon_model]\n";
    out += StringPrintf("%d (number of subasins)\n", nzones);
    for (std::size_t z = 1; z < Z; ++z) out += StringPrintf("%.0f\t", static_cast<double>(zone_codes[z]));
    out += "(code)\n";
    struct Line {
        const std::vector<float>* values;
        const char* label;
    };
    const Line lines[] = {
        {&kelsqd, "(kelsqd in min)\n"},
        {&kelsqi, "(kelsqi in min)\n"},
        {&flussdichte, "(drainage density)\n"},
        {&kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])\n"},
        {&Q0, "(max. baseflow [needed when using no groundwater model])\n"},
        {&SnowRunoff_fraction, "(surface runoff fraction of snowmelt)\n"}};
    for (const Line& line : lines) {
        for (std::size_t z = 1; z < Z; ++z) {
            AppendStorageNumber(out, (*line.values)[z]);
            out += ' ';
        }
        out += line.label;
    }
    out += StringPrintf("%d (number of tracers)\n", ntracers);
    for (int t = 0; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        out += StringPrintf("%d (0=runoff, 1...9 = tracers)\n", t);
        for (std::size_t z = 1; z < Z; ++z) {
            const int zone = static_cast<int>(z);
            const int m = static_cast<int>(maxzeit[z]);
            // For zone 3 with a maxzeit of 12.7 this gives "3 12 (zone 3 and maxzeit)"; the reader
            // checks both numbers before it takes the queue.
            out += StringPrintf("%d %d (zone %d and maxzeit)\n", zone, m, zone);
            for (int k = 1; k <= m; ++k)
                for (int which = 0; which < 2; ++which) {
                    const zoneinfo& r = (which == 0 ? zoneFZT_QD : zoneFZT_QI)[T][z][static_cast<std::size_t>(k)];
                    // The five fields go out in the order in which the reader assigns them by
                    // position.
                    for (double f : {r.n, r.sx, r.zonenwert, r.rel, r.RelCellSum}) {
                        AppendStorageNumber(out, f);
                        out += ' ';
                    }
                    out += which == 0 ? "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
                                      : "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
                }
            AppendStorageNumber(out, QDd[T][z]);
            out += StringPrintf(" (QDd[%d][%d])\n", t, zone);
            AppendStorageNumber(out, QIi[T][z]);
            out += StringPrintf(" (QIi[%d][%d])\n", t, zone);
        }
    }
    out += "\n";

    // Appended to the routing part, or to what the file holds when routing wrote none.
    bool written = false;
    if (!AtomicFile::AddText(storageoutput, storagefile, out, true, written)) {
        LogLine(log) << "error opening storage content file " << storagefile << SystemReason(errno) << "\n";
        throw 61;
    }
    // Reached when the call itself succeeded but the text was not written; this is reported
    // separately from the open failure above, which throws 61.
    if (!written) WriteError(storagefile, 18);
}
