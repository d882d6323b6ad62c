#pragma once
// One entry of the irrigation table: code, name, method, origin of the water, the suction
// thresholds and, for scheduled irrigation (methods 1 and 2), the calendar rows 1..tabcnt of
// month, day and amount (mm per day). Record 0 of a table holds the number of entries in its code.

#include <string>
#include <vector>

struct irrigationinfo {
    int code = 0;
    std::string name;
    int method = 0;  // 1 calendar rows, 2 calendar from text schemes, otherwise by soil moisture
    int origin = 0;  // 1 groundwater, 2 surface water
    double psi_dry = 0;
    double psi_wet = 0;
    int tabcnt = 0;
    std::vector<long> month;  // rows 1..tabcnt; position 0 unused
    std::vector<long> day;
    std::vector<double> amount;
};
