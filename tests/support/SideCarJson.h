#pragma once
// A complete side-car document for a picture, to be edited by the test.
#include <nlohmann/json.hpp>

namespace vantle::test {

// A quilt of columns × rows views shown for the given seconds.
inline nlohmann::json side_car_json(int columns = 1, int rows = 1, double seconds = 10) {
    return nlohmann::json{{"movie", false},
                          {"mediaType", "quilt"},
                          {"quilt_settings",
                           {{"viewX", columns},
                            {"viewY", rows},
                            {"viewTotal", columns * rows},
                            {"invertViews", false},
                            {"aspect", 1.0}}},
                          {"depthiness", 0},
                          {"depthInversion", false},
                          {"chromaDepth", false},
                          {"depthPosition", "bottom"},
                          {"focus", 0},
                          {"viewOrderReversed", false},
                          {"zoom", 1},
                          {"position_x", 0},
                          {"position_y", 0},
                          {"duration", seconds}};
}

}  // namespace vantle::test
