// A routing model built in code for the benchmarks: chains of descriptions over numbered
// subbasins of equal area, one zone each, and the control file that holds them.

#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/SubmodelSettings.h"
#include "framework/gridpool.h"
#include "framework/tracerinfo.h"
#include "routing/abflussmodellklasse.h"

namespace bench {

// The descriptions of a basin and the number of subbasins they name.
struct RoutingDescriptions {
    std::string text;
    int subbasins = 0;
};

// `count` descriptions of `tributaries` OL tributaries each, the subbasins numbered from 1 on,
// every outlet numbered after its tributaries. Chained: from the second description on, the
// outlet before is the first tributary (with the area above it). Every OL channel has the same
// shape and the given length.
inline RoutingDescriptions ChainedDescriptions(int count, int tributaries, bool chained, int length,
                                               float subbasinarea) {
    const auto channel = [length](float area) {
        return "(kh = 2, kv = 10, bm = 10, bf = 50, tm = 2, ksm = 30, ksf = 20, slope = 0.005, length = " +
               std::to_string(length) + ", area = " + std::to_string(area) + ")";
    };
    RoutingDescriptions d;
    int next = 1;
    int first = 1;  // the first subbasin above the outlet
    int previous = 0;
    for (int k = 1; k <= count; ++k) {
        if (!chained) first = next;
        std::vector<int> inflows;
        if (chained && previous != 0) inflows.push_back(previous);
        while (static_cast<int>(inflows.size()) < tributaries) inflows.push_back(next++);
        const int outlet = next++;
        const float upstream = static_cast<float>(outlet - first + 1) * subbasinarea;
        d.text += "TG " + std::to_string(outlet) + " (area = " + std::to_string(upstream) + ", factor = 1)\n";
        for (int t : inflows) {
            const float area =
                chained && t == previous ? static_cast<float>(previous - first + 1) * subbasinarea : subbasinarea;
            d.text += "OL " + std::to_string(t) + " " + channel(area) + "\n";
        }
        previous = outlet;
    }
    d.subbasins = next - 1;
    return d;
}

// The model, its zones (subbasin z is zone z) and its tracers, named "tr1", "tr2", ...; model
// stays empty when the set-up fails.
struct RoutingBasin {
    gridpool pool;
    std::vector<int> codemap;
    std::vector<zoneinfo> zones;
    std::vector<tracerinfo> tracers;
    std::ostringstream log;
    std::unique_ptr<abflussmodellklasse> model;
    Qg qg;  // the runoff handed to the model, all 0 after Build
    int nsub = 0;

    explicit RoutingBasin(int ntracers) : tracers(static_cast<std::size_t>(ntracers) + 1) {
        for (int t = 1; t <= ntracers; ++t) tracers[static_cast<std::size_t>(t)].name = "tr" + std::to_string(t);
    }

    // Writes the [routing_model] section to dir/bench.cntrl (timing: the line of the warm-up and
    // the sub-intervals; statcode: the code of the discharge statistics in dir) and builds the
    // model for one hourly step on January 1, 2001.
    void Build(const std::filesystem::path& dir, const RoutingDescriptions& d, const std::string& timing,
               int statcode, float subbasinarea) {
        nsub = d.subbasins;
        std::ofstream((dir / "bench.cntrl").string())
            << "[routing_model]\n1\n60\n" << timing << "\n" << (dir / "qstat.txt").string() << " " << statcode
            << "\nnone.txt\n0\n0\n"
            << d.text << "end\n[output_interval]\n24\n0\n0\n0\n";
        NumberZones(codemap, zones, nsub);
        zones[0].rel = nsub * subbasinarea;
        SubmodelSettings s;
        s.controlfile = (dir / "bench.cntrl").string();
        s.reportinterval = 24;
        s.pool = &pool;
        s.zonecodemap = codemap.data();
        s.zonetable = zones.data();
        s.nzones = nsub;
        s.maxzonecode = nsub;
        s.start = Date{1, 1, 1, 2001};
        s.end = s.start;
        const int ntracers = static_cast<int>(tracers.size()) - 1;
        int status = 0;
        model = std::make_unique<abflussmodellklasse>(status, log, nullptr, 0, "routing_model", s, ntracers,
                                                      tracers.data());
        if (status != 0) {
            model.reset();
            return;
        }
        qg.assign(static_cast<std::size_t>(ntracers) + 1, std::vector<float>(static_cast<std::size_t>(nsub) + 1, 0.0f));
    }

    // Hands qg to the model and routes it once as the start discharges, without a river-flow table.
    void Start() {
        model->SetTotalRunoffArrays(&qg);
        model->RouteInitialDischarges();
        model->SetRiverflowTable(nullptr);
    }
};

}  // namespace bench
