#pragma once
// The record of one legacy-protocol connection, shared by the server's
// client map and by every request that arrives on that connection.
#include <cstdint>
#include <string>

namespace vantle {

struct NNGClient {
    std::string appid;  // set by init
    bool greedy = false;
    // What the client asked for when it goes: 0 wipe, 1 hide, 2 none.
    std::int32_t onclose = 2;
    // Cleared by the server when a later message arrives; init is accepted
    // only while it is set.
    bool first_message = true;
    bool initialised = false;
    bool debug = false;  // every reply carries "errmsg"
};

}  // namespace vantle
