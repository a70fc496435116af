#pragma once
// What the host tests ask the running service with: REST requests as JSON,
// the legacy protocol's requests as CBOR, a PNG to show, and which addresses
// the system lists as listening on a port.
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/LoopbackClients.h"

namespace vantle::test_support {

using nlohmann::json;

// A PUT with a JSON body on its own connection; null when no reply came
// within the wait or its body is not JSON.
inline json rest_put(int port, const std::string& path, const json& body, int wait_seconds = 20) {
    const std::string text = body.dump();
    const RawReply reply = raw_request(port,
                                       "PUT " + path +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                           "Content-Type: application/json\r\nContent-Length: " +
                                           std::to_string(text.size()) + "\r\n\r\n" + text,
                                       false, wait_seconds);
    if (reply.status != 200) return nullptr;
    return json::parse(reply.body, nullptr, false);
}

// The value of a member of a REST reply ("status", "payload", ...).
inline json member_value(const json& reply, const std::string& name) {
    if (!reply.is_object() || !reply.contains(name) || !reply[name].is_object()) return nullptr;
    return reply[name].value("value", json());
}
inline std::string status_of(const json& reply) {
    const json value = member_value(reply, "status");
    return value.is_string() ? value.get<std::string>() : std::string("(no status)");
}
// A member of the reply's payload map.
inline json payload_member(const json& reply, const std::string& name) {
    const json payload = member_value(reply, "payload");
    if (!payload.is_object() || !payload.contains(name)) return nullptr;
    return payload[name].value("value", json());
}

inline std::vector<std::uint8_t> legacy_request(const json& request) { return json::to_cbor(request); }
inline const json kLegacyInfo = {{"cmd", {{"info", json::object()}}}};
inline json legacy_show(const std::vector<std::uint8_t>& png) {
    return {{"cmd", {{"show", {{"source", "bindata"}, {"quilt", {{"name", "picture"}, {"type", "image"}}},
                               {"show", true}}}}},
            {"bin", json::binary(png)}};
}
// The reply's "error", or -1 when there was no reply.
inline int legacy_error(const std::vector<std::uint8_t>& reply) {
    if (reply.empty()) return -1;
    const json decoded = json::from_cbor(reply, true, false);
    return decoded.is_object() && decoded.contains("error") ? decoded["error"].get<int>() : -1;
}

// A small RGB picture as PNG bytes.
inline std::vector<std::uint8_t> png_picture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.push_back(static_cast<std::uint8_t>(x * 255 / width));
            raw.push_back(static_cast<std::uint8_t>(y * 255 / height));
            raw.push_back(128);
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(png, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        be32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<std::uint8_t> header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// The local addresses of the sockets listening on a TCP port, as the system
// lists them: "127.0.0.1" for loopback, the raw hex form for anything else.
inline std::set<std::string> listening_addresses(int port) {
    std::set<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            const std::string address = local.substr(0, colon);
            found.insert(address == "0100007F" ? "127.0.0.1" : address);
        }
    }
    return found;
}

}  // namespace vantle::test_support
