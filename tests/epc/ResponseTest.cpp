// Replies byte for byte where no float is involved, and the device list.
#include <gtest/gtest.h>

#include "service_engine/displays/DeviceTables.h"
#include "tests/epc/LegacyFixture.h"

namespace vantle {
namespace {

using nlohmann::json;
// The request is encoded as CBOR and handled with a fresh client, and only the reply bytes are
// kept. Tests either compare those bytes exactly or decode them with from_cbor.
Bytes answer(const json& request) { return handle_request(cbor(request), std::make_shared<NNGClient>()).reply; }
// An "info" command with an empty object as its argument.
const json kInfo = {{"cmd", {{"info", json::object()}}}};

// Each expected reply lists its members in sorted key order, and the bytes must match exactly, so
// any change in key order, key name or encoding fails.
TEST_F(LegacyTest, RepliesWithoutFloatsAreExactBytes) {
    EXPECT_EQ(answer({{"cmd", {{"hide", true}}}}), join({{0xA1}, text("error"), {0x00}}));
    EXPECT_EQ(answer(kInfo), join({{0xA3}, text("devices"), {0x80}, text("error"), {0x00}, text("version"),
                                   text("2.4.7")}));
    EXPECT_EQ(answer({{"cmd", {{"optout", nullptr}, {"debug", true}}}}),
              join({{0xA3}, text("errmsg"), text("none"), text("error"), {0x00}, text("optout"), {0xF4}}));
    // Only the second display is ours; a third-party type's default quilt is
    // "{}", so the whole list is exact.
    UseDisplays({{.ours = false, .type = 3, .serial = "S0"},
                 {.ours = true, .type = kThirdPartyDeviceType, .serial = "S1", .x = 7, .y = 0}});
    // The hardware version comes from device_type_id, so the expected bytes follow the table
    // rather than a copied value.
    const std::string type = device_type_id[kThirdPartyDeviceType];
    EXPECT_EQ(answer(kInfo),
              join({{0xA3}, text("devices"), {0x81, 0xA7}, text("calibration"), text(""), text("defaultQuilt"), {0xA0},
                    text("hardwareVersion"), text(type), text("hwid"), text("S1"), text("index"), {0x01},
                    text("state"), text("ok"), text("windowCoords"), {0x82, 0x07, 0x00}, text("error"), {0x00},
                    text("version"), text("2.4.7")}));
}

// Of four displays, only two come back. The one that is not ours is dropped, and so is the one
// whose type equals kDeviceTypeCount, which is outside the tables. The index is the display's
// position in the given list, so S3 reports 3, not 1.
TEST_F(LegacyTest, DevicesListOnlyOurDisplaysWithSortedMembers) {
    const int type = 0;
    UseDisplays({
        {.ours = false, .type = 3, .serial = "other"},
        {.ours = true, .type = type, .serial = "S1", .x = -1536, .y = 20,
         .calibration = R"({"serial": "S1", "pitch": {"value": 2}, "center": {"value": 0}})"},
        {.ours = true, .type = kDeviceTypeCount, .serial = "outside the tables"},
        {.ours = true, .type = type, .serial = "S3"},
    });
    // The "init" command answers with the same device list as "info".
    const json reply = json::from_cbor(answer({{"cmd", {{"init", json::object()}}}}));
    ASSERT_EQ(reply["devices"].size(), 2u);
    const json expected = {
        {"calibration", {{"center", {{"value", 0}}}, {"pitch", {{"value", 2}}}, {"serial", "S1"}}},
        {"defaultQuilt", json::parse(device_default_quilt[type])},
        {"hardwareVersion", device_type_id[type]},
        {"hwid", "S1"},
        {"index", 1},
        {"state", "ok"},
        {"windowCoords", {-1536, 20}},
    };
    EXPECT_EQ(reply["devices"][0], expected);
    EXPECT_EQ(reply["devices"][1]["index"], 3);
    // A display with no calibration reports an empty string, not an object.
    EXPECT_EQ(reply["devices"][1]["calibration"], "");
    // Members of the calibration come out sorted, whatever the file's order.
    const std::string ordered = nlohmann::ordered_json::from_cbor(answer(kInfo))["devices"][0]["calibration"].dump();
    EXPECT_EQ(ordered, R"({"center":{"value":0},"pitch":{"value":2},"serial":"S1"})");
}

}  // namespace
}  // namespace vantle
