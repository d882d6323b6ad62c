/*
 * Reads the tracer section of the control file into a table of records and hands the caller the
 * count and a pointer to that table. The constructor runs ReadSubstances, which takes the number
 * of tracers and then one line for each, names the record and passes the line to ReadTracerLine
 * for its keyed values. Errors travel as thrown integers, logged where they arise, and the
 * constructor turns them into the status. The small scanners at the top report failure by their
 * return value and leave the choice of message and error number to the caller.
 */
#include "settings/tracer_ini_class.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace {

// Position behind the first "=" that follows the keyword at pos, or npos.
std::size_t BehindEquals(const std::string& line, std::size_t pos, const std::string& keyword) {
    // Text between the keyword and its "=" is skipped, so "min_conc (lower) = 0.1" is read like
    // "min_conc = 0.1".
    const std::size_t eq = line.find('=', pos + keyword.size());
    return eq == std::string::npos ? eq : eq + 1;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A finite decimal number starting at pos (leading blanks skipped); pos moves behind it.
bool ScanReal(const std::string& line, std::size_t& pos, double& value) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    if (pos >= line.size()) return false;
    const char* start = line.c_str() + pos;
    char* stop = nullptr;
    const double v = std::strtod(start, &stop);
    // Refuses text without a number and also "inf", "nan" and values that overflow; value then
    // stays as it was. For "12.5d" pos ends on the "d", so a unit may follow without a blank.
    if (stop == start || !std::isfinite(v)) return false;
    value = v;
    pos += static_cast<std::size_t>(stop - start);
    return true;
}

bool ScanInt(const std::string& line, std::size_t pos, int& value) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    if (pos >= line.size()) return false;
    const char* start = line.c_str() + pos;
    char* stop = nullptr;
    const long v = std::strtol(start, &stop, 10);
    // Where long is wider than int, the range check stops values that the cast below could not
    // hold. Digits end the number, so "7.5" gives 7.
    if (stop == start || v < -2147483647L - 1 || v > 2147483647L) return false;
    value = static_cast<int>(v);
    return true;
}

bool ScanToken(const std::string& line, std::size_t pos, std::string& token) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    std::size_t end = pos;
    while (end < line.size() && !IsSpace(line[end])) ++end;
    token = line.substr(pos, end - pos);
    return !token.empty();
}

// Builds the three-character name by which tracers are told apart: "Chloride" becomes "chl", "Cl"
// becomes "cl_" and a blank line "___". Only A to Z are lowered, whatever the locale.
std::string TracerName(const std::string& line) {
    std::string first;
    ScanToken(line, 0, first);
    std::string name = first.substr(0, 3);
    while (name.size() < 3) name += '_';
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

tracer_ini_class::tracer_ini_class(int& status, std::ostream& logstream, const std::string& controlfile,
                                   int& ntracers, tracerinfo*& table)
    : modelobject(logstream, controlfile) {
    status = 0;
    try {
        objectname = "tracer_ini";
        ReadSubstances();
        // Reached only when the whole section was read, so after an error the caller's count and
        // table pointer are untouched.
        ntracers = count;
        // The pointer leads into this object's own vector: the caller must not free it, nor use it
        // after ReleaseMemory or the end of this object.
        table = tracers.data();
    } catch (int e) {
        status = e;
    } catch (...) {
        status = 103;
    }
}

void tracer_ini_class::ReadSubstances() {
    if (!controlfile.Open(controlfilepath)) {
        log << "error opening " << controlfilepath << controlfile.Reason() << "\n";
        throw 28;
    }
    FindSection("[substance_transport]", true);
    int n = 0;
    ReadValue(controlfile, "%i", n, " number of tracers in ", linebuffer);
    if (n > kMaxTracers) {
        log << "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)\n";
        throw 58;
    }
    // Zero or a negative number means no tracers; the table then holds record 0 alone.
    count = n > 0 ? n : 0;
    // Sized once before the loop, so the references taken below and the pointer handed out later
    // stay valid.
    tracers.assign(static_cast<std::size_t>(count) + 1, tracerinfo{});
    for (int i = 1; i <= count; ++i) {
        log << "reading parameters for tracer " << i << " ...";
        std::string line;
        controlfile.ReadLine(line);
        tracerinfo& t = tracers[static_cast<std::size_t>(i)];
        t.name = TracerName(line);
        // Only earlier records have a name so far. "Chloride" and "chlorine" both shorten to "chl"
        // and are refused.
        for (int k = 1; k < i; ++k) {
            const tracerinfo& other = tracers[static_cast<std::size_t>(k)];
            if (other.name == t.name) {
                log << "\n\n----------- ERROR in substance_transport ---------\n\nsubstance #" << i << " and substance #"
                    << k << " have the same\nfirst 3 chars (lowercase) in its name (" << t.name << " <-> "
                    << other.name << ")\n\n--------------------------------------------------\n";
                throw 59;
            }
        }
        ReadTracerLine(i, line, t);
        log << "done.\n";
    }
    // A failed close counts as a failure of the whole read, even though all records are filled by
    // then.
    if (!controlfile.Close()) {
        log << "error closing " << controlfilepath << "\n";
        throw 11;
    }
}

void tracer_ini_class::ReadTracerLine(int i, const std::string& line, tracerinfo& t) {
    // Keywords are looked for anywhere in the line, so their order is free, but a keyword inside
    // another word matches too.
    auto has = [&](const char* key) { return line.find(key) != std::string::npos; };
    // This helper and the other error helpers below always throw. The code after a call to them
    // relies on that and goes on without a return.
    auto needEither = [&](const char* yes, const char* no) {
        log << "\nerror reading parameters for tracer " << i << ":\n need a key word \"" << yes << "\" or \"" << no
            << "\"\n(may be, the number of tracers (" << count << ") is wrong?\n";
        throw 56;
    };
    auto needKey = [&](const std::string& key) {
        log << "\nerror reading parameters for tracer " << i << ":\nneed a key word \"" << key << " = xxxx\"\n";
        throw 56;
    };
    auto noEquals = [&](const std::string& lead, const std::string& key) {
        log << lead << i << ": no \"" << key << " =\" found!\n";
        throw 56;
    };

    // Radioactivity and half time.
    if (has("non_radioactive")) {
        t.radioactive = 0;
    } else if (has("radioactive")) {
        t.radioactive = 1;
    } else {
        needEither("radioactive", "non_radioactive");
    }
    // Stays in the record of a tracer that is not radioactive; a half_time in its line is not
    // read.
    t.half_time = -9999;
    if (t.radioactive == 1) {
        const std::size_t k = line.find("half_time");
        if (k == std::string::npos) {
            log << "\n error in tracer_info_table tracer " << i << ": need a \"half_time = xxxx d\" sequence!\n";
            throw 56;
        }
        std::size_t pos = BehindEquals(line, k, "half_time");
        if (pos == std::string::npos) noEquals("\nerror reading half_time for tracer ", "half_time");
        double h = 0;
        std::string unit;
        // The order matters: ScanReal moves pos behind the number, and ScanToken takes the unit
        // from there.
        if (!ScanReal(line, pos, h) || !ScanToken(line, pos, unit)) {
            log << "\nerror reading half_time for tracer " << i << "\n";
            throw 56;
        }
        // The unit must be exactly "d"; "30 days" is refused.
        if (unit != "d") {
            log << "\nerror reading half_time for tracer " << i << ": no \"d\" for measure found!\n";
            throw 56;
        }
        if (h <= 0) {
            log << "\n error in half_time for tracer " << i << ": must be greater than 0!\n";
            throw 56;
        }
        t.half_time = h;
    }

    // Evaporation.
    if (has("non_evaporating")) {
        t.evaporating = 0;
    } else if (has("evaporating")) {
        t.evaporating = 1;
    } else {
        needEither("evaporating", "non_evaporating");
    }

    // A keyed number behind "keyword ... =".
    auto keyedNumber = [&](const std::string& key, const std::string& numbererror) {
        // Used for keys that must have a number: a missing key, a missing "=" and an unreadable
        // number each end with error 56, under different messages.
        const std::size_t k = line.find(key);
        if (k == std::string::npos) needKey(key);
        std::size_t pos = BehindEquals(line, k, key);
        if (pos == std::string::npos) noEquals("\nerror reading " + key + " for tracer ", key);
        double v = 0;
        if (!ScanReal(line, pos, v)) {
            log << "\nerror reading " << key << " for tracer " << i << numbererror;
            throw 56;
        }
        return v;
    };
    t.min_conc = keyedNumber("min_conc", "\n");

    {
        const std::size_t k = line.find("max_conc");
        if (k == std::string::npos) needKey("max_conc");
        std::size_t pos = BehindEquals(line, k, "max_conc");
        if (pos == std::string::npos) noEquals("\nerror reading max_conc for tracer ", "max_conc");
        double v = 0;
        // Unlike the other keyed numbers, this one may be missing behind its "=": max_conc then
        // keeps the value the new record started with.
        if (ScanReal(line, pos, v)) {
            t.max_conc = v;
            std::string unit;
            // The unit is only compared with the accepted spellings; the number is stored as
            // written, without conversion.
            if (ScanToken(line, pos, unit) && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
                log << "\nerror reading max_conc for tracer " << i
                    << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " << unit
                    << "\n";
                throw 56;
            }
        }
    }
    t.soilini = keyedNumber("soilini", "!\n");
    t.gwini = keyedNumber("gwini", "!\n");

    // "key =" followed directly by an integer or a token.
    auto keyedPosition = [&](const std::string& key) {
        // Here exactly one blank must stand before the "=": "statcode = 5" is found, "statcode=5"
        // is not. The 2 added below steps over that blank and the "=".
        const std::size_t k = line.find(key + " =");
        if (k == std::string::npos) {
            log << "\nerror reading " << key << " for tracer " << i << ":\nneed a key word \"" << key
                << " = xxxx\"\n";
            throw 56;
        }
        return k + key.size() + 2;
    };
    auto unreadable = [&](const std::string& key) {
        log << "\nerror reading " << key << " for tracer " << i << "!\n";
        throw 56;
    };
    if (!ScanInt(line, keyedPosition("statcode"), t.statcode)) unreadable("statcode");
    if (!ScanInt(line, keyedPosition("gridcode"), t.gridcode)) unreadable("gridcode");
    // A token ends at the first blank, so a path cannot contain one.
    if (!ScanToken(line, keyedPosition("path"), t.path)) unreadable("path");
    if (!ScanToken(line, keyedPosition("statext"), t.statext)) unreadable("statext");
    if (!ScanToken(line, keyedPosition("gridext"), t.gridext)) unreadable("gridext");
}

// Drops record 0 too, which ends the life of the table given out by the constructor.
void tracer_ini_class::ReleaseMemory() {
    tracers.clear();
    count = 0;
    modelobject::ReleaseMemory();
}
