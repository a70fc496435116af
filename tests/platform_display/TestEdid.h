#pragma once
// A valid 128-byte EDID built in the tests, so the EDID bytes seen by a
// backend can be compared with what was put in.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantle::display::test {

struct EdidDescription {
    std::string maker = "DEL";        // three letters A to Z
    std::uint16_t product = 0x40F5;
    std::uint32_t serial = 1;
    std::string name = "DELL U2720Q";
    // Preferred timing (CEA 1080p60 by default).
    int width = 1920, height = 1080;
    int h_blank = 280, v_blank = 45;
    std::uint32_t pixel_clock_khz = 148500;
};

inline std::vector<std::uint8_t> make_edid(const EdidDescription& s = {}) {
    std::vector<std::uint8_t> e(128, 0);
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, e.begin());
    unsigned maker = ((s.maker[0] - 'A' + 1) << 10) | ((s.maker[1] - 'A' + 1) << 5) | (s.maker[2] - 'A' + 1);
    e[8] = std::uint8_t(maker >> 8);
    e[9] = std::uint8_t(maker);
    e[10] = std::uint8_t(s.product);
    e[11] = std::uint8_t(s.product >> 8);
    for (int i = 0; i < 4; ++i) e[12 + i] = std::uint8_t(s.serial >> (8 * i));
    e[16] = 1;   // week
    e[17] = 30;  // 2020
    e[18] = 1;
    e[19] = 4;   // EDID 1.4

    std::uint8_t* d = &e[54];
    unsigned clock = s.pixel_clock_khz / 10;
    d[0] = std::uint8_t(clock);
    d[1] = std::uint8_t(clock >> 8);
    d[2] = std::uint8_t(s.width);
    d[3] = std::uint8_t(s.h_blank);
    d[4] = std::uint8_t(((s.width >> 8) << 4) | (s.h_blank >> 8));
    d[5] = std::uint8_t(s.height);
    d[6] = std::uint8_t(s.v_blank);
    d[7] = std::uint8_t(((s.height >> 8) << 4) | (s.v_blank >> 8));

    std::uint8_t* n = &e[72];  // monitor-name descriptor
    n[3] = 0xFC;
    for (int i = 0; i < 13; ++i)
        n[5 + i] = i < int(s.name.size()) ? std::uint8_t(s.name[i]) : (i == int(s.name.size()) ? 0x0A : 0x20);
    e[90 + 3] = 0x10;  // dummy descriptors
    e[108 + 3] = 0x10;

    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += e[i];
    e[127] = std::uint8_t((256 - sum % 256) % 256);
    return e;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace vantle::display::test
