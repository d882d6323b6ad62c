#pragma once
// The routing model's subbasin links that it hands to irrigation at start-up.

#include <vector>

struct RoutingTarget {
    std::vector<int> tributaries;  // subbasin indices in parse order from slot 1; 0 ends the list
    std::vector<int> downstream;   // downstream subbasin per subbasin (0 = none)
    std::vector<int> description;  // routing description per outlet subbasin (0 = none)
};
