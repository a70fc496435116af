// The README's table of REST verbs is the route table and the verbs
// themselves: one row per route, in route order, with the keys its verb
// cannot do without and the others the route reads, each with the value the
// route puts in when a body lacks it. A key counts as needed when the route
// drops a body without it, or the verb refuses a call without it or answers
// it with nothing.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/epc/RestRoute.h"
#include "service_engine/epc/RestRoutes.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"

namespace vantle {
namespace {

VerbFunction handler_of(const std::wstring& verb) {
    for (auto rows : {orchestration_verb_table(), verb_table_creation_verbs()})
        for (const VerbRow& row : rows)
            if (verb == row.name) return row.handler;
    return nullptr;
}

std::string shown(const RestValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    if (const std::int64_t* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
    if (const float* real = std::get_if<float>(&value)) {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, *real).ptr);
    }
    if (const std::string* narrow = std::get_if<std::string>(&value)) return *narrow;
    return wide_to_utf8(std::get<std::wstring>(value));
}

// A value of the parameter's kind; the orchestration is one nobody holds,
// so no verb gets further than its key check and its lookup.
RestValue stand_in(const RestParameter& parameter) {
    if (parameter.when_absent) return *parameter.when_absent;
    switch (parameter.reader) {
        case RestReader::Text:
            return std::wstring(std::string(parameter.key) == "orchestration" ? L"{00000000-0000-0000-0000-000000000000}"
                                                                              : L"x");
        case RestReader::NarrowText:
        case RestReader::LowerText: return std::string("x");
        case RestReader::Boolean: return false;
        case RestReader::Float: return 1.0f;
        default: return std::int64_t{0};
    }
}

std::string listed(const RestParameter& parameter) {
    std::string text = std::string("`") + parameter.key + "`";
    if (!parameter.when_absent) return text;
    const std::string value = shown(*parameter.when_absent);
    return value.empty() ? text : text + "=" + value;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "—" : text;
}

std::vector<std::string> rows_from_routes() {
    std::vector<std::string> rows;
    for (const RestRoute& route : rest_route_descriptions()) {
        const std::wstring verb = route.verb.empty() ? utf8_to_wide(route.path.substr(1)) : route.verb;
        const std::string name = "| `" + wide_to_utf8(verb) + "` | ";
        if (route.no_op) {
            rows.push_back(name + "— | — (the route does nothing) |");
            continue;
        }
        const VerbFunction handler = handler_of(verb);
        EXPECT_NE(handler, nullptr) << wide_to_utf8(verb);
        if (!handler) continue;
        // Whether the verb refuses, or does and answers nothing, without the key.
        const auto refuses_without = [&](const RestParameter* left_out) {
            VariantMap params, results;
            for (const RestParameter& parameter : route.parameters)
                if (&parameter != left_out)
                    put_rest_value(params[utf8_to_wide(parameter.key)], parameter.type, stand_in(parameter));
            return handler(params, results) == Results::ErrorInParams || results.empty();
        };
        EXPECT_FALSE(refuses_without(nullptr)) << wide_to_utf8(verb);
        std::vector<std::string> needed, other;
        for (const RestParameter& left_out : route.parameters) {
            const bool needs =
                (route.required_key && std::string(route.required_key) == left_out.key) || refuses_without(&left_out);
            (needs ? needed : other).push_back(listed(left_out));
        }
        rows.push_back(name + joined(needed) + " | " + joined(other) + " |");
    }
    for (const auto& orchestration : list_orchestrations()) remove_orchestration(orchestration->GUID(), 1);
    return rows;
}

std::vector<std::string> rows_in_readme() {
    std::ifstream in(std::filesystem::path(VANTLE_SOURCE_DIR) / "README.md");
    std::vector<std::string> rows;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) inside = line == "### The REST verbs";
        else if (inside && line.rfind("| `", 0) == 0) rows.push_back(line);
    }
    return rows;
}

TEST(ReadmeVerbTable, ListsEveryRouteWithTheKeysItsVerbNeeds) {
    const std::vector<std::string> expected = rows_from_routes();
    const std::vector<std::string> readme = rows_in_readme();
    std::ostringstream table;
    for (const auto& row : expected) table << row << "\n";
    EXPECT_EQ(readme, expected) << "The README's rows should read:\n" << table.str();
}

}  // namespace
}  // namespace vantle
