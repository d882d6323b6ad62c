#pragma once
// One record per soil-model zone of the river exchange between routing, soil, groundwater
// and irrigation: sixteen eight-byte slots.

#include <cstdint>

struct riverflow_table {
    double flow_mm[10] = {};          // routed discharge (mm per step) and tracer concentrations
    double flowm3s = 0;               // routed discharge (m3/s)
    double speed = 0;                 // flow velocity (m/s)
    double area = 0;                  // catchment area of the channel (km2)
    double river_infiltration = 0;    // m3/s, added by the soil model, cleared by routing
    double spare = 0;
    std::int32_t routing_index = 0;   // routing description
    std::int32_t channel_index = 0;
};

static_assert(sizeof(riverflow_table) == 16 * 8, "a riverflow_table record holds sixteen eight-byte slots");
