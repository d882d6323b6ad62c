#pragma once
// One entry of the multilayer land-use table: a stack of land-use classes as vegetation layers
// over one cell, from the top canopy down, with the light extinction coefficient and the LAI
// scale. Record 0 of a table holds the number of entries in its code.

#include <string>
#include <vector>

struct multilayerinfo {
    std::string name;
    int code = 0;
    int layercount = 1;
    // [0] the layer count, [1..] the land-use code of each layer; after the code check the
    // positions of those codes in the land-use table.
    std::vector<int> layercodes;
    std::vector<int> layercodes_read;  // the layer codes as read
    int code_read = 0;
    double k_extinct = 0.3;
    double LAI_scale = 10;
};
