/*
 * Tests the EDID blocks built by the edid_maker tool and the descriptor reader used on them.
 * make_maker_edid takes a device type, a serial and three optional lens values. Pitch and slope
 * end up base64-encoded in the serial descriptor as two little-endian floats, and center ends up
 * in the header serial as raw float bits, taken from the type's template unless given.
 * maker_monitor_name rules which serials each type allows. make_ordinary_edid builds a plain
 * monitor with one native detailed timing, and read_edid_descriptor_texts pulls the name and
 * serial texts back out.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/EdidDescriptors.h"
#include "tools/edid_maker/EdidMaker.h"

using namespace vantle;

namespace {

// Assembles four bytes, lowest first, into float bits, the byte order the lens payload is checked
// against.
float float_from_le(const unsigned char* p) {
    std::uint32_t bits = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Reinterprets a 32-bit pattern as a float without numeric conversion.
float float_from_bits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

TEST(EdidMaker, EveryTypeGivesAValidBlockWhoseDescriptorsRoundTrip) {
    for (int t = 0; t < device_type_count(); ++t) {
        SCOPED_TRACE(t);
        const EdidBlock edid = make_maker_edid({t, "123456", {}, {}, {}});
        EXPECT_TRUE(edid_checksum_ok(edid));
        EXPECT_EQ(edid[0], 0x00);
        EXPECT_EQ(edid[1], 0xFF);
        EXPECT_EQ(edid[7], 0x00);
        // Byte 126 is the EDID extension count; zero means this single 128-byte block is the whole
        // EDID.
        EXPECT_EQ(edid[126], 0);
        EXPECT_EQ(edid, make_maker_edid({t, "123456", {}, {}, {}}));  // deterministic

        const EdidDescriptorTexts texts = read_edid_descriptor_texts(edid);
        ASSERT_TRUE(texts.name && texts.serial);
        // The third-party type is named as a desk monitor and its lens payload is not checked, so
        // the checks stop at the name.
        if (t == kThirdPartyDeviceType) {
            EXPECT_EQ(*texts.name, "Desk Monitor");
            continue;
        }
        EXPECT_EQ(*texts.name, maker_monitor_name(t, "123456"));

        unsigned char lens[16] = {};
        ASSERT_EQ(EVP_DecodeBlock(lens, reinterpret_cast<const unsigned char*>(texts.serial->data()),
                                  static_cast<int>(texts.serial->size())),
                  9);  // 8 bytes plus one byte of padding
        // Types with an empty template have nothing to compare against.
        if (device_calibration_template[t][0] != '\0') {
            Calibration tmpl(device_calibration_template[t], "");
            EXPECT_EQ(float_from_le(lens), tmpl.Pitch());
            EXPECT_EQ(float_from_le(lens + 4), tmpl.Slope());
            EXPECT_EQ(float_from_bits(edid_header_serial(edid)), tmpl.RawCenter());
        }
    }
}

TEST(EdidMaker, NamesFollowTheTypeDecision) {
    // Each type puts its own prefix before the serial: 5 gives TVX-A, 4 TVX-P, 3 TVX-8K, 2 TVXLP,
    // 1 TVXL, 0 TVX and 17 TVX-M.
    EXPECT_EQ(maker_monitor_name(5, "123456"), "TVX-A123456");
    EXPECT_EQ(maker_monitor_name(4, "1"), "TVX-P1");
    EXPECT_EQ(maker_monitor_name(3, "123"), "TVX-8K123");
    EXPECT_EQ(maker_monitor_name(2, "9"), "TVXLP9");
    EXPECT_EQ(maker_monitor_name(1, "9"), "TVXL9");
    EXPECT_EQ(maker_monitor_name(0, "9"), "TVX9");
    EXPECT_EQ(maker_monitor_name(17, "X12345"), "TVX-MX12345");
    // Types 7 and 18 throw. So do serials that would read as another type, names over 13
    // characters (TVX-8K plus 8 digits is 14), and serials with a space.
    EXPECT_THROW(maker_monitor_name(7, "1"), std::invalid_argument);
    EXPECT_THROW(maker_monitor_name(18, "1"), std::invalid_argument);
    EXPECT_THROW(maker_monitor_name(1, "P1"), std::invalid_argument);  // would read as type 2
    EXPECT_THROW(maker_monitor_name(0, "L1"), std::invalid_argument);
    EXPECT_THROW(maker_monitor_name(3, "12345678"), std::invalid_argument);  // 13 characters at most
    EXPECT_THROW(maker_monitor_name(5, "12 4"), std::invalid_argument);
}

TEST(EdidMaker, GivenLensValuesAreStored) {
    // Given values replace the template's, so all three come back exactly.
    const EdidBlock edid = make_maker_edid({5, "000042", 48.5f, -6.25f, 0.125f});
    const auto texts = read_edid_descriptor_texts(edid);
    unsigned char lens[16] = {};
    EVP_DecodeBlock(lens, reinterpret_cast<const unsigned char*>(texts.serial->data()),
                    static_cast<int>(texts.serial->size()));
    EXPECT_EQ(float_from_le(lens), 48.5f);
    EXPECT_EQ(float_from_le(lens + 4), -6.25f);
    EXPECT_EQ(float_from_bits(edid_header_serial(edid)), 0.125f);
}

TEST(EdidMaker, OrdinaryMonitorCarriesItsNameSerialAndNativeTiming) {
    const EdidBlock edid = make_ordinary_edid({"Desk 27", "AB12", 2560, 1440});
    EXPECT_TRUE(edid_checksum_ok(edid));
    const auto texts = read_edid_descriptor_texts(edid);
    EXPECT_EQ(texts.name, "Desk 27");
    EXPECT_EQ(texts.serial, "AB12");
    // First descriptor: a detailed timing of 2560 x 1440.
    const std::uint8_t* d = edid.data() + 54;
    EXPECT_NE(d[0] | d[1], 0);
    // Active width is 12 bits: the low 8 are in d[2] and the high 4 in the upper nibble of d[4].
    // For 2560 = 0xA00, d[2] is 0x00 and the nibble is 0xA. Height is read the same way from d[5]
    // and d[7], with 1440 = 0x5A0.
    EXPECT_EQ(d[2] | (d[4] >> 4) << 8, 2560);
    EXPECT_EQ(d[5] | (d[7] >> 4) << 8, 1440);
    // "Fourteen chars" is 14 characters, one over the name limit.
    EXPECT_THROW(make_ordinary_edid({"Fourteen chars", "1", 1920, 1080}), std::invalid_argument);
    // The hex is lowercase, two characters per byte: 256 for the 128 bytes.
    EXPECT_EQ(edid_to_hex(edid).substr(0, 16), "00ffffffffffff00");
    EXPECT_EQ(edid_to_hex(edid).size(), 256u);
}

TEST(EdidDescriptors, TextEndsAtTheFirstUnprintableByteAndLaterDescriptorsWin) {
    EdidBlock edid = make_ordinary_edid({});
    std::uint8_t* third = edid.data() + 90;  // serial descriptor becomes a second name
    third[3] = kEdidTagMonitorName;
    // The newline ends the text, so the name reads TVX-A1 without the trailing spaces.
    const char text[13] = {'T', 'V', 'X', '-', 'A', '1', '\n', ' ', ' ', ' ', ' ', ' ', ' '};
    std::memcpy(third + 5, text, 13);
    auto texts = read_edid_descriptor_texts(edid);
    EXPECT_EQ(texts.name, "TVX-A1");
    EXPECT_FALSE(texts.serial.has_value());
    // The edit leaves the checksum wrong, yet the texts above were still read.
    EXPECT_FALSE(edid_checksum_ok(edid));

    // A non-zero byte 1 stops the descriptor from being read as a display descriptor, so the
    // earlier name returns.
    third[1] = 1;  // no longer a display descriptor
    EXPECT_EQ(read_edid_descriptor_texts(edid).name, "Desk Monitor");
    // A span one byte short of a block yields no name.
    EXPECT_FALSE(read_edid_descriptor_texts(std::span(edid.data(), 127)).name.has_value());
}
