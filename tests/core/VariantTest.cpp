/*
 * Pins the exact JSON text that Variant writes for each type code and edge case, and checks how
 * names survive copy, move, Assign and map use. Values are made either by constructors or, through
 * with, by setters on an empty Variant. json_text runs ToJsonText with an optional top-level name
 * override and turns the wide result into UTF-8 for comparison. Other tests cover deep map copies,
 * what text and map setters clear, the event payload makers, and the table linking type names and
 * codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"

using namespace vantle;

namespace {

// Starts from Variant::Empty under the given name, so a setter's effect on type and value shows
// while the name stays fixed.
Variant with(std::function<void(Variant&)> set, std::wstring name = L"v") {
    Variant v = Variant::Empty(std::move(name));
    set(v);
    return v;
}

std::string json_text(const Variant& v, const std::wstring& name_override = L"") {
    // out starts non-empty so the call must replace it; a non-zero return fails the test but the
    // text is still returned.
    std::wstring out = L"stale";
    EXPECT_EQ(v.ToJsonText(out, name_override), 0);
    return wide_to_utf8(out);
}

}  // namespace

TEST(VariantJson, EveryCodeAndEdgeCaseWritesItsExactText) {
    float4x4 m{};
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i + 1);

    // A BOOLEAN assigned onto a FLOAT4X4 copies one byte and keeps the source's name.
    Variant assigned = Variant::Empty(L"target");
    assigned.SetFloat4x4(m);
    assigned.Assign(Variant(true, L"flag"));

    // A child named "name" shows the map's own name key winning over that child in the output.
    Variant named_child_map = with([](Variant& v) {
        VariantMap children;
        children[L"a"] = Variant(1, L"name");
        children[L"b"] = Variant(2, L"other");
        v.SetMap(children);
    }, L"outer");

    // Two children sharing a name: output is keyed by child name, so only the later key's child
    // remains.
    VariantMap same_names;
    same_names[L"a"] = Variant(1, L"dup");
    same_names[L"b"] = Variant(2, L"dup");

    VariantMap example;
    example[L"status"] = Variant(L"Completion", L"status");
    example[L"count"] = Variant(3, L"count");

    // Children that write {} on their own still appear, as empty objects, under their names.
    VariantMap key_and_empty;
    key_and_empty[L"k"] = Variant(short(27), L"key");
    key_and_empty[L"e"] = Variant::Empty(L"blank");

    VariantMap nested;
    nested[L"z"] = Variant(true, L"child");
    VariantMap outer_children;
    outer_children[L"inner"] = Variant(nested, L"inner");

    Variant original(7, L"original");

    struct Case {
        const char* what;
        Variant variant;
        std::wstring override_name;
        const char* expected;
    };
    std::vector<Case> cases;
    // Each case is pushed with an empty placeholder and v assigned afterwards; override_name stays
    // empty unless given.
    auto add = [&](const char* what, const Variant& v, const char* expected, std::wstring override_name = L"") {
        cases.push_back(Case{what, Variant::Empty(L""), override_name, expected});
        cases.back().variant = v;  // assignment keeps the name
    };

    add("BOOLEAN", Variant(false, L"v"), R"({"name":"v","type":"BOOLEAN","value":false})");
    add("CHAR writes its code", Variant('A', L"v"), R"({"name":"v","type":"CHAR","value":65})");
    add("negative CHAR", Variant(static_cast<char>(-23), L"v"), R"({"name":"v","type":"CHAR","value":-23})");
    add("SHORT", with([](Variant& v) { v.SetSignedShort(-300); }), R"({"name":"v","type":"SHORT","value":-300})");
    add("UNSIGNED_SHORT", with([](Variant& v) { v.SetUnsignedShort(65535); }),
        R"({"name":"v","type":"UNSIGNED_SHORT","value":65535})");
    add("INT", Variant(-5, L"v"), R"({"name":"v","type":"INT","value":-5})");
    add("UNSIGNED_INT max", Variant(std::numeric_limits<unsigned>::max(), L"v"),
        R"({"name":"v","type":"UNSIGNED_INT","value":4294967295})");
    add("LONG", with([](Variant& v) { v.SetLong(std::numeric_limits<std::int32_t>::min()); }),
        R"({"name":"v","type":"LONG","value":-2147483648})");
    add("UNSIGNED_LONG", with([](Variant& v) { v.SetUnsignedLong(4000000000u); }),
        R"({"name":"v","type":"UNSIGNED_LONG","value":4000000000})");
    // A float is widened to double before writing, so 0.1f prints the double's digits while 0.1
    // prints as written.
    add("FLOAT 0.1 is the float's double", Variant(0.1f, L"v"),
        R"({"name":"v","type":"FLOAT","value":0.10000000149011612})");
    add("DOUBLE", Variant(0.1, L"v"), R"({"name":"v","type":"DOUBLE","value":0.1})");
    add("INT2", Variant(int2{3, -4}, L"v"), R"({"name":"v","type":"INT2","value":{"x":3,"y":-4}})");
    add("INT3", with([](Variant& v) { v.SetInt3({1, 2, 3}); }),
        R"({"name":"v","type":"INT3","value":{"x":1,"y":2,"z":3}})");
    // Vector members come out in key order, which puts w before x.
    add("INT4 sorts w first", with([](Variant& v) { v.SetInt4({1, 2, 3, 4}); }),
        R"({"name":"v","type":"INT4","value":{"w":4,"x":1,"y":2,"z":3}})");
    add("FLOAT2", with([](Variant& v) { v.SetFloat2({0.5f, -1.5f}); }),
        R"({"name":"v","type":"FLOAT2","value":{"x":0.5,"y":-1.5}})");
    add("FLOAT3", with([](Variant& v) { v.SetFloat3({1, 2, 3}); }),
        R"({"name":"v","type":"FLOAT3","value":{"x":1.0,"y":2.0,"z":3.0}})");
    add("FLOAT4 sorts like INT4", with([](Variant& v) { v.SetFloat4({1, 2, 3, 4}); }),
        R"({"name":"v","type":"FLOAT4","value":{"w":4.0,"x":1.0,"y":2.0,"z":3.0}})");
    add("FLOAT4X4 in row order", with([&](Variant& v) { v.SetFloat4x4(m); }),
        R"({"name":"v","type":"FLOAT4X4","value":{"_11":1.0,"_12":2.0,"_13":3.0,"_14":4.0,)"
        R"("_21":5.0,"_22":6.0,"_23":7.0,"_24":8.0,"_31":9.0,"_32":10.0,"_33":11.0,"_34":12.0,)"
        R"("_41":13.0,"_42":14.0,"_43":15.0,"_44":16.0}})");
    // A default Variant's matrix reads back as identity, and SetFloat4x4 stores that.
    add("untouched storage reads as identity", with([](Variant& v) {
            Variant fresh;
            v.SetFloat4x4(fresh.GetFloat4x4());
        }),
        R"({"name":"v","type":"FLOAT4X4","value":{"_11":1.0,"_12":0.0,"_13":0.0,"_14":0.0,)"
        R"("_21":0.0,"_22":1.0,"_23":0.0,"_24":0.0,"_31":0.0,"_32":0.0,"_33":1.0,"_34":0.0,)"
        R"("_41":0.0,"_42":0.0,"_43":0.0,"_44":1.0}})");
    add("string literal is a STRING", Variant("abc", L"v"), R"({"name":"v","type":"STRING","value":"abc"})");
    add("STRING with bad UTF-8", Variant(std::string("a\xff" "b"), L"v"),
        "{\"name\":\"v\",\"type\":\"STRING\",\"value\":\"a\xEF\xBF\xBD" "b\"}");
    add("WSTRING escapes", Variant(L"q\"\\\n\u00e9", L"v"), "{\"name\":\"v\",\"type\":\"WSTRING\",\"value\":\"q\\\"\\\\\\n\xC3\xA9\"}");
    add("control characters", Variant(L"\x01\t\b\f\r\x1f\x7f", L"v"),
        "{\"name\":\"v\",\"type\":\"WSTRING\",\"value\":\"\\u0001\\t\\b\\f\\r\\u001f\x7f\"}");
    // NaN has no JSON number, so it is written as null; 1e300 uses exponent form.
    add("NaN is null", Variant(std::numeric_limits<double>::quiet_NaN(), L"v"),
        R"({"name":"v","type":"DOUBLE","value":null})");
    add("large DOUBLE", Variant(1e300, L"v"), R"({"name":"v","type":"DOUBLE","value":1e+300})");
    add("names are escaped", Variant(1, L"a\"b"), R"({"name":"a\"b","type":"INT","value":1})");
    // A short constructor gives type code 18, which, like an empty Variant, writes an empty
    // object.
    add("code 18 writes nothing", Variant(short(27), L"v"), "{}");
    add("empty Variant writes nothing", Variant::Empty(L"v"), "{}");
    // A copy keeps the source's name unless one is passed; Assign takes the source's name over the
    // target's.
    add("copy keeps the name", Variant(original), R"({"name":"original","type":"INT","value":7})");
    add("copy with a name", Variant(original, L"renamed"), R"({"name":"renamed","type":"INT","value":7})");
    add("Assign keeps the name", with([&](Variant& v) { v.Assign(original); }, L"other"),
        R"({"name":"original","type":"INT","value":7})");
    add("BOOLEAN onto FLOAT4X4", assigned, R"({"name":"flag","type":"BOOLEAN","value":true})");
    // The override replaces only the top-level name; the last case shows a nested child keeps its
    // own.
    add("name override at top level", Variant(1, L"v"), R"({"name":"over","type":"INT","value":1})", L"over");
    // Children are written as members keyed by their own names beside the map's name, in sorted
    // key order, without type or value keys for the map.
    add("map example", Variant(example, L"value"),
        R"({"count":{"name":"count","type":"INT","value":3},"name":"value",)"
        R"("status":{"name":"status","type":"WSTRING","value":"Completion"}})");
    add("empty map", Variant(VariantMap{}, L"value"), "{}");
    add("child named name is overwritten", named_child_map, R"({"name":"outer","other":{"name":"other","type":"INT","value":2}})");
    add("same child names: later key stands", Variant(same_names, L"m"), R"({"dup":{"name":"dup","type":"INT","value":2},"name":"m"})");
    add("unnamed children show as empty objects", Variant(key_and_empty, L"m"), R"({"blank":{},"key":{},"name":"m"})");
    add("override leaves children's names", Variant(outer_children, L"m"),
        R"({"inner":{"name":"inner","type":"VARIANT_MAP","value":{"child":{"name":"child","type":"BOOLEAN","value":true}}},"name":"top"})",
        L"top");

    for (const auto& c : cases) EXPECT_EQ(json_text(c.variant, c.override_name), c.expected) << c.what;

    // The other 63 bytes of the matrix are untouched by the one-byte copy.
    float4x4 after = assigned.GetFloat4x4();
    unsigned char before_bytes[64], after_bytes[64];
    std::memcpy(before_bytes, &m, 64);
    std::memcpy(after_bytes, &after, 64);
    // The copied BOOLEAN true sits as 1 in the first byte.
    EXPECT_EQ(after_bytes[0], 1);
    EXPECT_EQ(std::memcmp(before_bytes + 1, after_bytes + 1, 63), 0);
}

TEST(VariantJson, ToJsonValueOfAMapNestsChildrenUnderValue) {
    VariantMap children;
    children[L"k"] = Variant(1u, L"n");
    nlohmann::json target = nlohmann::json::object();
    // ToJsonValue writes a map with name, type and value keys and nests the children under value
    // by name, unlike the flat text form.
    EXPECT_EQ(Variant(children, L"m").ToJsonValue(target), 0);
    EXPECT_EQ(target.dump(), R"({"name":"m","type":"VARIANT_MAP","value":{"n":{"name":"n","type":"UNSIGNED_INT","value":1}}})");

    // An unnamed code leaves whatever the target held.
    nlohmann::json kept = {{"keep", 1}};
    Variant(short(1)).ToJsonValue(kept);
    EXPECT_EQ(kept.dump(), R"({"keep":1})");
}

TEST(Variant, CopyingAMapKeepsChildNamesAndIsDeep) {
    VariantMap source;
    source[L"key"] = Variant(L"text", L"own name");
    Variant a(source, L"a");
    // Copying builds a new map, so a later change to a's child leaves b's unchanged; children keep
    // their own names, not their keys.
    Variant b(a);
    EXPECT_EQ(b.Name(), L"a");
    ASSERT_EQ(b.GetMap().size(), 1u);
    EXPECT_EQ(b.GetMap().at(L"key").Name(), L"own name");
    a.GetMap()[L"key"].SetWString(L"changed");
    EXPECT_EQ(b.GetMap().at(L"key").GetWString(), L"text");

    // Assigning a Variant's own child to it does not read freed children.
    a.Assign(a.GetMap().at(L"key"));
    // a takes the child's WSTRING type and the value it had just been given.
    EXPECT_TRUE(a.Is(VariantType::WSTRING));
    EXPECT_EQ(a.GetWString(), L"changed");
}

// A verb's result map copied as a plain map (as callers hand results on)
// still writes each child under its own name.
TEST(Variant, ACopiedMapWritesTheSameJson) {
    VariantMap result;
    result[L"a"] = Variant(3, L"count");
    result[L"b"] = Variant(L"Completion", L"status");
    // Copy construction and copy assignment of a VariantMap must both keep children's names,
    // checked by identical JSON.
    const VariantMap copy = result;
    VariantMap assigned;
    assigned = result;
    const std::string expected = json_text(Variant(result, L"r"));
    EXPECT_EQ(json_text(Variant(copy, L"r")), expected);
    EXPECT_EQ(json_text(Variant(assigned, L"r")), expected);
    EXPECT_EQ(copy.at(L"a").Name(), L"count");
}

// A text or map set over a number leaves no inline value behind: neither
// its pointer nor its bytes.
TEST(Variant, AStringOrMapReplacesANumberWhole) {
    // Covers setters, Assign, copy assignment and move assignment; after each, the pointer is
    // null, Size is 0 and GetInt matches a fresh Variant, so 1234 is gone.
    const std::function<void(Variant&)> setters[] = {
        [](Variant& v) { v.SetString("7"); },
        [](Variant& v) { v.SetWString(L"7"); },
        [](Variant& v) { v.SetMap(VariantMap{{L"k", Variant(1)}}); },
        [](Variant& v) { v.Assign(Variant(VariantMap{{L"k", Variant(1)}})); },
        [](Variant& v) { v = Variant("7"); },
        [](Variant& v) {
            Variant map(VariantMap{{L"k", Variant(1)}});
            v = std::move(map);
        },
    };
    const Variant fresh;
    for (std::size_t i = 0; i < std::size(setters); ++i) {
        Variant v(1234, L"n");
        setters[i](v);
        EXPECT_EQ(v.ValuePointer(), nullptr) << i;
        EXPECT_EQ(v.Size(), 0u) << i;
        EXPECT_EQ(v.GetInt(), fresh.GetInt()) << i;
    }
}

TEST(Variant, SubscriptOfAMissingKeyInsertsAnEmptyValue) {
    VariantMap map;
    // operator[] on a missing key inserts a Variant named "value" with no storage, which writes
    // {}.
    Variant& created = map[L"missing"];
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(created.Name(), L"value");
    EXPECT_EQ(created.ValuePointer(), nullptr);
    EXPECT_EQ(json_text(created), "{}");
}

TEST(Variant, MovesKeepTheName) {
    VariantMap map;
    // emplace moves the temporary in; name and value survive the move.
    map.emplace(L"k", Variant(5, L"five"));
    EXPECT_EQ(map.at(L"k").Name(), L"five");
    EXPECT_EQ(map.at(L"k").GetInt(), 5);
}

TEST(Variant, SettersChangeOnlyTheirOwnField) {
    Variant v("narrow", L"n");
    // SetInt over a STRING changes type and inline value yet leaves the narrow string readable and
    // the name intact; Size reports 4 for the int.
    v.SetInt(9);
    EXPECT_TRUE(v.Is(VariantType::INT));
    EXPECT_EQ(v.GetString(), "narrow");
    EXPECT_EQ(v.Name(), L"n");
    EXPECT_EQ(v.Size(), 4u);
    EXPECT_NE(v.ValuePointer(), nullptr);
}

TEST(Variant, EventPayloadsCarryTheirCodes) {
    // INT payloads carry code 4 as in the table below; a short payload carries code 18, two bytes
    // and the default name "value".
    EXPECT_EQ(make_variant_int(3)->TypeCode(), 4);
    EXPECT_EQ(make_variant_char('x')->GetChar(), 'x');
    EXPECT_EQ(make_variant_int2({1, 2})->GetInt2().y, 2);
    auto key = make_variant_short(27);
    EXPECT_EQ(key->TypeCode(), 18);
    EXPECT_EQ(key->Size(), 2u);
    EXPECT_EQ(key->GetShort(), 27);
    EXPECT_EQ(key->Name(), L"value");
}

TEST(VariantTypeNames, NamesAndCodes) {
    struct Row {
        int code;
        const wchar_t* name;
    };
    const Row named[] = {{0, L"BOOLEAN"}, {1, L"CHAR"}, {2, L"SHORT"}, {3, L"UNSIGNED_SHORT"}, {4, L"INT"},
                         {5, L"UNSIGNED_INT"}, {6, L"LONG"}, {7, L"UNSIGNED_LONG"}, {8, L"FLOAT"}, {9, L"DOUBLE"},
                         {11, L"INT2"}, {12, L"INT3"}, {13, L"INT4"}, {14, L"FLOAT2"}, {15, L"FLOAT3"},
                         {16, L"FLOAT4"}, {17, L"FLOAT4X4"}, {1001, L"STRING"}, {1002, L"WSTRING"},
                         {1004, L"VARIANT_MAP"}};
    for (const auto& r : named) {
        EXPECT_EQ(variant_type_name(r.code), r.name);
        EXPECT_EQ(variant_type_from_name(r.name), r.code);
    }
    // Codes 10, 18 and 1003 have no name, and lookup by name is exact: case, spaces, empty text
    // and the invalid-name text itself all give -1.
    for (int code : {-1, 10, 18, 1003, 2000}) EXPECT_EQ(variant_type_name(code), L"INVALID VARIANT TYPE") << code;
    for (const wchar_t* name : {L"int", L" INT", L"INT ", L"", L"INVALID VARIANT TYPE"})
        EXPECT_EQ(variant_type_from_name(name), -1);
}
