// The start-up work that runs when the library loads. Each suite runs in its
// own process with its own environment (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/os/Os.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/QorvanMode.h"
#include "service_engine/core/SentryWrapper.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"

using namespace vantle;

namespace {

// A plug-in library without "new_qmode", or no library at all.
TEST(StartUpWithoutPlugin, RunsWithTheNoPluginFlagSet) {
    EXPECT_TRUE(qorvan_mode_unavailable());
    EXPECT_FALSE(qorvan_mode_held());
    EXPECT_EQ(get_qorvan_mode(), nullptr);
    EXPECT_EQ(get_crash_reporter(), nullptr);  // telemetry is off
    EXPECT_EQ(teardown_globals(), Results::Completion);
}

TEST(StartUpWithPlugin, KeepsThePluginUntilTheTeardown) {
    const char* folder = std::getenv("VANTLE_QMODE_PATH");
    ASSERT_NE(folder, nullptr);
    // A second handle keeps the library readable after the teardown unloads ours.
    auto library = os::DynamicLibrary::Open(std::filesystem::path(folder) / "libqmode.so");
    ASSERT_NE(library, nullptr);
    auto shutdowns = reinterpret_cast<int (*)()>(library->Symbol("test_qmode_shutdowns"));
    auto had_settings = reinterpret_cast<bool (*)()>(library->Symbol("test_qmode_had_settings"));
    ASSERT_TRUE(shutdowns && had_settings);

    EXPECT_FALSE(qorvan_mode_unavailable());
    EXPECT_TRUE(qorvan_mode_held());
    EXPECT_TRUE(had_settings());
    {
        auto wrapper = get_qorvan_mode();
        ASSERT_NE(wrapper, nullptr);
        std::shared_ptr<ICalibration> calibration;
        wrapper->GetOverrideCalibration("any", &calibration);
        EXPECT_EQ(calibration, nullptr);
    }
    EXPECT_EQ(shutdowns(), 0);
    EXPECT_EQ(teardown_globals(), Results::Completion);
    EXPECT_EQ(shutdowns(), 1);
    EXPECT_EQ(get_qorvan_mode(), nullptr);
    EXPECT_FALSE(qorvan_mode_held());
}

TEST(StartUpWithTelemetry, MakesTheCrashReportWrapper) {
    auto reporter = get_crash_reporter();
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(init_crash_reporter(), 0);  // made, but nothing started it
    EXPECT_EQ(close_crash_reporter(), 0);
}

// Every built verb is reachable through the process's table once the library
// has loaded, and answers a client there.
TEST(StartUpVerbs, FillTheVerbTable) {
    auto atlas = get_verb_atlas();
    ASSERT_NE(atlas, nullptr);
    for (const VerbRow& row : orchestration_verb_table()) {
        SCOPED_TRACE(std::string(row.name, row.name + std::wcslen(row.name)));
        VariantMap results;
        // No parameters: every built verb refuses or answers without side effects.
        const Results got = atlas->Invoke(row.name, {}, results);
        if (row.handler) EXPECT_NE(got, Results::VerbNotFound);
        else EXPECT_EQ(got, Results::VerbNotFound);
    }
    VariantMap params{{L"name", Variant(std::wstring(L"startup"), L"name")}}, results;
    ASSERT_EQ(atlas->Invoke(L"enter_orchestration", params, results), Results::Completion);
    ASSERT_EQ(results.count(L"payload"), 1u);
    const std::wstring guid = results.at(L"payload").GetWString();
    VariantMap exit{{L"orchestration", Variant(guid, L"orchestration")}}, left;
    ASSERT_EQ(atlas->Invoke(L"exit_orchestration", exit, left), Results::Completion);
    EXPECT_EQ(left.at(L"status").GetWString(), L"Completion");
    EXPECT_EQ(get_orchestration(guid, 1), nullptr);
    EXPECT_EQ(teardown_globals(), Results::Completion);
}

}  // namespace
