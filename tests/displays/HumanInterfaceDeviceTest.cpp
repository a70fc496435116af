/*
 * Exercises the legacy-panel calibration read-out and the firmware version query against test
 * doubles instead of HID hardware. ScriptedDevice replays a queue of replies and records what was
 * sent, the read sizes asked for, the timeouts and whether nonblocking mode was set. FakeTransport
 * lists DeviceInfo entries, filters them by vendor and product id, and opens a ScriptedDevice for
 * any path that has a reply script. Tests that install FakeTransport through set_hid_transport put
 * nullptr back at their end so later tests do not inherit it. The read-out tests pin the request
 * packet layout, the length field, whitespace handling, short or missing replies and the
 * non-standard resolution flag, and the firmware tests pin the command report and how the value is
 * cut from the reply.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/HumanInterfaceDevice.h"
#include "tests/support/HidDoubles.h"

using namespace vantle;

namespace {

using test::as_reads;
using test::Bytes;
using test::panel_packets;
using test::ScriptedDevice;

class FakeTransport final : public hid::Transport {
public:
    // Entries come back in the order they were pushed, so "first matching interface" means first
    // in this vector.
    std::vector<hid::DeviceInfo> Enumerate(std::uint16_t vid, std::uint16_t pid) override {
        std::vector<hid::DeviceInfo> out;
        for (const auto& d : devices) {
            if (d.vendor_id == vid && d.product_id == pid) out.push_back(d);
        }
        return out;
    }
    // The path is recorded before the lookup, so a failed open still appears in opened. Without a
    // script for the path the open fails with nullptr.
    std::unique_ptr<hid::Device> OpenPath(const std::string& path) override {
        opened.push_back(path);
        auto it = replies.find(path);
        if (it == replies.end()) return nullptr;
        return std::make_unique<ScriptedDevice>(it->second);
    }
    std::vector<hid::DeviceInfo> devices;
    std::map<std::string, std::deque<Bytes>> replies;
    std::vector<std::string> opened;
};

// Builds a calibration record whose screen width and height are written as "<w>.0" and "<h>.0".
// Every other value is fixed, so tests can check the serial LEGACY-1 and the pitch 47.5 whatever
// size they ask for.
std::string calibration_text(int w, int h) {
    return "{\"serial\":\"LEGACY-1\",\"pitch\":{\"value\":47.5},\"slope\":{\"value\":-5.0},\"center\":{\"value\":0.1},"
           "\"screenW\":{\"value\":" + std::to_string(w) + ".0},\"screenH\":{\"value\":" + std::to_string(h) +
           ".0},\"invView\":{\"value\":1.0},\"DPI\":{\"value\":338.0},\"viewCone\":{\"value\":40.0},"
           "\"flipSubp\":{\"value\":0.0},\"flipImageX\":{\"value\":0.0},\"flipImageY\":{\"value\":0.0}}";
}

}  // namespace

TEST(HidReadOut, RequestsAndRepliesFollowThePacketLayout) {
    const std::string text = calibration_text(2560, 1600);  // three packets
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        // The length field carries the exact text size, so the reader stops where the text ends.
        const auto packets = panel_packets(text, static_cast<std::uint16_t>(text.size()));
        ASSERT_GE(packets.size(), 3u);
        // With split true, each packet arrives over more than one read, and the test then expects
        // the second read to ask for only 4 bytes.
        ScriptedDevice device(as_reads(packets, split));
        EXPECT_EQ(read_hid_calibration_text(device), text);
        ASSERT_EQ(device.sent.size(), packets.size());
        for (std::size_t k = 0; k < device.sent.size(); ++k) {
            // Every request is a zeroed 68-byte report whose byte 3 holds the packet index. For
            // example, the third request is all zeros except byte 3 = 2.
            Bytes expected(68, 0);
            expected[3] = static_cast<std::uint8_t>(k);
            EXPECT_EQ(device.sent[k], expected);
        }
        EXPECT_EQ(device.read_sizes.front(), 68u);
        if (split) {
            EXPECT_EQ(device.read_sizes[1], 4u);
        }
        // Every read waits with the timeout value 150.
        for (int t : device.timeouts) EXPECT_EQ(t, 150);
    }
}

TEST(HidReadOut, WhitespaceCountsTowardsTheLengthButIsDropped) {
    // The first 13 bytes are brace, space, quote, a, quote, colon, tab, 1, comma, newline,
    // carriage return, NUL and x, followed by "}TRAILING". The length 14 takes in the closing
    // brace and stops before TRAILING. Dropping the space, tab and newline leaves 14 - 3 = 11
    // bytes; the carriage return and the NUL are kept.
    const std::string raw = std::string("{ \"a\":\t1,\n\r\0x", 13) + "}TRAILING";
    ScriptedDevice device(as_reads(panel_packets(raw, 14), false));
    EXPECT_EQ(read_hid_calibration_text(device), std::string("{\"a\":1,\r\0x}", 11));
}

TEST(HidReadOut, NoCalibrationAndSilenceEndTheExchange) {
    // A length field of 0xFFFF means the panel holds no calibration: the result is empty and no
    // request follows the first.
    ScriptedDevice none(as_reads(panel_packets("{\"x\":1}", 0xFFFF), false));
    EXPECT_EQ(read_hid_calibration_text(none), "");
    EXPECT_EQ(none.sent.size(), 1u);

    // A device that never replies yields empty text.
    ScriptedDevice silent({});
    EXPECT_EQ(read_hid_calibration_text(silent), "");

    ScriptedDevice runt({Bytes{1, 2, 3, 4, 5}});  // ends before the length
    EXPECT_EQ(read_hid_calibration_text(runt), "");

    // Stops answering after the first packet: what came is kept.
    const std::string text(100, 'a');
    // The first reply carries 60 text bytes, so a panel that falls silent after it leaves exactly
    // those 60.
    auto packets = panel_packets(text, 100);
    ScriptedDevice stops({packets[0]});
    EXPECT_EQ(read_hid_calibration_text(stops), std::string(60, 'a'));
}

TEST(HidReadOut, ShortPacketAddsOnlyTheBytesThatArrived) {
    std::string text;
    // Cycling through the alphabet makes any byte in the wrong place change the result.
    for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>('A' + i % 26));
    auto packets = panel_packets(text, 200);
    auto reads = as_reads(packets, false);
    reads[1].resize(30);  // packet 1 brings 26 text bytes instead of 64
    // The panel then sends the rest in the following packets.
    std::deque<Bytes> script{reads[0], reads[1]};
    // Packet 0 gives 60 bytes and the short packet 1 gives 26, so the next text byte is at 86. The
    // remaining 114 bytes go out as one packet of 64 and one of 50.
    std::size_t pos = 60 + 26;
    while (pos < 200) {
        Bytes p(68, 0);
        // Text fills bytes 4 to 67, and the 4 leading header bytes stay zero.
        for (std::size_t i = 4; i < 68 && pos < 200; ++i) p[i] = static_cast<std::uint8_t>(text[pos++]);
        script.push_back(p);
    }
    ScriptedDevice device(script);
    EXPECT_EQ(read_hid_calibration_text(device), text);

    // A device that only ever sends runts cannot keep the exchange going for ever.
    std::deque<Bytes> runts{reads[0]};
    // Four-byte replies carry no text at all.
    for (int i = 0; i < 1000; ++i) runts.push_back(Bytes(4, 0xEE));
    ScriptedDevice stuck(runts);
    // Only the first packet's 60 bytes survive. The request count stays below 20, so the reader
    // gives up on repeated empty replies instead of asking 1000 times.
    EXPECT_EQ(read_hid_calibration_text(stuck), text.substr(0, 60));
    EXPECT_LT(stuck.sent.size(), 20u);
}

TEST(HidReadOut, NonStandardResolutionIsFlagged) {
    struct Case {
        int w, h;
        bool non_standard;
    };
    // Of the three sizes only 1920 x 1080 is flagged; 2560 x 1600 and the portrait 2160 x 3840 are
    // not.
    for (const Case& c : {Case{1920, 1080, true}, Case{2560, 1600, false}, Case{2160, 3840, false}}) {
        SCOPED_TRACE(c.w);
        const std::string text = calibration_text(c.w, c.h);
        ScriptedDevice device(as_reads(panel_packets(text, static_cast<std::uint16_t>(text.size())), true));
        auto cal = read_hid_calibration(device, "/dev/hidraw3");
        ASSERT_FALSE(cal->ParseFailed());
        EXPECT_EQ(cal->NonStandard(), c.non_standard);
        EXPECT_EQ(cal->SourcePath(), L"/dev/hidraw3");
        // Reading the calibration puts the device into nonblocking mode.
        EXPECT_TRUE(device.nonblocking_);
        EXPECT_FLOAT_EQ(cal->Pitch(), 47.5f);
    }
}

TEST(HidReadOut, ReadCalibrationAnswersOnlyAParsedRecord) {
    auto transport = std::make_shared<FakeTransport>();
    set_hid_transport(transport);
    HumanInterFaceDevice hid;
    // out starts non-null, so the checks below show that a failure resets it.
    std::shared_ptr<Calibration> out = std::make_shared<Calibration>();

    // Nothing is enumerated yet, so no panel is found.
    EXPECT_EQ(hid.ReadCalibration(out), Results::Failure);  // no panel
    EXPECT_FALSE(out);

    // The panel is listed, but replies has no script for this path, so OpenPath returns nullptr.
    transport->devices.push_back({"/dev/hidraw1", kLegacyPanelVendorId, kLegacyPanelProductId, 0xFF00, L""});
    EXPECT_EQ(hid.ReadCalibration(out), Results::Failure);  // cannot be opened

    transport->replies["/dev/hidraw1"] = as_reads(panel_packets("{}", 0xFFFF), false);
    EXPECT_EQ(hid.ReadCalibration(out), Results::Failure);  // holds no calibration
    EXPECT_FALSE(out);

    // A width of -5 still parses, so the failure below comes from the unusable screen size and not
    // from parsing.
    const std::string unusable = calibration_text(-5, 2048);
    transport->replies["/dev/hidraw1"] =
        as_reads(panel_packets(unusable, static_cast<std::uint16_t>(unusable.size())), false);
    EXPECT_EQ(hid.ReadCalibration(out), Results::Failure);  // parsed, but no screen to drive
    EXPECT_FALSE(out);

    // A size of 1536 x 2048 is accepted and is not flagged non-standard.
    const std::string text = calibration_text(1536, 2048);
    transport->replies["/dev/hidraw1"] = as_reads(panel_packets(text, static_cast<std::uint16_t>(text.size())), false);
    EXPECT_EQ(hid.ReadCalibration(out), Results::Completion);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Serial(), "LEGACY-1");
    EXPECT_FALSE(out->NonStandard());
    // Putting back nullptr keeps later tests from reaching this fake.
    set_hid_transport(nullptr);
}

TEST(FirmwareQuery, SendsTheCommandAndReadsTheValue) {
    auto reply = [](const std::string& text) {
        // Replies carry two leading bytes before the text, and the query skips them before it
        // searches.
        const std::string framed = std::string("\x05\x00", 2) + text;
        return Bytes(framed.begin(), framed.end());
    };
    ScriptedDevice device({reply(R"({"rid":1,"val":"1.2.3"})")});
    EXPECT_EQ(query_hid_firmware_version(device), "1.2.3");
    ASSERT_EQ(device.sent.size(), 1u);
    const Bytes& report = device.sent[0];
    // The report is 65 bytes: 0x45, 0x05, 0x07, then the 22-byte JSON command at bytes 3 to 24,
    // 0x0D at byte 25, and zeros to the end.
    ASSERT_EQ(report.size(), 65u);
    EXPECT_EQ(report[0], 0x45);
    EXPECT_EQ(report[1], 0x05);
    EXPECT_EQ(report[2], 0x07);
    EXPECT_EQ(std::string(report.begin() + 3, report.begin() + 25), R"({"cmd":"FVER","rid":1})");
    EXPECT_EQ(report[25], 0x0D);
    EXPECT_TRUE(std::all_of(report.begin() + 26, report.end(), [](std::uint8_t b) { return b == 0; }));
    // The query makes exactly one read of 64 bytes, with the timeout value 5000.
    EXPECT_EQ(device.read_sizes, std::vector<std::size_t>{64});
    EXPECT_EQ(device.timeouts, std::vector<int>{5000});

    struct Case {
        const char* what;
        Bytes reply;
        std::string version;
    };
    // The version is the quoted text after the val marker. A missing marker, an unclosed value, an
    // empty value, or a marker lying in the two skipped bytes all give "".
    const Case cases[] = {
        {"no value member", reply(R"({"rid":1,"ver":"1.2.3"})"), ""},
        {"value never closed", reply(R"({"val":"1.2.3)"), ""},
        {"marker in the two skipped bytes", Bytes{'l', '"', ':', '"', '9', '"'}, ""},
        {"two bytes only", Bytes{'v', 'a'}, ""},
        {"nothing", Bytes{}, ""},
        {"empty value", reply(R"({"val":""})"), ""},
    };
    for (const Case& c : cases) {
        ScriptedDevice d({c.reply});
        EXPECT_EQ(query_hid_firmware_version(d), c.version) << c.what;
    }
}

TEST(FirmwareQuery, PicksTheFirstMatchingInterface) {
    auto transport = std::make_shared<FakeTransport>();
    set_hid_transport(transport);
    const auto vid = kFirmwareQueryVendorId, pid = kFirmwareQueryProductId;
    // The fourth field decides eligibility: hidraw0 is skipped even though its serial A1 matches.
    transport->devices = {
        {"/dev/hidraw0", vid, pid, 0x0C, L"A1"},    // consumer-control interface: skipped
        {"/dev/hidraw1", vid, pid, 0xFF00, L"B2"},
        {"/dev/hidraw2", vid, pid, 0xFF00, L"A1"},
    };
    auto version_reply = [](const std::string& v) {
        // The two dots fill the two leading bytes that the query skips.
        std::string t = "..{\"val\":\"" + v + "\"}";
        return std::deque<Bytes>{Bytes(t.begin(), t.end())};
    };
    transport->replies["/dev/hidraw0"] = version_reply("0.0.0");
    transport->replies["/dev/hidraw1"] = version_reply("2.0.0");
    transport->replies["/dev/hidraw2"] = version_reply("3.1.4");

    // With no serial, the first eligible entry, hidraw1, answers. With serial A1, hidraw2 answers
    // because hidraw0 is skipped. Serial ZZ or another product id matches no entry and gives "".
    EXPECT_EQ(query_firmware_version(vid, pid, std::nullopt), "2.0.0");
    EXPECT_EQ(query_firmware_version(vid, pid, std::wstring(L"A1")), "3.1.4");
    EXPECT_EQ(query_firmware_version(vid, pid, std::wstring(L"ZZ")), "");
    EXPECT_EQ(query_firmware_version(vid, 0x1234, std::nullopt), "");
    set_hid_transport(nullptr);
}
