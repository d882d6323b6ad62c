#pragma once
// The routing section in its positional layout, and the routing model built in this process
// from a control file in a temporary folder, with a hand-made runoff array (Qg) to route.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "routing/abflussmodellklasse.h"
#include "settings/defaultini.h"
#include "support/TestModelObject.h"

struct RoutingSection {
    int flowcontrol = 1;
    std::string dt = "1440";
    std::string line3 = "1 1000 10 1";
    std::string qstat = "qstat.txt 2001";
    std::string observed = "observed.txt";
    std::string pairs = "0       column descriptors\n";
    std::string rsq = "0       offset of the efficiency sums\n";
    std::string descriptions;
    std::string end = "end of the descriptions\n";

    std::string Body() const {
        return std::to_string(flowcontrol) + "       flow control parameter for routing_model\n" + dt +
               "    time interval for routing_model in minutes\n" + line3 + "   qmin, qmax, intervals, sub-intervals\n" +
               qstat + "   routed discharge statistic\n" + observed + "   observed discharge\n" + pairs + rsq +
               descriptions + end;
    }
};

// The ten channel values in control-file order, as "(kh = .., .., area = ..)".
inline std::string Channel(const std::string& values) {
    static const char* const keys[] = {"kh", "kv", "bm", "bf", "tm", "ksm", "ksf", "slope", "length", "area"};
    std::istringstream in(values);
    std::string text = "(";
    for (int i = 0; i < 10; ++i) {
        std::string v;
        in >> v;
        text += std::string(i == 0 ? "" : ", ") + keys[i] + " = " + v;
    }
    return text + ")";
}

// A zone grid of one row, cells of 1 km2, and a flat elevation model.
inline ControlFileFixture BasinOfCells(const std::vector<double>& codes) {
    ControlFileFixture f;
    f.File("zones.asc", ControlFileFixture::AsciiGrid({codes}, 0, 0, 1000));
    f.File("dem.asc", ControlFileFixture::AsciiGrid({std::vector<double>(codes.size(), 500)}, 0, 0, 1000));
    return f;
}

struct RoutingSetUp {
    TempDir dir;
    gridpool pool;
    std::ostringstream quiet;
    globalsettings settings;
    std::unique_ptr<defaultini> defaults;
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    std::ostringstream log;
    std::unique_ptr<abflussmodellklasse> routing;
    int status = -1;
    Qg qg;

    explicit RoutingSetUp(const ControlFileFixture& f, std::vector<tracerinfo>* tracers = nullptr) {
        const auto path = f.Write(dir.path());
        int st = 0;
        defaults = std::make_unique<defaultini>(st, quiet, path.string(), 2, &pool);
        bool done = false;
        while (!done) defaults->RunInitStep(done);
        defaults->GetSettings(settings);
        const int ntr = tracers != nullptr ? static_cast<int>(tracers->size()) - 1 : 0;
        routing = std::make_unique<abflussmodellklasse>(status, log, &reg, kStatinfoCapacity, "routing_model", settings,
                                                        ntr, tracers != nullptr ? tracers->data() : nullptr);
        qg.assign(static_cast<std::size_t>(ntr) + 1, std::vector<float>(static_cast<std::size_t>(settings.nzones) + 1, 0.0f));
    }

    // The driver's links in its order, without irrigation and riverflow table unless given.
    void Link(zoneinfo* withdrawals = nullptr, riverflow_table* table = nullptr) {
        routing->SetTotalRunoffArrays(&qg);
        routing->RouteInitialDischarges();
        routing->LinkWithdrawalTable(withdrawals);
        routing->SetRiverflowTable(table);
        routing->SetStatus(1);
    }
};
