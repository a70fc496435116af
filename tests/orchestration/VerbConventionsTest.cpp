/*
 * Checks the orchestration verb helpers against tables of cases: the name of each Results code,
 * how write_status stamps status and orchestration into a results map, how the parameter readers
 * turn each kind of Variant into text, numbers, flags and fractions, the required-key check, and
 * how verb rows go into a VerbAtlas. json_of prints a whole results map as one JSON string, so a
 * map can be compared in one expectation. RecordingAtlas sits over VerbAtlas and notes each
 * registered name while still passing it on, so both the order of registration and the replacing
 * of a name can be checked.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <set>
#include <vector>

#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/orchestration/VerbConventions.h"

using namespace vantle;

namespace {

TEST(ResultsNames, EveryCodeAndTheOnesOutside) {
    // Codes 0 to 15 each have their own name; 16, one past the last, and -1 both fall to
    // UnknownResult, so a cast outside the named range is expected to name itself that way.
    const std::vector<std::pair<int, std::wstring>> cases = {
        {0, L"Completion"},      {1, L"Pending"},        {2, L"Failure"},
        {3, L"NotImplemented"},  {4, L"Aborted"},        {5, L"FileNotFound"},
        {6, L"InvalidCast"},     {7, L"ErrorInParams"},  {8, L"Incomplete"},
        {9, L"InTeardown"},      {10, L"VerbNotFound"},  {11, L"UnknownOrchestration"},
        {12, L"UnknownWork"},    {13, L"UnknownPlaylist"}, {14, L"ObjectDeleted"},
        {15, L"FramesExhausted"}, {16, L"UnknownResult"}, {-1, L"UnknownResult"},
    };
    for (const auto& [code, name] : cases) {
        // The << code puts the failing code into the message, since the loop otherwise gives no
        // hint which row broke.
        EXPECT_EQ(results_wname(static_cast<Results>(code)), name) << code;
        // The narrow name is expected to equal the wide one character for character; widening it
        // by copying chars only works because every expected name is plain ASCII.
        EXPECT_EQ(std::string(results_name(static_cast<Results>(code))), std::string(name.begin(), name.end()));
    }
}

// Wraps the map in a Variant named value so that the whole map prints as one JSON object; the
// expected strings show the keys in sorted order: orchestration, then payload, then status.
std::wstring json_of(const VariantMap& results) {
    std::wstring text;
    Variant(results, L"value").ToJsonText(text);
    return text;
}

TEST(WriteStatus, StampsStatusAndOnlyANonEmptyOrchestration) {
    struct Case {
        std::wstring orchestration;
        Results status;
        std::wstring json;
    };
    // The first row shows that an empty orchestration writes no orchestration key at all; the last
    // casts 40, outside every named code, which is still stamped as UnknownResult.
    const std::vector<Case> cases = {
        {L"", Results::Pending, LR"({"name":"value","status":{"name":"status","type":"WSTRING","value":"Pending"}})"},
        {L"{A}", Results::UnknownOrchestration,
         LR"({"name":"value","orchestration":{"name":"orchestration","type":"WSTRING","value":"{A}"},)"
         LR"("status":{"name":"status","type":"WSTRING","value":"UnknownOrchestration"}})"},
        {L"x", static_cast<Results>(40),
         LR"({"name":"value","orchestration":{"name":"orchestration","type":"WSTRING","value":"x"},)"
         LR"("status":{"name":"status","type":"WSTRING","value":"UnknownResult"}})"},
    };
    for (const auto& c : cases) {
        VariantMap results;
        write_status(c.orchestration, c.status, results);
        EXPECT_EQ(json_of(results), c.json);
    }
}

TEST(WriteStatus, ASecondCallReplacesWhatIsThere) {
    VariantMap results;
    results[L"payload"] = Variant(7u, L"payload");
    // The stale status is an INT named wrong; the expected JSON shows it replaced whole by a
    // WSTRING named status, not merged with it.
    results[L"status"] = Variant(3, L"wrong");  // a stale entry of another type
    write_status(L"first", Results::Completion, results);
    write_status(L"second", Results::Failure, results);
    EXPECT_EQ(json_of(results),
              LR"({"name":"value","orchestration":{"name":"orchestration","type":"WSTRING","value":"second"},)"
              LR"("payload":{"name":"payload","type":"UNSIGNED_INT","value":7},)"
              LR"("status":{"name":"status","type":"WSTRING","value":"Failure"}})");

    // An empty text leaves the earlier orchestration in place.
    write_status(L"", Results::Pending, results);
    // The empty orchestration kept second while status moved to Pending, so the two keys are
    // written independently of each other.
    EXPECT_EQ(results.at(L"orchestration").GetWString(), L"second");
    EXPECT_EQ(results.at(L"status").GetWString(), L"Pending");
}

// Builds a LONG through SetLong on an empty Variant, because the constructor with a signed int
// makes an INT.
Variant long_value(std::int32_t v) {
    Variant out;
    out.SetLong(v);
    return out;
}

// Starts as a number and is then overwritten with SetWString, so the table can check that the
// readers follow the current type rather than the first one.
Variant number_made_text() {
    Variant out(12345);
    out.SetWString(L"now text");
    return out;
}

TEST(ParameterReaders, EveryKindOfValue) {
    struct Case {
        const char* what;
        Variant value;
        std::wstring text;
        std::string narrow;
        std::int32_t whole;
        bool flag;
        std::uint32_t fraction_bits;  // compared as bits: some read as NaN
    };
    VariantMap members;
    members[L"a"] = Variant(1, L"a");
    // The rows expect the readers to reinterpret the stored 32 bits rather than convert them:
    // FLOAT 1.5f reads as the whole number of its bit pattern, and INT -5 reads as a fraction
    // whose bits are 0xFFFFFFFB. The flag follows the low byte of those bits: 256 and 0x80000000
    // have a zero low byte and read false, and so does 1.5f (0x3FC00000), while -5 and -9 read
    // true. Narrow and wide text are each read only from their own kind; every other kind gives
    // empty text.
    const std::vector<Case> cases = {
        {"BOOLEAN true", Variant(true), L"", "", 1, true, 1u},
        {"BOOLEAN false", Variant(false), L"", "", 0, false, 0u},
        {"INT", Variant(-5), L"", "", -5, true, 0xFFFFFFFBu},
        {"UNSIGNED_INT", Variant(7u), L"", "", 7, true, 7u},
        {"UNSIGNED_INT high bit", Variant(0x80000000u), L"", "", INT_MIN, false, 0x80000000u},
        {"UNSIGNED_INT 256, low byte zero", Variant(256u), L"", "", 256, false, 256u},
        {"LONG", long_value(-9), L"", "", -9, true, 0xFFFFFFF7u},
        {"FLOAT", Variant(1.5f), L"", "", std::bit_cast<std::int32_t>(1.5f), false, std::bit_cast<std::uint32_t>(1.5f)},
        {"STRING", Variant(std::string("h264")), L"", "h264", 0, false, 0u},
        {"WSTRING", Variant(std::wstring(L"{GUID}")), L"{GUID}", "", 0, false, 0u},
        {"WSTRING that held a number", number_made_text(), L"now text", "", 0, false, 0u},
        {"map", Variant(members), L"", "", 0, false, 0u},
        {"empty", Variant(), L"", "", 0, false, 0u},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the row in each failure, since the five expectations of every row
        // share one loop.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_text(c.value), c.text);
        EXPECT_EQ(read_narrow_text(c.value), c.narrow);
        EXPECT_EQ(read_whole_number(c.value), c.whole);
        EXPECT_EQ(read_flag(c.value), c.flag);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(read_fraction(c.value)), c.fraction_bits);
    }
}

TEST(ParameterReaders, RequiredKeys) {
    VariantMap params;
    params[L"orchestration"] = Variant(L"{A}", L"orchestration");
    params[L"name"] = Variant(L"", L"name");  // present, even if empty
    // An empty key list is met by any map. Only presence counts, so the empty name still passes,
    // and an empty map fails as soon as any key is required.
    EXPECT_TRUE(has_keys(params, {}));
    EXPECT_TRUE(has_keys(params, {L"orchestration", L"name"}));
    EXPECT_FALSE(has_keys(params, {L"orchestration", L"index"}));
    EXPECT_FALSE(has_keys({}, {L"orchestration"}));
}

// Records what is registered and keeps the handlers so that they can be called.
struct RecordingAtlas : VerbAtlas {
    // Names in call order with duplicates kept, so a name registered twice appears twice.
    std::vector<std::wstring> names;
    int Register(std::wstring name, VerbHandler handler) override {
        names.push_back(name);
        // Passes each registration on to the base, so that Invoke can still reach the handlers.
        return VerbAtlas::Register(std::move(name), std::move(handler));
    }
};

// Writes a status into results, which lets the test tell from the map which handler ran.
Results answer_one(const VariantMap&, VariantMap& results) {
    write_status(L"", Results::Completion, results);
    return Results::Completion;
}
// Leaves results untouched, so an empty map after Invoke shows that this handler ran.
Results answer_two(const VariantMap&, VariantMap&) { return Results::Failure; }

TEST(VerbRegistration, RowsWithHandlersGoInInTableOrder) {
    // The nullptr row is a verb without a handler and must be skipped; the repeated first checks
    // that a later row replaces an earlier one.
    const VerbRow rows[] = {
        {L"first", answer_one}, {L"not_built", nullptr}, {L"second", answer_one}, {L"first", answer_two}};
    RecordingAtlas atlas;
    register_verbs(atlas, rows);
    // Three names: the row without a handler never reaches Register, and the others keep table
    // order.
    EXPECT_EQ(atlas.names, (std::vector<std::wstring>{L"first", L"second", L"first"}));

    VariantMap results;
    EXPECT_EQ(atlas.Invoke(L"first", {}, results), Results::Failure);  // replaced
    EXPECT_TRUE(results.empty());
    // A skipped row leaves its name unknown to the atlas, so Invoke answers VerbNotFound.
    EXPECT_EQ(atlas.Invoke(L"not_built", {}, results), Results::VerbNotFound);
    EXPECT_EQ(atlas.Invoke(L"second", {}, results), Results::Completion);
    EXPECT_EQ(results.at(L"status").GetWString(), L"Completion");
}

TEST(VerbRegistration, TheTablesNameThirtyTwoDistinctVerbs) {
    std::set<std::wstring> names;
    // Gathered into a set, so a name that appears in more than one row counts once.
    for (const auto& row : orchestration_verb_table()) names.insert(row.name);
    // The orchestration table is expected to hold 31 distinct names; encode_frame_source sits
    // alone in its own one-row table and is not among them.
    EXPECT_EQ(names.size(), 31u);
    ASSERT_EQ(verb_table_creation_verbs().size(), 1u);
    EXPECT_EQ(std::wstring(verb_table_creation_verbs()[0].name), L"encode_frame_source");
    EXPECT_EQ(names.count(L"encode_frame_source"), 0u);
}

}  // namespace
