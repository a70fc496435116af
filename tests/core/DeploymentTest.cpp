// Deployment values: built in through CMake, overridden by the environment;
// the crash-report wrapper hands the DSN to its client.
#include "service_engine/core/Deployment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "service_engine/core/SentryWrapper.h"

using namespace vantle;

TEST(Deployment, TheEnvironmentOverridesTheBuiltValues) {
    setenv("VANTLE_TELEMETRY_ENDPOINT", "https://telemetry.invalid", 1);
    setenv("VANTLE_CRASH_REPORT_DSN", "https://0123456789abcdef0123456789abcdef@reports.invalid/7", 1);
    EXPECT_EQ(telemetry_endpoint(), "https://telemetry.invalid");
    SentryWrapper wrapper;
    ASSERT_EQ(wrapper.Init("/tmp/folder"), 0);
    EXPECT_EQ(wrapper.Options().dsn, "https://0123456789abcdef0123456789abcdef@reports.invalid/7");

    // Set but empty: none, whatever was built in.
    setenv("VANTLE_TELEMETRY_ENDPOINT", "", 1);
    setenv("VANTLE_CRASH_REPORT_DSN", "", 1);
    EXPECT_EQ(telemetry_endpoint(), "");
    EXPECT_EQ(crash_report_dsn(), "");
}
