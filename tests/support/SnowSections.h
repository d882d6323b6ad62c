/*
 * Builds the bodies of two control-file sections as plain text, one value and label per row. A
 * test changes the fields it is about, may switch the statistics on in one call, and then asks for
 * the body, which is put together afresh from the current fields on each call. The section heading
 * is not part of the text, so the caller adds it. Nothing is checked on the way: whatever a field
 * holds ends up in the row.
 */
#pragma once
// Texts of the snow model's sections: "[snow_model]" with all its rows and "[ice_firn]".
// Statistics are off and grids unwritten unless a test sets them.

#include <string>

struct SnowSection {
    int flow = 1;
    std::string timestep = "60";
    int method = 1;
    // Kept as text so that the row shows exactly the spelling a test gives, with no number
    // formatting in between.
    std::string transzone = "1", T0R = "0", T0 = "0", CWH = "0.1", CRFR = "1", C0 = "12", C1 = "0", C2 = "0";
    std::string z0 = "0", RMFMIN = "1", RMFMAX = "1", ALBmin = "0.4", ALBmax = "0.9";
    std::string raingrid = "rain.asc", snowgrid = "snow.asc", daysgrid = "days.asc", agegrid = "age.asc";
    std::string outflowgrid = "outflow.asc", meltgrid = "melt.asc", solidgrid = "solid.asc";
    std::string liquidgrid = "liquid.asc", totalgrid = "total.asc";
    // A grid's write code is a row of its own below the grid name, whereas a statistic carries its
    // code in the same row as its file.
    int raincode = 0, snowcode = 0, dayscode = 0, agecode = 0, outflowcode = 0, meltcode = 0, solidcode = 0;
    int liquidcode = 0, totalcode = 0;
    // Statistics: "file code".
    std::string rainstat = "rain.sta 0", snowstat = "snow.sta 0", daysstat = "days.sta 0", agestat = "age.sta 0";
    // Albedo has a statistic but no grid.
    std::string albedostat = "albedo.sta 0", outflowstat = "outflow.sta 0", meltstat = "melt.sta 0";
    // One statistic stands for the storages; the solid, liquid and total grids have none of their
    // own.
    std::string storagestat = "storage.sta 0";
    int readgrid = 0;

    // Every statistic on with one code.
    SnowSection& Statistics(int code) {
        // The leading blank separates file name and code: 2001 gives "rain.sta 2001".
        const std::string c = " " + std::to_string(code);
        // The whole field is replaced, so a file name set before this call is lost; set special
        // names or single codes afterwards.
        rainstat = "rain.sta" + c;
        snowstat = "snow.sta" + c;
        daysstat = "days.sta" + c;
        agestat = "age.sta" + c;
        albedostat = "albedo.sta" + c;
        outflowstat = "outflow.sta" + c;
        meltstat = "melt.sta" + c;
        storagestat = "storage.sta" + c;
        return *this;
    }

    // The order of the rows carries the meaning, since labels such as "write code" repeat. A new
    // row must go in at its exact place; note that the storage statistic stands between the liquid
    // and the total grid.
    std::string Body() const {
        auto row = [](const std::string& v, const char* label) { return v + "   " + label + "\n"; };
        auto num = [&](int v, const char* label) { return row(std::to_string(v), label); };
        return num(flow, "flow control") + row(timestep, "time step") + num(method, "method") +
               row(transzone, "transzone") + row(T0R, "T0R") + row(T0, "T0") + row(CWH, "CWH") + row(CRFR, "CRFR") +
               row(C0, "C0") + row(C1, "C1") + row(C2, "C2") + row(z0, "z0") + row(RMFMIN, "RMFMIN") +
               row(RMFMAX, "RMFMAX") + row(ALBmin, "ALBsnow_min") + row(ALBmax, "ALBsnow_max") +
               row(raingrid, "rain grid") + num(raincode, "write code") + row(rainstat, "rain statistic") +
               row(snowgrid, "snow grid") + num(snowcode, "write code") + row(snowstat, "snow statistic") +
               row(daysgrid, "snow-days grid") + num(dayscode, "write code") + row(daysstat, "snow-days statistic") +
               row(agegrid, "snow-age grid") + num(agecode, "write code") + row(agestat, "snow-age statistic") +
               row(albedostat, "albedo statistic") + row(outflowgrid, "outflow grid") +
               num(outflowcode, "write code") + row(outflowstat, "outflow statistic") + row(meltgrid, "melt grid") +
               num(meltcode, "write code") + row(meltstat, "melt statistic") + row(solidgrid, "solid storage grid") +
               num(solidcode, "write code") + row(liquidgrid, "liquid storage grid") +
               num(liquidcode, "write code") + row(storagestat, "storage statistic") +
               row(totalgrid, "total storage grid") + num(totalcode, "write code") + num(readgrid, "read switch");
    }
};

struct IceFirnSection {
    std::string method = "1";
    std::string DDFice = "3", DDFfirn = "2", DDFsnow = "1", MF = "1";
    std::string Aice_min = "0.1", Aice_max = "0.2", Asnow_min = "0.1", Asnow_max = "0.2";
    std::string kice = "1", kfirn = "1", ksnow = "1";
    std::string firngrid = "firn.asc", icegrid = "ice.asc";
    int firncode = 0, icecode = 0;
    std::string firnstat = "qfirn.sta 0", icestat = "qice.sta 0", glacierstat = "qglac.sta 0";

    // The three glacier statistics on with one code.
    IceFirnSection& Statistics(int code) {
        // As in the snow section, this overwrites file names as well as codes.
        const std::string c = " " + std::to_string(code);
        firnstat = "qfirn.sta" + c;
        icestat = "qice.sta" + c;
        glacierstat = "qglac.sta" + c;
        return *this;
    }

    std::string Body() const {
        auto row = [](const std::string& v, const char* label) { return v + "   " + label + "\n"; };
        // The three initial values are fixed at 0 and have no field, so a test cannot vary them
        // through this struct.
        return row(method, "Glacier-Method") + row(DDFice, "DDFice") + row(DDFfirn, "DDFfirn") +
               row(DDFsnow, "DDFsnow") + row(MF, "MF") + row(Aice_min, "Aice_min") + row(Aice_max, "Aice_max") +
               row(Asnow_min, "Asnow_min") + row(Asnow_max, "Asnow_max") + row(kice, "kice_els") +
               row(kfirn, "kfirn_els") + row(ksnow, "ksnow_els") + row("0", "initial Qice_els") +
               row("0", "initial Qfirn_els") + row("0", "initial Qsnow_els") + row(firngrid, "firn grid") +
               row(std::to_string(firncode), "write code") + row(firnstat, "firn-melt statistic") +
               row(icegrid, "ice grid") + row(std::to_string(icecode), "write code") +
               row(icestat, "ice-melt statistic") + row(glacierstat, "glacier-runoff statistic");
    }
};
