/*
 * Gives each test a fresh headless context, current on the test's thread, and an entry-point table
 * built while it is current. TearDown drops the table before releasing the context.
 */
#pragma once
// A fixture with a headless llvmpipe context current and its entry-point table.
#include <gtest/gtest.h>

#include <memory>

#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "tests/snorvel/GLTestSupport.h"

namespace vantle::test {

class HeadlessContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* platform = headless_platform();
        ASSERT_NE(platform, nullptr);
        context_ = platform->CreateContext({});
        ASSERT_NE(context_, nullptr) << platform->LastError();
        ASSERT_TRUE(context_->MakeCurrent());
        gl_ = make_opengl_encapsulation();
    }
    void TearDown() override {
        // The table is reset first, so it is dropped while the context it was built against is
        // still current.
        gl_.reset();
        if (context_) context_->ReleaseCurrent();
    }

    std::unique_ptr<gl::GLContext> context_;
    std::shared_ptr<OpenGLEncapsulation> gl_;
};

}  // namespace vantle::test
