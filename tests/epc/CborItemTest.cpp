// Hostile request bytes: each is refused as "bad-cbor" before the JSON
// library's recursive reader sees it, and does nothing.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "service_engine/epc/CborItem.h"
#include "tests/epc/AllocationPeak.h"
#include "tests/epc/LegacyFixture.h"

namespace vantle {
namespace {

using nlohmann::json;
// Produces count copies of byte, followed by the tail.
Bytes repeated(std::uint8_t byte, std::size_t count, Bytes tail = {}) {
    Bytes out(count, byte);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}
// {"cmd": {"info": <inner>}}: the two maps are two levels.
Bytes info_around(const Bytes& inner) {
    return join({{0xA1, 0x63, 'c', 'm', 'd', 0xA1, 0x64, 'i', 'n', 'f', 'o'}, inner});
}
// Levels of `head` around one null, followed by as many breaks when the
// head is of indefinite length.
Bytes nested(std::uint8_t head, std::size_t levels) {
    Bytes out(levels, head);
    out.push_back(0xF6);
    // Only head 0x9F gets closing breaks, one per level.
    if (head == 0x9F) out.insert(out.end(), levels, 0xFF);
    return out;
}

TEST(CborItemShape, NestingCountsArraysMapsTagsAndIndefiniteItems) {
    struct Case {
        const char* name;
        Bytes at_limit;  // exactly kMaxCborNesting levels
        Bytes beyond;    // one more
    };
    const std::size_t n = kMaxCborNesting;
    // Each level is a one-pair map with key "k", and the innermost value is 0.
    auto maps = [](std::size_t levels) {
        Bytes out;
        for (std::size_t i = 0; i < levels; ++i) out.insert(out.end(), {0xA1, 0x61, 'k'});
        out.push_back(0x00);
        return out;
    };
    // The last two cases show that an innermost empty array and an innermost indefinite string
    // each count as a level: n - 1 arrays around them reach exactly the limit.
    const std::vector<Case> cases = {
        {"arrays", nested(0x81, n), nested(0x81, n + 1)},
        {"indefinite arrays", nested(0x9F, n), nested(0x9F, n + 1)},
        {"maps", maps(n), maps(n + 1)},
        {"tags", nested(0xC6, n), nested(0xC6, n + 1)},
        {"empty array innermost", repeated(0x81, n - 1, {0x80}), repeated(0x81, n, {0x80})},
        {"indefinite string innermost", repeated(0x81, n - 1, {0x7F, 0x61, 'a', 0xFF}),
         repeated(0x81, n, {0x7F, 0x61, 'a', 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ok holds only while the nesting stays within kMaxCborNesting.
        EXPECT_TRUE(cbor_item_shape(c.at_limit.data(), c.at_limit.size()).ok);
        EXPECT_FALSE(cbor_item_shape(c.beyond.data(), c.beyond.size()).ok);
    }
}

TEST(CborItemShape, WellFormednessOfHeads) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    };
    // The bytes must form exactly one complete item. Cut-off arguments, stray or missing breaks,
    // chunks of the wrong kind and any second item all fail.
    const std::vector<Case> cases = {
        {"unsigned with 8 argument bytes", {0x1B, 0, 0, 0, 0, 0, 0, 0, 1}, true},
        {"half, single and double floats", {0x83, 0xF9, 0x3C, 0x00, 0xFA, 0, 0, 0, 0, 0xFB, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"indefinite map of two pairs", {0xBF, 0x61, 'a', 0x01, 0x61, 'b', 0x02, 0xFF}, true},
        {"indefinite text of chunks", {0x7F, 0x61, 'a', 0x62, 'b', 'c', 0xFF}, true},
        {"indefinite bytes without chunks", {0x5F, 0xFF}, true},
        {"argument cut off", {0x19, 0x01}, false},
        {"reserved additional information", {0x1C}, false},
        {"indefinite unsigned", {0x1F}, false},
        {"indefinite tag", {0xDF, 0x00}, false},
        {"break at the top", {0xFF}, false},
        {"break in a definite array", {0x82, 0x00, 0xFF}, false},
        {"break after a key", {0xBF, 0x61, 'a', 0xFF}, false},
        {"text chunk in a byte string", {0x5F, 0x61, 'a', 0xFF}, false},
        {"indefinite chunk", {0x7F, 0x7F, 0xFF, 0xFF}, false},
        {"missing break", {0x9F, 0x00}, false},
        {"tag without its item", {0xC6}, false},
        {"map head beyond the bytes", {0xA2, 0x00, 0x00, 0x00}, false},
        {"second item", {0x00, 0x00}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cbor_item_shape(c.bytes.data(), c.bytes.size()).ok, c.ok);
    }
}

TEST_F(LegacyTest, HostileBytesAreBadCborAndDoNothing) {
    const Bytes hide = cbor({{"cmd", {{"hide", true}}}});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"truncated item", Bytes(hide.begin(), hide.end() - 1)},
        {"trailing bytes", join({hide, {0x00}})},
        {"1025 levels", info_around(nested(0x81, kMaxCborNesting - 1))},
        {"10 MB of array heads", repeated(0x81, 10u << 20)},
        {"10 MB of indefinite array heads", repeated(0x9F, 10u << 20)},
        {"text head claiming 2^63 bytes", info_around({0x7B, 0x80, 0, 0, 0, 0, 0, 0, 0, 'a'})},
        {"byte string head claiming 2^63 bytes", {0x5B, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"array head claiming 2^64 - 1 items", info_around({0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"map head claiming 2^63 pairs", {0xBB, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
        {"key that is no text", {0xA1, 0x00, 0x00}},
        {"undefined", {0xF7}},
        {"hide wrapped in a break", join({hide, {0xFF}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window per case, so calls.empty() speaks of this request alone.
        window_ = std::make_shared<RecordingWindow>();
        auto client = std::make_shared<NNGClient>();
        const Exchange e = handle_request(c.bytes, client);
        // Every case is answered with error 1, touches no window and leaves no command.
        EXPECT_EQ(e.code, MSG_bad_cbor);
        EXPECT_EQ(decoded(e.reply), R"({"error":1})");
        EXPECT_TRUE(window_->calls.empty());
        EXPECT_EQ(e.message->command, kNoCommand);
    }
    // At the limit the request is read: info ignores its parameters.
    const Bytes deepest = info_around(nested(0x81, kMaxCborNesting - 2));
    // Two maps around kMaxCborNesting - 2 arrays make exactly kMaxCborNesting levels, and the
    // request is accepted with MSG_none.
    EXPECT_EQ(handle_request(deepest, std::make_shared<NNGClient>()).code, MSG_none);
}

// Each item costs the decoder far more than its byte: requests of many items
// or of much text are refused before decoding, images (one byte string) of
// any size pass.
TEST_F(LegacyTest, RequestsDecodeToASmallMultipleOfTheirSize) {
    // kMaxCborItems zeros inside their array and map exceed the item budget. An appid of
    // kMaxCborStructureBytes characters exceeds the text budget.
    const json many_items = {{"cmd", json::array_t(kMaxCborItems, 0)}};
    const json long_appid = {{"cmd", {{"init", {{"appid", std::string(kMaxCborStructureBytes, 'a')}}}}}};
    for (const auto& request : {many_items, long_appid}) {
        const Exchange e = handle_request(cbor(request), std::make_shared<NNGClient>());
        EXPECT_EQ(e.code, MSG_bad_cbor);
        EXPECT_EQ(decoded(e.reply), R"({"error":1})");
    }
    const json half_appid = {{"cmd", {{"init", {{"appid", std::string(kMaxCborStructureBytes / 2, 'a')}}}}}};
    // Half that much text passes.
    EXPECT_EQ(handle_request(cbor(half_appid), std::make_shared<NNGClient>()).code, MSG_none);
    json big_bin = {{"cmd", {{"cache", {{"quilt", {{"name", "q"}}}}}}}};
    // A byte string twice the structure limit still passes the shape check, so its bytes do not
    // count against that limit.
    big_bin["bin"] = json::binary(std::vector<std::uint8_t>(2 * kMaxCborStructureBytes, 0x5a));
    const CborItemShape shape = cbor_item_shape(cbor(big_bin).data(), cbor(big_bin).size());
    EXPECT_TRUE(shape.ok);
}

// Our reader gives what the JSON library's reader gives for every kind of
// item the requests carry; tags, some of which the library refuses, are
// dropped wherever they stand.
TEST(DecodeCborItem, GivesTheLibrarysValue) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* expected;  // null: the library's value
    } cases[] = {
        {"integers", cbor(json::array({0, 23, 24, 255, 65536, 4294967296u, -1, -25, -4294967297LL})), nullptr},
        {"negative beyond 2^63", {0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, nullptr},
        {"floats of three widths",
         {0x83, 0xF9, 0x3C, 0x00, 0xFA, 0x3F, 0xC0, 0x00, 0x00, 0xFB, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
         nullptr},
        {"half floats: subnormal, infinity, negative", {0x83, 0xF9, 0x00, 0x01, 0xF9, 0x7C, 0x00, 0xF9, 0xC4, 0x00},
         nullptr},
        {"simple values", {0x83, 0xF4, 0xF5, 0xF6}, nullptr},
        {"text and bytes", cbor({{"t", "caf\xC3\xA9"}, {"b", json::binary({1, 2, 3})}, {"e", ""}}), nullptr},
        {"nested maps and arrays", cbor({{"cmd", {{"show", {{"quilt", {{"name", "q"}, {"corner", {0.5, 1}}}}}}}}}),
         nullptr},
        {"indefinite text, bytes, array and map",
         {0xBF, 0x61, 't', 0x7F, 0x62, 'a', 'b', 0x61, 'c', 0xFF, 0x61, 'b', 0x5F, 0x41, 1, 0x42, 2, 3, 0xFF, 0x61,
          'a', 0x9F, 0x01, 0x9F, 0xFF, 0xFF, 0xFF},
         nullptr},
        {"a repeated key keeps its last value", {0xA2, 0x61, 'k', 0x01, 0x61, 'k', 0x02}, nullptr},
        {"tags on values and strings", {0xD9, 0xD9, 0xF7, 0xA2, 0x61, 'k', 0xD8, 0x40, 0x42, 1, 2, 0x61, 'n', 0xC1,
                                        0xFB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
         R"({"k":{"bytes":[1,2],"subtype":null},"n":1.0})"},
        {"a tag on a key", {0xA1, 0xC0, 0x61, 'k', 0xF5}, R"({"k":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Null-expected cases are compared with nlohmann's from_cbor, read strictly and with tags
        // ignored.
        const auto ours = decode_cbor_item(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(ours);
        if (c.expected) {
            // For tagged input the expected text is fixed: the tags vanish, and a tagged byte
            // string becomes binary with a null subtype.
            EXPECT_EQ(ours->dump(), c.expected);
            continue;
        }
        const json theirs = json::from_cbor(c.bytes, true, true, json::cbor_tag_handler_t::ignore);
        EXPECT_EQ(*ours, theirs) << ours->dump() << " vs " << theirs.dump();
    }
}

// Each string is made once at its size: a large image costs its own size
// again while it is decoded, not that and a copy grown byte by byte.
TEST(DecodeCborItem, StringsTakeTheirSizeOnly) {
    // A little over 3 MiB, with an odd tail of 7 bytes.
    constexpr std::size_t kImage = (3u << 20) + 7;
    json request = {{"cmd", {{"cache", {{"quilt", {{"name", "q"}}}}}}}};
    request["bin"] = json::binary(std::vector<std::uint8_t>(kImage, 0x5a));
    request["texts"] = json::array({std::string(5000, 't'), std::string(300, 'u')});
    const Bytes bytes = cbor(request);
    const std::size_t before = test_support::allocated_bytes();
    // The peak is reset right before decoding, so peak minus before measures the decode alone.
    test_support::reset_allocation_peak();
    auto item = decode_cbor_item(bytes.data(), bytes.size());
    ASSERT_TRUE(item);
    // The value itself and a little bookkeeping, never a second image.
    EXPECT_LT(test_support::peak_allocated_bytes() - before, kImage + kImage / 8);
    EXPECT_EQ(item->at("bin").get_binary().size(), kImage);
    // Capacity equal to size shows the buffer was sized once and not grown.
    EXPECT_EQ(item->at("bin").get_binary().capacity(), kImage);
    for (const json& t : item->at("texts")) {
        const auto& text = t.get_ref<const std::string&>();
        EXPECT_EQ(text.capacity(), text.size());
    }
    // Chunks of an indefinite byte string are joined into one buffer of the sum.
    Bytes chunked = {0x5F};
    // Three chunks of 1000 bytes are added, each behind its own byte string head.
    for (int i = 0; i < 3; ++i) chunked = join({chunked, byte_string_head(1000), Bytes(1000, 0x11)});
    chunked.push_back(0xFF);
    item = decode_cbor_item(chunked.data(), chunked.size());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->get_binary(), std::vector<std::uint8_t>(3000, 0x11));
    // The joined buffer's capacity is exactly the 3000-byte sum.
    EXPECT_EQ(item->get_binary().capacity(), 3000u);
}

// A bounded run of random damage to valid requests: whatever comes out is a
// well-formed reply with a known code.
TEST_F(LegacyTest, RandomlyDamagedRequestsAreAnsweredCleanly) {
    const auto png = png_bytes();
    std::vector<Bytes> valid = {
        cbor({{"cmd", {{"hide", true}, {"debug", true}}}}),
        cbor({{"cmd", {{"init", {{"appid", "a"}, {"onclose", "wipe"}}}}}}),
        cbor({{"cmd", {{"show", {{"source", "bindata"},
                                 {"show", true},
                                 {"quilt", {{"name", "q"}, {"settings", {{"vx", 5}, {"corner", {0.5, 1}}}}}},
                                 {"transitions", {{"zoom", {{"to", 2}}}}}}}}},
              {"bin", json::binary(png)}}),
    };
    // The seed is fixed, so every run applies the same damage.
    std::mt19937 random(20261215);
    std::set<int> codes;
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = valid[static_cast<std::size_t>(round) % valid.size()];
        // Each round applies one to four damages, each at a random position.
        const int damages = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < damages && !bytes.empty(); ++d) {
            const std::size_t at = random() % bytes.size();
            // Each damage replaces a byte, flips one bit, deletes a byte or inserts a random one.
            switch (random() % 4) {
                case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
                case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
            }
        }
        const Exchange e = handle_request(bytes, std::make_shared<NNGClient>());
        // Whatever the damage, the code lies in [0, kMessageErrorCount), and the reply decodes
        // with its error field equal to that code.
        ASSERT_GE(e.code, 0);
        ASSERT_LT(e.code, kMessageErrorCount);
        const json reply = json::from_cbor(e.reply);
        ASSERT_EQ(reply["error"], e.code);
        codes.insert(e.code);
    }
    // The damage reaches past the CBOR check into the command steps.
    EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace vantle
