#pragma once
// The reply to one legacy-protocol request: a CBOR map whose members come
// out in the byte order of their keys.
#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantle {

class Message;

class Response {
public:
    // code: what the server decided for the request (execute_command).
    Response(int code, std::shared_ptr<Message> request);

    nlohmann::json reply = nlohmann::json::object();
    std::vector<std::uint8_t> bytes;  // the CBOR of reply, sent as one message
};

// "version": the product version.
void append_version(nlohmann::json& reply);
// "devices": one map per attached display of ours, in index order.
void append_devices(nlohmann::json& reply);
// "optout": always false.
void append_optout(nlohmann::json& reply);

}  // namespace vantle
