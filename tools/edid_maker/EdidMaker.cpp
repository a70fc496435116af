/*
 * Builds 128-byte EDID blocks byte by byte. base_block fills the header, vendor and product codes,
 * serial, sizes and colour fields; each caller then fills the four descriptors with a native
 * timing, a name, a serial text and a dummy, and finish writes the checksum last, since it depends
 * on every other byte. make_maker_edid derives the name from the device type and unit, takes lens
 * values from the type's calibration template unless the description overrides them, and stores
 * pitch and slope in the serial text and center in the header serial. make_ordinary_edid fills the
 * same layout with fixed vendor, product and serial, sized as if at 92 dots per inch.
 */
#include "tools/edid_maker/EdidMaker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/EdidDescriptors.h"

namespace vantle {

namespace {

// Name prefixes the recogniser maps to each type (the unit follows).
constexpr const char* kNamePrefix[kDeviceTypeCount] = {
    "TVX",   "TVXL",  "TVXLP", "TVX-8K", "TVX-P", "TVX-A", "TVX-B", nullptr, "TVX-D",
    "TVX-Q", "TVX-E", "TVX-G", "TVX-F",  "TVX-H", "TVX-J", "TVX-K", "TVX-L", "TVX-M",
};

// Lens values for the types without a template (never read by the system).
constexpr float kFallbackPitch = 50.0f, kFallbackSlope = -7.0f, kFallbackCenter = 0.5f, kFallbackDpi = 280.0f;

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void put_u32_le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t float_bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Text longer than the descriptor throws; text of exactly the full length gets no line feed, as no
// byte is left for it.
void put_text_descriptor(std::uint8_t* d, std::uint8_t tag, const std::string& text) {
    if (text.size() > kEdidDescriptorTextSize) throw std::invalid_argument("descriptor text longer than 13 characters");
    // Bytes 0 to 2 and 4 stay zero, which marks this as a display descriptor rather than a
    // detailed timing.
    std::memset(d, 0, kEdidDescriptorSize);
    d[3] = tag;
    // Text, then a line feed, then space padding.
    std::memset(d + 5, 0x20, kEdidDescriptorTextSize);
    std::memcpy(d + 5, text.data(), text.size());
    if (text.size() < kEdidDescriptorTextSize) d[5 + text.size()] = 0x0A;
}

// Tag 0x10 marks the descriptor as unused.
void put_dummy_descriptor(std::uint8_t* d) {
    std::memset(d, 0, kEdidDescriptorSize);
    d[3] = 0x10;
}

// A reduced-blanking timing of the native mode when it fits a detailed timing
// descriptor (12-bit sizes, 655.35 MHz); otherwise a dummy descriptor.
void put_native_timing(std::uint8_t* d, int w, int h, int width_mm, int height_mm) {
    // The same blanking is used for every mode: 160 extra pixels per line and 31 extra lines per
    // frame.
    const int hfp = 48, hsync = 32, hblank = 160, vfp = 3, vsync = 5, vblank = 31;
    long clock = 0;
    for (int refresh : {60, 30, 24}) {
        // Pixel clock in 10 kHz units, trying 60, 30, then 24 Hz until it fits 16 bits; 1920x1080
        // at 60 Hz gives 2080 * 1111 * 60 / 10000 = 13865, i.e. 138.65 MHz.
        clock = static_cast<long>(w + hblank) * (h + vblank) * refresh / 10000;
        if (clock <= 0xFFFF) break;
    }
    // Sizes take 12 bits in the descriptor, so a width or height above 4095 cannot be stated: a
    // 7680-pixel-wide mode gets a dummy descriptor instead.
    if (w <= 0 || h <= 0 || w > 4095 || h > 4095 || clock > 0xFFFF) {
        put_dummy_descriptor(d);
        return;
    }
    d[0] = static_cast<std::uint8_t>(clock & 0xFF);
    d[1] = static_cast<std::uint8_t>(clock >> 8);
    d[2] = static_cast<std::uint8_t>(w & 0xFF);
    d[3] = static_cast<std::uint8_t>(hblank & 0xFF);
    // Upper nibble from bits 8 to 11 of the width, lower from the blanking's: width 1920 (0x780)
    // and blanking 160 (0x0A0) give 0x70, with 0x80 in byte 2.
    d[4] = static_cast<std::uint8_t>((w >> 8) << 4 | (hblank >> 8));
    d[5] = static_cast<std::uint8_t>(h & 0xFF);
    d[6] = static_cast<std::uint8_t>(vblank & 0xFF);
    d[7] = static_cast<std::uint8_t>((h >> 8) << 4 | (vblank >> 8));
    d[8] = static_cast<std::uint8_t>(hfp & 0xFF);
    d[9] = static_cast<std::uint8_t>(hsync & 0xFF);
    // Low four bits of the vertical front porch and sync here; their upper bits and bits 8 to 9 of
    // the horizontal ones go into the next byte.
    d[10] = static_cast<std::uint8_t>((vfp & 0xF) << 4 | (vsync & 0xF));
    d[11] = static_cast<std::uint8_t>((hfp >> 8) << 6 | (hsync >> 8) << 4 | (vfp >> 4) << 2 | (vsync >> 4));
    d[12] = static_cast<std::uint8_t>(width_mm & 0xFF);
    d[13] = static_cast<std::uint8_t>(height_mm & 0xFF);
    // Image size in millimetres, 12 bits each, split the same way as the pixel sizes.
    d[14] = static_cast<std::uint8_t>(((width_mm >> 8) & 0xF) << 4 | ((height_mm >> 8) & 0xF));
    d[15] = 0;
    d[16] = 0;
    d[17] = 0x1E;  // digital separate sync, both positive
}

// Header, vendor, version, basic parameters and colour of a 1.4 base block.
EdidBlock base_block(const char vendor[3], std::uint16_t product, std::uint32_t serial, int width_mm,
                     int height_mm) {
    EdidBlock e{};
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(e.data(), header, sizeof header);
    // Each letter becomes 1 to 26 in five bits, packed with the first letter highest: "AAA" gives
    // 0x0421, stored high byte first.
    const unsigned id = static_cast<unsigned>(vendor[0] - 'A' + 1) << 10 |
                        static_cast<unsigned>(vendor[1] - 'A' + 1) << 5 | static_cast<unsigned>(vendor[2] - 'A' + 1);
    e[8] = static_cast<std::uint8_t>(id >> 8);
    e[9] = static_cast<std::uint8_t>(id & 0xFF);
    // The product code is stored low byte first, unlike the vendor code above.
    e[10] = static_cast<std::uint8_t>(product & 0xFF);
    e[11] = static_cast<std::uint8_t>(product >> 8);
    put_u32_le(e.data() + kEdidSerialOffset, serial);
    e[16] = 1;                // week
    e[17] = 2024 - 1990;      // year
    e[18] = 1;
    e[19] = 4;
    e[20] = 0xA5;             // digital, 8 bits per colour, DisplayPort
    // Whole centimetres, rounded and capped at 255: 530 mm gives 53.
    e[21] = static_cast<std::uint8_t>(std::min(255, (width_mm + 5) / 10));
    e[22] = static_cast<std::uint8_t>(std::min(255, (height_mm + 5) / 10));
    e[23] = 120;              // gamma 2.2
    e[24] = 0x06;             // sRGB, preferred timing is native
    const std::uint8_t srgb[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    std::memcpy(e.data() + 25, srgb, sizeof srgb);
    // Sixteen bytes: eight two-byte slots, each set to 01 01.
    for (int i = 38; i < 54; ++i) e[i] = 0x01;  // no standard timings
    return e;
}

// Must run after every other byte is written: byte 127 makes all 128 bytes sum to a multiple of
// 256; if the first 127 sum to 0x1234, it becomes 0x100 - 0x34 = 0xCC, and a sum ending in 00
// gives 0.
void finish(EdidBlock& e) {
    e[126] = 0;  // no extension blocks
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += e[i];
    e[127] = static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

// Pixels over dots per inch, times 25.4: 1920 pixels at 92 dpi give 530 mm.
int millimetres(int pixels, float dpi) { return static_cast<int>(std::lround(pixels / dpi * 25.4f)); }

std::string base64(const std::uint8_t* bytes, int size) {
    // EVP_EncodeBlock writes four characters per three bytes with padding and then a terminating
    // NUL, hence the extra byte; the string is cut to the length it returns. Eight bytes give
    // twelve characters.
    std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, size);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string maker_monitor_name(int device_type, const std::string& unit) {
    // A type out of range or without a prefix has no name, so it cannot get a maker EDID.
    if (device_type < 0 || device_type >= kDeviceTypeCount || kNamePrefix[device_type] == nullptr)
        throw std::invalid_argument("no maker name for device type " + std::to_string(device_type));
    if (unit.empty()) throw std::invalid_argument("empty unit");
    for (char c : unit) {
        if (c <= 0x20 || c > 0x7E) throw std::invalid_argument("unit must be printable and without spaces");
    }
    // Characters that would send the name down another branch of the type decision.
    if (device_type == 0 && (unit[0] == 'L' || unit[0] == '-'))
        throw std::invalid_argument("a type 0 unit must not start with 'L' or '-'");
    // Likewise "TVXL" followed by "P" would begin with the prefix of type 2.
    if (device_type == 1 && unit[0] == 'P') throw std::invalid_argument("a type 1 unit must not start with 'P'");
    std::string name = std::string(kNamePrefix[device_type]) + unit;
    // The default unit 000001 with type 5's prefix TVX-A, for example, gives TVX-A000001, eleven
    // characters.
    if (name.size() > kEdidDescriptorTextSize) throw std::invalid_argument("name longer than 13 characters: " + name);
    return name;
}

EdidBlock make_maker_edid(const MakerDisplayDescription& description) {
    // The third-party type gets the default ordinary monitor; unit and lens values are not used.
    if (description.device_type == kThirdPartyDeviceType) return make_ordinary_edid({});
    const std::string name = maker_monitor_name(description.device_type, description.unit);

    float pitch = kFallbackPitch, slope = kFallbackSlope, center = kFallbackCenter, dpi = kFallbackDpi;
    const char* tmpl = device_calibration_template[description.device_type];
    // An empty template keeps the fallback values; otherwise pitch, slope, raw center and DPI are
    // read from a Calibration built from the template.
    if (tmpl[0] != '\0') {
        Calibration t(tmpl, std::string());
        pitch = t.Pitch();
        slope = t.Slope();
        center = t.RawCenter();
        dpi = t.DPI();
    }
    // Values given in the description win over the template; DPI cannot be overridden.
    pitch = description.pitch.value_or(pitch);
    slope = description.slope.value_or(slope);
    center = description.center.value_or(center);

    // The table holds width and height pairs: type t at entries 2t and 2t + 1.
    const int w = device_native_resolution[2 * description.device_type];
    const int h = device_native_resolution[2 * description.device_type + 1];
    const int wmm = millimetres(w, dpi), hmm = millimetres(h, dpi);

    // The product code is 0x1000 plus the type, so type 5 gives 0x1005.
    EdidBlock e = base_block("TVX", static_cast<std::uint16_t>(0x1000 + description.device_type), float_bits(center),
                             wmm, hmm);
    // Pitch then slope, four little-endian bytes each, later base64-encoded into the serial
    // descriptor's text.
    std::uint8_t lens[8];
    put_u32_le(lens, float_bits(pitch));
    put_u32_le(lens + 4, float_bits(slope));
    put_native_timing(e.data() + kEdidDescriptorOffsets[0], w, h, wmm, hmm);
    put_text_descriptor(e.data() + kEdidDescriptorOffsets[1], kEdidTagMonitorName, name);
    put_text_descriptor(e.data() + kEdidDescriptorOffsets[2], kEdidTagSerialNumber, base64(lens, 8));
    put_dummy_descriptor(e.data() + kEdidDescriptorOffsets[3]);
    finish(e);
    return e;
}

EdidBlock make_ordinary_edid(const OrdinaryMonitorDescription& description) {
    // Sized as if at 92 dpi: 1920 by 1080 gives 530 by 298 mm.
    const int wmm = millimetres(description.width, 92.0f), hmm = millimetres(description.height, 92.0f);
    // Vendor, product and header serial are fixed, so two ordinary EDIDs differ only in name,
    // serial text and size.
    EdidBlock e = base_block("OMN", 0x0024, 0x01020304, wmm, hmm);
    put_native_timing(e.data() + kEdidDescriptorOffsets[0], description.width, description.height, wmm, hmm);
    // A name or serial text longer than the descriptor makes put_text_descriptor throw
    // std::invalid_argument.
    put_text_descriptor(e.data() + kEdidDescriptorOffsets[1], kEdidTagMonitorName, description.name);
    put_text_descriptor(e.data() + kEdidDescriptorOffsets[2], kEdidTagSerialNumber, description.serial);
    put_dummy_descriptor(e.data() + kEdidDescriptorOffsets[3]);
    finish(e);
    return e;
}

// Two characters per byte, high nibble first: 0x0A becomes "0a", and a whole block gives 256
// characters.
std::string edid_to_hex(const EdidBlock& edid) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * edid.size());
    for (std::uint8_t b : edid) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

}  // namespace vantle
