/*
 * Reads the soil table section into records that follow a leading record holding the entry count.
 * ReadSoilTable tells the two entry forms apart, has ParseOldSoilLine or ParseSoilBlock fill a
 * record, then checks its conductivities and its layer count against the record before. Per-layer
 * arrays keep layers at 1 and up, with position 0 as an extra. In a block, ParseHorizonValues must
 * read the layer counts first, because every later key is spread over the layers by them. Failures
 * are logged and thrown as integers, 29 for blocks and 30 for lines.
 */
#include "settings/SoilTableReader.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

#include "framework/FiniteFloat.h"
#include "framework/modelobject.h"
#include "settings/TableBlock.h"

namespace {

// Stream extraction of one positional value; a value that cannot be read leaves the field as it was.
template <class T>
void Get(std::istream& in, T& target) {
    // A failed extraction can overwrite its operand with zero, so the value goes through a local.
    // The stream also stays failed, so after one unreadable value the rest of the line leaves its
    // fields untouched too.
    T v{};
    if (in >> v) target = v;
}

[[noreturn]] void LineFailure(int code, std::ostream& log, const std::string& line) {
    log << "soil table code " << code << ": some values couldn't be read\n" << line << "\n";
    throw 30;
}

[[noreturn]] void BlockFailure(int code, std::ostream& log, const std::string& entry) {
    log << "Soil table code " << code << ": some values couldn't be read\n" << entry << "\n";
    throw 29;
}

// An n of 0, as when the value was not read, gives 0 instead of a division by zero; n = 2 gives
// 0.5.
double Mualem(double n) { return n == 0 ? 0.0 : 1 - 1 / n; }

// A single value of the block or its default.
double ValueOr(const std::string& entry, const char* key, double fallback) {
    double v = fallback;
    if (TableBlock::HasKey(entry, key)) soilinfo::read_key_value(entry, key, v);
    return v;
}

// A result that is not finite as a float counts as a read failure, which ParseSoilBlock turns into
// error 29.
float FloatValueOr(const std::string& entry, const char* key, double fallback) {
    const float v = static_cast<float>(ValueOr(entry, key, fallback));
    if (!std::isfinite(v)) throw TableBlock::ReadFailure{};
    return v;
}

}  // namespace

std::vector<soilinfo> SoilTableReader::ReadSoilTable(modelobject& reader, int tablemode) {
    std::ostream& log = reader.GetLog();
    ControlFile& file = reader.GetControlFile();
    const std::string key = "number of entries in [soil_table] ";
    reader.FindSection("[soil_table]", true);
    int count = 0;
    std::string rest;
    reader.ReadValue(file, "%d", count, key, rest);
    if (count < 0) reader.ControlFileError(key, reader.GetObjectName());

    std::vector<soilinfo> table(1);
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        soilinfo& record = table.emplace_back();
        // The running number stands in as the code until the entry supplies its own, so early
        // messages can still name the entry.
        record.code = i;
        std::string entry;
        if (!file.ReadLine(entry)) {
            log << "end of control file inside [soil_table] (entry " << i << " of " << count << ")\n";
            LineFailure(i, log, entry);
        }
        // One of the three marks anywhere in the first line is enough to choose the block form;
        // ParseSoilBlock later insists on "MultipleHorizons".
        const bool block = entry.find("MultipleHorizons") != std::string::npos ||
                           entry.find("method") != std::string::npos || entry.find('{') != std::string::npos;
        if (block) {
            if (!TableBlock::CollectBlock(file, entry)) {
                log << "end of control file inside [soil_table] (entry " << i << " of " << count << ")\n";
                int code = i;
                std::string name;
                TableBlock::ReadHead(entry, code, name);
                BlockFailure(code, log, entry);
            }
            ParseSoilBlock(record, log, entry);
        } else {
            ParseOldSoilLine(record, log, entry, tablemode);
        }
        // The column's fluxes are floats in mm per step: a conductivity whose flux over a day
        // in mm is beyond float range would turn them into infinities.
        for (std::size_t l = 1; l < record.ksat.size(); ++l)
            if (!IsFiniteFloat(record.ksat[l] * 8.64e7)) {
                // 8.64e7 is 86400 seconds a day times 1000 mm per m, so 1e-5 m/s makes 864 mm a
                // day.
                log << "soil table code " << record.code << ": ksat " << record.ksat[l] << " m/s of layer " << l
                    << " is beyond the range of the model's fluxes (" << kFloatOverflow / 8.64e7 << " m/s)\n";
                if (block) BlockFailure(record.code, log, entry);
                LineFailure(record.code, log, entry);
            }
        // Taken after emplace_back, which may move the records. For the first entry this is record
        // 0, which has no layers to compare, hence the test on i. Comparing neighbours is enough
        // to keep all entries equal.
        const soilinfo& previous = table[table.size() - 2];
        if (i >= 2 && record.nlayers != previous.nlayers) {
            log << "the numbers of soil layers has to be equal for all soil types\n(here: soil type " << record.code
                << ": " << record.nlayers << " layers, but soil type " << previous.code << ": " << previous.nlayers
                << " layers)\n\n";
            throw 30;
        }
    }
    return table;
}

// Takes the values strictly by position. With a tablemode other than 2 it stops after the leading
// values and leaves the per-layer arrays as they were; otherwise it gives all layers the same
// curve parameters and derives thickness and conductivity per layer from one thickness and one
// reduction factor.
void SoilTableReader::ParseOldSoilLine(soilinfo& record, std::ostream& log, const std::string& line, int tablemode) {
    std::istringstream in(line);
    Get(in, record.code);
    Get(in, record.name);
    Get(in, record.FCap);
    Get(in, record.mSB);
    Get(in, record.ksat_topmodel);
    Get(in, record.suction);
    // Percent to fraction: mSB 35 and FCap 25 give 0.1.
    record.mSB_FCap_fraction = static_cast<float>((record.mSB - record.FCap) * 0.01);
    if (tablemode != 2) return;

    Get(in, record.method);
    if (record.method != 1) {
        log << "error reading soil parameters for soil type " << record.code
            << ": only old method 1 (van-Genuchten Parameter) is supported in Quenor newer than 6.4.\n"
            << "Use the new soil type table format instead.\n";
        LineFailure(record.code, log, line);
    }
    // Values missing from the line stay 0, so an absent layer count fails the check for at least 2
    // layers.
    double ts = 0, tr = 0, a = 0, n = 0;
    int layers = 0;
    Get(in, ts);
    Get(in, tr);
    Get(in, a);
    Get(in, n);
    Get(in, layers);
    if (layers < 2) {  // the thickness and conductivity profile need layers 1 and 2
        log << "\nerror soil type " << record.code << ":\na soil type of one line needs at least 2 layers (here "
            << layers << ")\n";
        LineFailure(record.code, log, line);
    }
    // Checked before the arrays are sized from this count.
    if (layers > soilinfo::kMaxLayers) {
        log << "\nerror soil type " << record.code << ":\na soil type can have at most " << soilinfo::kMaxLayers
            << " layers (here " << layers << ")\n";
        LineFailure(record.code, log, line);
    }
    const std::size_t places = static_cast<std::size_t>(layers) + 1;
    record.nlayers = layers;
    record.theta_sat.assign(places, ts);
    record.theta_res.assign(places, tr);
    record.alpha.assign(places, a);
    record.Par_n.assign(places, n);
    record.m.assign(places, Mualem(n));
    record.Par_tau.assign(places, 0.5);
    record.k_recession.assign(places, 1.0);
    record.thickness.assign(places, 0.0);
    record.ksat.assign(places, 0.0);
    double d = 0;
    Get(in, d);
    record.thickness[0] = d;
    Get(in, record.maxratio);
    Get(in, record.k_reduction);
    record.theta_points = record.psi_points = soilinfo::kPoints;
    for (int j = 0; j <= layers; ++j) record.BuildVanGenuchtenTables(j);

    // Written as a negation so that a NaN fails as well. From 0.1 upward, layer 2 is at least as
    // thick as the 0.05 top layer.
    if (!(d >= 0.1)) {
        log << "\nerror soil type " << record.code << ":\nthickness of single layers (here " << d
            << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05
            << " m)\n";
        LineFailure(record.code, log, line);
    }
    std::vector<double>& dz = record.thickness;
    std::vector<double>& k = record.ksat;
    const double kr = record.k_reduction;
    const double top = record.ksat_topmodel;
    // Layers 1 and 2 share one thickness d, and each deeper layer has a full d: 0.3 gives 0.05,
    // 0.25, 0.3 and so on.
    dz[1] = 0.05;
    dz[2] = d - 0.05;
    for (std::size_t i = 3; i < places; ++i) dz[i] = d;
    // The factor is raised to a depth in m: 0.025 is the middle of the top layer, and the exponent
    // for layer 2 works out to d / 2.
    k[1] = std::pow(kr, 0.025) * top;
    k[2] = std::pow(kr, (dz[2] - 0.05) * 0.5 + 0.05) * top;
    for (std::size_t i = 3; i < places; ++i) {
        // Depth of the layer's middle: with d = 0.3, layer 3 lies at 0.45 and layer 8 at 1.95,
        // while layer 9 at 2.25 copies layer 8.
        const double z = (static_cast<double>(i) - 1.5) * d;
        k[i] = z <= 2 ? std::pow(kr, z) * top : k[i - 1];  // constant below 2 m
    }
    k[0] = k[1];
}

// Works in two modes chosen by horizons, which is passed by reference: the call for the layer
// counts sets it, and so switches the following calls to reading values.
int SoilTableReader::ParseHorizonValues(soilinfo& record, const std::string& entry, const std::string& key,
                                        std::vector<double>& target, int& horizons) {
    const std::string text = TableBlock::ValueText(entry, key, true);
    if (horizons <= 0) {
        const std::vector<int> counts = TableBlock::ReadCountedList<int>(text);
        if (counts.empty()) throw TableBlock::ReadFailure{};
        // Summed in a wider type so that the total can be compared with the int limit before it is
        // narrowed.
        long long sum = 0;
        for (int c : counts) {
            // At least one layer per horizon also guarantees that position 1 exists when it is
            // copied to position 0.
            if (c < 1) throw TableBlock::ReadFailure{};
            sum += c;
        }
        if (sum > std::numeric_limits<int>::max()) throw TableBlock::ReadFailure{};
        // Position 0 holds the total and the horizons follow from 1: counts 2, 3, 1 are stored as
        // 6, 2, 3, 1.
        record.layers.assign(1, static_cast<int>(sum));
        record.layers.insert(record.layers.end(), counts.begin(), counts.end());
        horizons = static_cast<int>(counts.size());
        record.nlayers = static_cast<int>(sum);
        return record.nlayers;
    }
    const std::vector<double> values = TableBlock::ReadValues<double>(text, horizons);
    if (target.size() < static_cast<std::size_t>(record.nlayers) + 1)
        target.resize(static_cast<std::size_t>(record.nlayers) + 1, 0.0);
    // Repeats each horizon's value over its layers: values 5 and 7 with layer counts 2 and 1 fill
    // positions 1 to 3 with 5, 5, 7, and position 0 gets 5.
    std::size_t pos = 1;
    for (int h = 1; h <= horizons; ++h)
        for (int k = 0; k < record.layers[static_cast<std::size_t>(h)]; ++k)
            target[pos++] = values[static_cast<std::size_t>(h - 1)];
    target[0] = target[1];
    return static_cast<int>(pos - 1);
}

void SoilTableReader::ParseSoilBlock(soilinfo& record, std::ostream& log, const std::string& entry) {
    if (entry.find("MultipleHorizons") == std::string::npos) {
        log << "soil table definition method unknown " << entry << "\n";
        throw 29;
    }
    // Declared outside the try block so that the handler can report the code read from the head.
    int code = record.code;
    try {
        std::string name;
        const bool head = TableBlock::ReadHead(entry, code, name);
        record.code = code;
        if (!head) throw TableBlock::ReadFailure{};
        record.name = name;

        // A value not above 0 makes the next call read the layer counts; its target is not touched
        // in that mode.
        record.horizons = -1;
        std::vector<double> none;
        ParseHorizonValues(record, entry, "layers", none, record.horizons);
        // Must come before the arrays are sized. The throw ends in the handler below, so the entry
        // is logged after this message.
        if (record.nlayers > soilinfo::kMaxLayers) {
            log << "\nerror soil type " << record.code << ":\na soil type can have at most " << soilinfo::kMaxLayers
                << " layers (here " << record.nlayers << ")\n";
            throw TableBlock::ReadFailure{};
        }
        const std::size_t places = static_cast<std::size_t>(record.nlayers) + 1;
        for (std::vector<double>* a : {&record.ksat, &record.thickness, &record.theta_sat, &record.theta_res,
                                       &record.Par_n, &record.m, &record.alpha, &record.Par_tau, &record.k_recession})
            a->assign(places, 0.0);
        ParseHorizonValues(record, entry, "ksat", record.ksat, record.horizons);
        ParseHorizonValues(record, entry, "theta_sat", record.theta_sat, record.horizons);
        ParseHorizonValues(record, entry, "theta_res", record.theta_res, record.horizons);
        ParseHorizonValues(record, entry, "alpha", record.alpha, record.horizons);
        ParseHorizonValues(record, entry, "Par_n", record.Par_n, record.horizons);
        ParseHorizonValues(record, entry, "thickness", record.thickness, record.horizons);
        if (TableBlock::HasKey(entry, "Par_tau"))
            ParseHorizonValues(record, entry, "Par_tau", record.Par_tau, record.horizons);
        else
            record.Par_tau.assign(places, 0.5);
        if (TableBlock::HasKey(entry, "k_recession"))
            ParseHorizonValues(record, entry, "k_recession", record.k_recession, record.horizons);
        else
            record.k_recession.assign(places, 1.0);

        // The division applies to the default as well: 1000 is stored as about 2.78e-4.
        record.PMacroThresh = ValueOr(entry, "PMacroThresh", 1000) / 3600000;
        record.MacroCapacity = ValueOr(entry, "MacroCapacity", 0) / 3600000;
        record.CapacityRedu = ValueOr(entry, "CapacityRedu", 1);
        record.MacroDepth = ValueOr(entry, "MacroDepth", 1);
        record.maxratio = ValueOr(entry, "maxratio", 1000);
        record.FCap = FloatValueOr(entry, "FCap", 25);
        record.mSB = FloatValueOr(entry, "mSB", 35);
        record.ksat_topmodel = FloatValueOr(entry, "ksat_topmodel", 0.00001);
        record.suction = FloatValueOr(entry, "suction", 300);
        record.mSB_FCap_fraction = static_cast<float>((record.mSB - record.FCap) * 0.01);

        // Needs Par_n for every position, including 0, and replaces the zeros set above before the
        // tables are built.
        for (std::size_t j = 0; j < places; ++j) record.m[j] = Mualem(record.Par_n[j]);
        record.theta_points = record.psi_points = soilinfo::kPoints;
        for (int j = 0; j <= record.nlayers; ++j) record.BuildVanGenuchtenTables(j);
    } catch (const TableBlock::ReadFailure&) {
        BlockFailure(code, log, entry);
    }

    // ksat falls with depth by each horizon's recession factor, down to 2 m below the surface.
    const std::vector<double>& dz = record.thickness;
    // t is the depth of the current layer's middle below the surface; v is the same depth below
    // the top of its horizon and restarts with each one.
    double t = 0;
    std::size_t l = 0;
    for (int h = 1; h <= record.horizons; ++h) {
        double v = 0;
        for (int k = 0; k < record.layers[static_cast<std::size_t>(h)]; ++k) {
            ++l;
            // Half of the layer above plus half of this one leads from middle to middle:
            // thicknesses 0.1 and 0.2 give 0.05, then 0.2.
            t = l == 1 ? dz[1] / 2 : t + dz[l - 1] / 2 + dz[l] / 2;
            v = k == 0 ? dz[l] / 2 : v + dz[l - 1] / 2 + dz[l] / 2;
            // Leaves the whole function, not just this horizon, so the remaining layers keep the
            // ksat given in the block.
            if (t > 2) return;
            // The default factor 1 changes nothing; a factor of 0.5 at v = 0.2 leaves about 87
            // percent.
            record.ksat[l] *= std::pow(record.k_recession[l], v);
        }
    }
}
