/*
 * Assembles the lines of a section from default values, so that a test changes just the field it
 * is about and leaves the rest as they are. The values are held as plain text and joined on demand
 * by a const method, so one object can give several bodies with different head arguments.
 */
#pragma once
// The text of an [evapotranspiration] section: the head and the 29 value rows, each row a
// field that a test may replace.

#include <string>

// Strings go into the text unchecked, so a test can also put in a malformed value. A line break
// inside one would push every later row down.
struct EvapotranspirationSection {
    int method = 4;
    std::string pec = "1 1 1 1 1 1 1 1 1 1 1 1";
    std::string fh = "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3";
    std::string fk = "1.0";
    std::string etpgrid = "etp.grd", etpcode = "0", etpstat = "etp.sta 2001";
    std::string etrgrid = "etr.grd", etrcode = "0", etrstat = "etr.sta 0";
    std::string evapgrid = "evap.grd", evapcode = "0", evapstat = "evap.sta 2001";
    std::string evargrid = "evar.grd", evarcode = "0", evarstat = "evar.sta 0";
    std::string snowgrid = "snow.grd", snowcode = "0", snowstat = "snow.sta 0";
    std::string eipgrid = "eip.grd", eipcode = "0", eipstat = "eip.sta 2001";
    std::string rgexstat = "rgex.sta 2001";
    std::string acoef = "0.2 0.3 0.3 0.2";
    std::string cscoef = "0.072 -0.808 1.749 -0.239";
    std::string tau = "0.75 0.1";
    std::string elevationscale = "1000";
    std::string amplitudes = "5 5 5 5 5 5 5 5 5 5 5 5";
    std::string shares = "0.5 0.1";

    // The section body behind "[evapotranspiration]".
    std::string Body(int flowcontrol = 1, const std::string& timestep = "1440") const {
        // The order of the rows is fixed here, not by the fields: two lines from the arguments,
        // then 29 from the fields, 31 in all. Body(0, "60") starts with a line headed 0, one
        // headed 60, then "4   Methode fuer ETP". The pec and fh rows carry no label.
        return std::to_string(flowcontrol) + "   flow control parameter for evapotranspiration\n" + timestep +
               "   time interval for evapotranspiration\n" + std::to_string(method) + "   Methode fuer ETP\n" + pec +
               "\n" + fh + "\n" + fk + "   fk - Coastfactor (WENDLING)\n" + etpgrid + "   ETP grid\n" + etpcode +
               "   write ETP\n" + etpstat + "   ETP statistics\n" + etrgrid + "   ETR grid\n" + etrcode +
               "   write ETR\n" + etrstat + "   ETR statistics\n" + evapgrid + "   EVAP grid\n" + evapcode +
               "   write EVAP\n" + evapstat + "   EVAP statistics\n" + evargrid + "   EVAR grid\n" + evarcode +
               "   write EVAR\n" + evarstat + "   EVAR statistics\n" + snowgrid + "   snow evaporation grid\n" +
               snowcode + "   write snow evaporation\n" + snowstat + "   snow evaporation statistics\n" + eipgrid +
               "   EIP grid\n" + eipcode + "   write EIP\n" + eipstat + "   EIP statistics\n" + rgexstat +
               "   RGEX statistics\n" + acoef + "   a0..a3\n" + cscoef + "   CS0..CS3\n" + tau + "   tau0, tau1\n" +
               elevationscale + "   elevation scale\n" + amplitudes + "   amplitudes\n" + shares +
               "   Amplitude_Anteil_Tag, dtj\n";
    }
};
