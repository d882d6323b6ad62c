#pragma once
// One cell of the soil model as its column step sees it: where it lies, its soil type, its
// stacks (layers 0..NL, in place) and the values of its grids, which the row loop copies in
// before the step and back afterwards.

struct riverflow_table;

// The soil table position of a "soil_types" value, or 0 when it is none of 1..count.
inline int SoilPosition(float value, int count) {
    if (!(value >= 1.0f && static_cast<double>(value) < static_cast<double>(count) + 1.0)) return 0;
    return static_cast<int>(value);
}

struct SoilCell {
    long row = 0;
    long col = 0;
    int zone = 0;      // soil-model zone index
    int soiltype = 0;  // soil table position

    float* theta = nullptr;  // "theta"
    float* h = nullptr;      // "hydraulic_heads"
    const float* z = nullptr;  // "geodetic_heads"
    float* q = nullptr;      // "q_down"

    // Inputs of the step.
    float inputwater = 0;      // mm per step
    float snowsolid = 0;       // "snowstorage_solid" (read when that grid exists)
    float potevaporation = 0;  // "potential_evaporation", mm per step
    float maxpond = 0;         // "max_ponding_storage", mm
    float tanbeta = 0;         // "tangens_beta"
    float drainagelevel = 0;   // "drainage_level"
    float drainagedistance = 0;  // "drainage_distance", m
    float claydepth = 0;       // "clay_depth", m
    float riverdepth = 0;      // "river_depth", m
    float riverwidth = 0;      // "river_width", m
    float kolmation = 0;       // "kolmation"
    float riverlink = 0;       // "river_links"
    riverflow_table* river = nullptr;  // the record of the cell's reach (links arrive checked)

    // State carried from step to step.
    float pond = 0;            // "ponding_storage", mm
    float gwdistance = 0;      // "groundwater_distance", m
    float gwlevel = 1;         // "groundwater_level"
    float thetagw = 0;         // "Theta_in_GWLEVEL"
    float baseflow = 0;        // "baseflow", m/s during the step
    float oldDELTAGW = 0;      // "_oldDELTAGW_"
};
