/*
 * Checks the GUID helpers, the work-engine host and the result names. The GUID test draws a
 * thousand strings from make_guid_string, checks each against registry_form, then compares the
 * GUIDs of two objects. The WorkEngineHost tests tie a Host to a WorkEngine through Add or
 * SetWorkEngine and use CountedJob to count how often the cancel and completion callbacks fire.
 * They also read shared-pointer use counts to show which side keeps the other alive. The last test
 * pins result names and one enum value.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <set>

#include "service_engine/core/ObjectWithGUID.h"
#include "service_engine/core/Results.h"
#include "service_engine/core/WorkEngine.h"

using namespace vantle;

namespace {

// Accepts only the 38-character braced form: 32 hex digits and 4 dashes inside the braces.
// Positions 9, 14, 19 and 24 must be '-', and every other inner position must be a decimal digit
// or an upper-case A to F, so a lower-case hex digit fails. For example,
// "{01234567-89AB-CDEF-0123-456789ABCDEF}" passes.
bool registry_form(const std::wstring& s) {
    if (s.size() != 38 || s.front() != L'{' || s.back() != L'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
        if (dash ? s[i] != L'-' : !(std::iswdigit(s[i]) || (s[i] >= L'A' && s[i] <= L'F'))) return false;
    }
    return true;
}

// An empty subclass, so the tests can make a WorkEngineHost either owned by a shared pointer or as
// a plain local.
struct Host : WorkEngineHost {};

// Callbacks that count how the host's job ended.
struct CountedJob {
    int cancels = 0, detaches = 0;
    // Each call makes fresh verbs whose callbacks capture this, so the CountedJob must outlive any
    // engine entry holding them. cancel bumps cancels, and completion bumps detaches.
    std::shared_ptr<WorkEngineVerbs> verbs() {
        auto v = std::make_shared<WorkEngineVerbs>();
        v->cancel = [this] { ++cancels; };
        v->completion = [this] { ++detaches; };
        return v;
    }
};

}  // namespace

// A thousand draws must all have the registry form and be distinct; the size of the set shows any
// repeat.
TEST(Guid, RegistryFormAndUnique) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 1000; ++i) {
        auto g = make_guid_string();
        EXPECT_TRUE(registry_form(g)) << std::string(g.begin(), g.end());
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 1000u);

    // get_object_guid fills the string with the object's GUID, which must equal GUID() and differ
    // between two objects.
    ObjectWithGUID a, b;
    std::wstring ga, gb;
    get_object_guid(a, ga);
    get_object_guid(b, gb);
    EXPECT_TRUE(registry_form(ga));
    EXPECT_NE(ga, gb);
    EXPECT_EQ(ga, a.GUID());
}

// With no engine set, both calls return Completion and need no shared owner.
TEST(WorkEngineHost, CancelAndDetachWithoutAnEngineDoNothing) {
    Host plain;  // not owned by a shared pointer: fine while no engine is set
    EXPECT_EQ(plain.CancelWork(), Results::Completion);
    EXPECT_EQ(plain.DetachWork(), Results::Completion);
}

// CancelWork runs the job's cancel callback once and drops the engine link, so a second CancelWork
// finds no engine. After re-adding, two DetachWork calls run completion once and never cancel.
TEST(WorkEngineHost, CancelAndDetachTellTheEngineOnce) {
    auto engine = std::make_shared<WorkEngine>();
    auto host = std::make_shared<Host>();
    CountedJob job;

    engine->Add(host, job.verbs());
    EXPECT_TRUE(host->HasWorkEngine());
    EXPECT_EQ(host->CancelWork(), Results::Completion);
    EXPECT_EQ(job.cancels, 1);
    EXPECT_FALSE(host->HasWorkEngine());
    host->CancelWork();
    EXPECT_EQ(job.cancels, 1);

    engine->Add(host, job.verbs());
    host->DetachWork();
    host->DetachWork();
    EXPECT_EQ(job.detaches, 1);
    EXPECT_EQ(job.cancels, 1);
    // A use count of 1 shows the engine kept no entry holding the host after the detach.
    EXPECT_EQ(host.use_count(), 1);  // the entries are gone
}

// With an engine set, CancelWork needs the host owned by a shared pointer. On a stack object it
// throws std::bad_weak_ptr and the engine link stays.
TEST(WorkEngineHost, UnownedHostWithEngineThrowsBadWeakPtr) {
    auto engine = std::make_shared<WorkEngine>();
    Host plain;
    plain.SetWorkEngine(engine);
    EXPECT_THROW(plain.CancelWork(), std::bad_weak_ptr);
    EXPECT_TRUE(plain.HasWorkEngine());
}

// A host dropped while it still names an engine leaves the engine with only the test's reference,
// so the host held the engine in no cycle.
TEST(WorkEngineHost, DestroyingAHostWithAnEngineIsQuiet) {
    auto engine = std::make_shared<WorkEngine>();
    {
        auto host = std::make_shared<Host>();
        host->SetWorkEngine(engine);
    }
    EXPECT_EQ(engine.use_count(), 1);
}

TEST(WorkEngineHost, AHostWithWorkDoesNotKeepItsEngine) {
    // Each entry holds its host: a host holding the engine back would keep
    // both, and the job's callbacks, for good.
    auto engine = std::make_shared<WorkEngine>();
    auto host = std::make_shared<Host>();
    CountedJob job;
    engine->Add(host, job.verbs());
    std::weak_ptr<WorkEngine> gone = engine;
    // Dropping the last outside reference destroys the engine, which frees its entry's hold on the
    // host. The host then sees no engine, CancelWork returns Completion, and neither callback
    // runs.
    engine.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(host.use_count(), 1);
    EXPECT_FALSE(host->HasWorkEngine());
    EXPECT_EQ(host->CancelWork(), Results::Completion);
    EXPECT_EQ(job.cancels + job.detaches, 0);
}

// Each name is the enum's spelling, and an out-of-range value such as 99 maps to "UnknownResult";
// the numeric value of ObjectDeleted is pinned as well.
TEST(Results, NamesAreTheWireTexts) {
    EXPECT_STREQ(results_name(Results::Completion), "Completion");
    EXPECT_STREQ(results_name(Results::FramesExhausted), "FramesExhausted");
    EXPECT_STREQ(results_name(Results::VerbNotFound), "VerbNotFound");
    EXPECT_STREQ(results_name(static_cast<Results>(99)), "UnknownResult");
    EXPECT_EQ(static_cast<int>(Results::ObjectDeleted), 14);
}
