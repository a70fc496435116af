// The read-back verbs through the verb table, with a renderer double that a
// pump thread drives: it delivers a generated picture, refuses, delivers
// nothing, or never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/displays/MonitorIdentity.h"
#include "service_engine/orchestration/OrchestrationVerbs.h"
#include "service_engine/orchestration/ProxiedOrchestration.h"
#include "service_engine/orchestration/ReadbackVerbs.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "tests/orchestration/OrchestrationFixture.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/TempFolder.h"

using namespace vantle;

namespace {

// Picks how the double answers a request. Deliver hands over the picture and Empty hands over a
// null picture, both on the pump thread. Refuse fails the request at once and keeps nothing. Never
// keeps the callback but never calls it, so only DeliverLate can reach it.
enum class Answer { Deliver, Empty, Refuse, Never };

// The verb thread calls RequestReadback and the pump thread calls Serve, so the held callback and
// the list of places are shared between them and guarded by one mutex.
class ReadbackRenderer : public test::StubRenderer {
public:
    ReadbackRenderer() : StubRenderer(make_inter_renderer_dependencies()) {}
    // Atomic because the test thread sets it between rows while the pump thread reads it in Serve.
    std::atomic<Answer> answer{Answer::Deliver};
    // The picture every delivery hands over, and the reference the tests compare decoded or saved
    // pictures against.
    std::shared_ptr<Image> picture = make_generated_image(0, 24, 16);

    // The place is recorded before the refusal check, so a refused request still shows up in
    // Places. Completion here only means the request was taken; the answer arrives later through
    // Serve.
    Results RequestReadback(ReadbackCallback callback, const std::wstring& place) override {
        std::lock_guard lock(mutex_);
        places.push_back(place);
        if (answer == Answer::Refuse) return Results::Failure;
        held_ = std::move(callback);
        return Results::Completion;
    }
    // On the pump thread after the commands, as a later frame would.
    void Serve() {
        // The callback is moved out under the lock and called after the lock is released. A
        // callback that reached back into Places or RequestReadback would otherwise block on the
        // same non-recursive mutex.
        ReadbackCallback callback;
        {
            std::lock_guard lock(mutex_);
            // Under Never the callback stays held, which is what lets DeliverLate find it after
            // the verb has given up.
            if (!held_ || answer == Answer::Never) return;
            callback = std::move(held_);
            // Clearing it explicitly means the next Serve sees nothing held, so each request is
            // answered at most once.
            held_ = nullptr;
        }
        // Empty delivers a null picture, which the verb answers with the failed reply, as the head
        // index 7 row expects.
        callback(answer == Answer::Empty ? nullptr : picture);
    }
    // The callback a stuck renderer kept, called once the verb has given up.
    void DeliverLate() {
        // This ignores `answer` and delivers the real picture even under Never. If nothing is held
        // it does nothing.
        ReadbackCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = std::move(held_);
            held_ = nullptr;
        }
        if (callback) callback(picture);
    }
    // This returns a copy, so callers can slice and compare it while the pump thread keeps
    // appending.
    std::vector<std::wstring> Places() {
        std::lock_guard lock(mutex_);
        return places;
    }

private:
    std::mutex mutex_;
    ReadbackCallback held_;
    std::vector<std::wstring> places;
};

// Builds one map member the way the reply's JSON text spells it. `value` must already be JSON
// text. For example, I("head_index", 5) gives
// "head_index":{"name":"head_index","type":"INT","value":5}.
std::string member(const std::string& key, const char* type, const std::string& value) {
    return "\"" + key + "\":{\"name\":\"" + key + "\",\"type\":\"" + type + "\",\"value\":" + value + "}";
}
// The text is wrapped in quotes without escaping, so it must hold no quote or backslash.
std::string W(const std::string& key, const std::string& text) { return member(key, "WSTRING", "\"" + text + "\""); }
std::string I(const std::string& key, int n) { return member(key, "INT", std::to_string(n)); }
// Invoke's output is compared as one whole string, so the member order and the "<GUID>"
// placeholder here must match what Invoke produces after masking.
std::string reply(const char* status, const std::vector<std::string>& members) {
    std::string inner;
    // Joins the members with commas, with no comma before the first one.
    for (const auto& m : members) inner += (inner.empty() ? "" : ",") + m;
    return "{\"name\":\"value\"," + W("orchestration", "<GUID>") + "," + member("payload", "VARIANT_MAP", "{" + inner + "}") +
           "," + W("status", status) + "}";
}
// The reply every failed read-back gives, whether it fails at once, on refusal, on an empty
// delivery or on timeout.
std::string failed(int head) { return reply("Failure", {I("head_index", head), W("message", "readback failed")}); }

// An empty decode returns a null picture, so a missing or unreadable "readback" never reaches the
// image loader.
std::shared_ptr<Image> decoded(const std::string& base64) {
    const std::vector<std::uint8_t> png = decode_serial_base64(base64);
    if (png.empty()) return {};
    // Decoded PNG rows come out bottom first; the picture was stored top first.
    return image_from_memory(-1, png.data(), png.size(), false);
}

struct ReadbackVerbsTest : test::OrchestrationTest {
    // XDG_CONFIG_HOME is pointed at the temporary folder before the service starts, so the
    // application data folder resolves inside `config`. The filename test later scans that tree
    // for every .png.
    void SetUp() override {
        OrchestrationTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) saved_config_ = old;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        service = get_service(0, nullptr, true);
        register_orchestration_verbs();
        register_orchestrations();
        // The GUID of this orchestration is what Params sends under "orchestration" and what
        // Invoke masks as "<GUID>".
        auto orchestration = Register(L"show", [] { return std::make_shared<ProxiedOrchestration>(); });
        guid = orchestration->GUID();
        // Stands in for the render loop. Each pass runs the commands the service queued for this
        // renderer and then serves any held read-back, so a request made by a verb is answered in
        // the same pass.
        pump = std::thread([this] {
            while (!stop) {
                service->RunTaggedCommands(renderer);
                renderer->Serve();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // The pump is stopped and joined before the base teardown, so it never touches the service or
    // renderer while they are being torn down.
    void TearDown() override {
        stop = true;
        pump.join();
        OrchestrationTest::TearDown();
        // An empty saved value means the variable was unset at start, so it is unset again rather
        // than set to an empty string.
        if (saved_config_) setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    // The orchestration key always goes in. insert_or_assign lets a later extra with the same key
    // replace an earlier one, and each Variant carries its key as its name.
    VariantMap Params(std::vector<std::pair<std::wstring, Variant>> extra) {
        VariantMap params;
        params.emplace(L"orchestration", Variant(guid, L"orchestration"));
        for (auto& [key, value] : extra) params.insert_or_assign(key, Variant(value, key));
        return params;
    }
    // The reply as JSON text with the GUID written "<GUID>" and the
    // "readback" text "<PNG>" (that text goes to `base64`).
    std::string Invoke(const wchar_t* verb, const VariantMap& params, Results* returned = nullptr,
                       std::string* base64 = nullptr) {
        VariantMap results;
        // The verb runs synchronously here, so it blocks until the pump thread delivers, the
        // request fails, or the wait ends.
        const Results r = get_verb_atlas()->Invoke(verb, params, results);
        if (returned) *returned = r;
        // Parameter errors leave the results empty, which is why those rows expect an empty reply.
        if (results.empty()) return "";
        // The base64 text is taken from the payload before the JSON is written, so it can be
        // replaced by "<PNG>" and decoded separately.
        if (base64 && results.count(L"payload")) {
            const VariantMap& payload = results.at(L"payload").GetMap();
            if (payload.count(L"readback")) *base64 = payload.at(L"readback").GetString();
        }
        std::wstring text;
        Variant(results, L"value").ToJsonText(text);
        std::string out = wide_to_utf8(text);
        const std::string g = wide_to_utf8(guid);
        // Each search starts again from the front. This still ends, because "<GUID>" does not
        // contain the GUID text.
        for (auto at = out.find(g); at != std::string::npos; at = out.find(g)) out.replace(at, g.size(), "<GUID>");
        if (base64 && !base64->empty()) out.replace(out.find(*base64), base64->size(), "<PNG>");
        return out;
    }

    // `config` holds the redirected settings home, and `out` is a folder outside it used as a save
    // target.
    test::TempFolder config{"vantle-readback"};
    test::TempFolder out{"vantle-saveout"};
    std::shared_ptr<IService> service;
    std::shared_ptr<ReadbackRenderer> renderer = std::make_shared<ReadbackRenderer>();
    std::wstring guid;
    std::atomic<bool> stop{false};
    std::thread pump;
    std::optional<std::string> saved_config_;
};

// The message a successful read-back reply carries next to its picture.
const std::string kEncoded = "readback is base64 encoded png";
std::string encoded(int head) {
    return reply("Completion", {I("head_index", head), W("message", kEncoded), member("readback", "STRING", "\"<PNG>\"")});
}

// A table of verbs, parameters and renderer answers. Each row checks the exact reply text, the
// returned code, that it finished before the render wait bound, and the places the renderer was
// asked for.
TEST_F(ReadbackVerbsTest, RepliesAnswerExactlyAndPicturesRoundTrip) {
    struct Row {
        const wchar_t* verb;
        std::vector<std::pair<std::wstring, Variant>> params;
        Answer answer;
        Results returned;
        std::string reply;
        bool has_picture;  // "readback" decodes to the renderer's picture
        std::vector<std::wstring> places;  // the read-backs the renderer was asked for
    };
    // `saved` has a picture extension and `unknown` does not. The two saveout rows show that the
    // second answers a Failure status and writes nothing.
    const std::string saved = (out / "view.png").string();
    const std::string unknown = (out / "view.xyz").string();
    const std::vector<Row> rows = {
        {L"readback", {{L"head_index", Variant(0)}}, Answer::Deliver, Results::Completion,
         encoded(0), true, {L"RENDERER_VIEW"}},
        {L"readback", {{L"head_index", Variant(5)}}, Answer::Deliver, Results::Completion,
         encoded(5), true, {L"RENDERER_VIEW"}},
        {L"source_readback", {{L"head_index", Variant(1)}, {L"source", Variant(L"QUILT_VIEW")}}, Answer::Deliver,
         Results::Completion, encoded(1), true, {L"QUILT_VIEW"}},
        {L"source_saveout",
         {{L"head_index", Variant(2)}, {L"source", Variant(L"RGBA_VIEW")}, {L"filename", Variant(utf8_to_wide(saved))}},
         Answer::Deliver, Results::Completion, reply("Completion", {I("head_index", 2), W("message", "image saved")}),
         false, {L"RGBA_VIEW"}},
        {L"source_saveout",
         {{L"head_index", Variant(2)}, {L"source", Variant(L"RGBA_VIEW")}, {L"filename", Variant(utf8_to_wide(unknown))}},
         Answer::Deliver, Results::Completion, reply("Failure", {I("head_index", 2), W("message", "image not saved")}), false,
         {L"RGBA_VIEW"}},
        {L"source_saveout", {{L"head_index", Variant(3)}, {L"source", Variant(L"ENCODER_VIEW")}}, Answer::Deliver,
         Results::Completion, reply("FileNotFound", {I("head_index", 3), W("message", "image not saved")}), false,
         {L"ENCODER_VIEW"}},
        // Missing keys answer nothing and ask nothing.
        {L"source_readback", {{L"head_index", Variant(0)}}, Answer::Deliver, Results::ErrorInParams, "", false, {}},
        {L"source_saveout", {{L"source", Variant(L"RGBA_VIEW")}}, Answer::Deliver, Results::ErrorInParams, "", false, {}},
        {L"readback", {}, Answer::Deliver, Results::ErrorInParams, "", false, {}},
        // Failures that answer at once.
        {L"source_readback", {{L"head_index", Variant(4)}, {L"source", Variant(L"NO_VIEW")}}, Answer::Deliver,
         Results::Completion, failed(4), false, {}},
        {L"source_saveout",
         {{L"head_index", Variant(4)}, {L"source", Variant(L"")}, {L"filename", Variant(utf8_to_wide(saved))}},
         Answer::Deliver, Results::Completion, failed(4), false, {}},
        {L"readback", {{L"head_index", Variant(6)}}, Answer::Refuse, Results::Completion, failed(6), false,
         {L"RENDERER_VIEW"}},
        {L"source_readback", {{L"head_index", Variant(7)}, {L"source", Variant(L"QUILT_VIEW")}}, Answer::Empty,
         Results::Completion, failed(7), false, {L"QUILT_VIEW"}},
    };
    // Rows share one renderer and one pump, so per-row state is reset or measured from a baseline
    // inside the loop.
    for (const Row& row : rows) {
        SCOPED_TRACE(wide_to_utf8(row.verb) + " " + row.reply);
        renderer->answer = row.answer;
        // Places accumulates across rows, so only the entries after this count belong to this row.
        const std::size_t before = renderer->Places().size();
        // The file is removed first, so its existence afterwards shows what this row did.
        std::filesystem::remove(saved);
        Results returned = Results::Failure;
        std::string base64;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Invoke(row.verb, Params(row.params), &returned, &base64), row.reply);
        // None of these waits for the bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, Renderer::kRenderThreadWait);
        EXPECT_EQ(returned, row.returned);
        const auto places = renderer->Places();
        EXPECT_EQ(std::vector<std::wstring>(places.begin() + static_cast<long>(before), places.end()), row.places);
        if (row.has_picture) {
            EXPECT_EQ(image_difference(decoded(base64), renderer->picture), 0.0f);
        } else {
            EXPECT_TRUE(base64.empty());
        }
        // The saved file is expected only when the reply's status is Completion. A saveout can
        // return Completion as a code yet carry a Failure or FileNotFound status, as the rows
        // after the first saveout do.
        const bool saves = std::wstring(row.verb) == L"source_saveout" && row.reply.find("\"Completion\"") != std::string::npos;
        if (saves) {
            EXPECT_EQ(image_difference(image_from_file(saved, true), renderer->picture), 0.0f);
        } else {
            EXPECT_FALSE(std::filesystem::exists(saved));
        }
    }
    // This checks after all rows that the unknown extension never produced a file.
    EXPECT_FALSE(std::filesystem::exists(unknown));
}

TEST_F(ReadbackVerbsTest, AFileNameStaysInsideTheApplicationDataFolder) {
    // Because of the XDG redirection in SetUp, this folder lies inside `config`.
    const std::filesystem::path folder = path_from_wide(Settings::GetAppDataFolder());
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path file = folder / "shot.png";
    // A file of another picture is replaced.
    ASSERT_EQ(make_generated_image(2, 4, 4)->image_save_to_file_narrow(file.string(), true), Results::Completion);
    std::string base64;
    EXPECT_EQ(Invoke(L"readback", Params({{L"head_index", Variant(0)}, {L"filename", Variant(L"shot.png")}}), nullptr,
                     &base64),
              encoded(0));
    EXPECT_EQ(image_difference(image_from_file(file.string(), true), renderer->picture), 0.0f);
    EXPECT_EQ(image_difference(decoded(base64), renderer->picture), 0.0f);

    // Any other name is not saved, and the picture is sent all the same.
    std::wstring with_nul = L"a.png";
    // Puts a NUL character inside the name, after the first letter.
    with_nul.insert(1, 1, L'\0');
    // Each name here is refused for saving: parent traversal, a subfolder with either separator,
    // "..", an empty name, and an embedded NUL. The reply still equals encoded(1).
    for (const std::wstring& name : {std::wstring(L"../escape.png"), std::wstring(L"sub/x.png"),
                                     std::wstring(L"sub\\x.png"), std::wstring(L".."), std::wstring(), with_nul}) {
        SCOPED_TRACE(wide_to_utf8(name));
        base64.clear();
        EXPECT_EQ(Invoke(L"readback", Params({{L"head_index", Variant(1)}, {L"filename", Variant(name)}}), nullptr,
                         &base64),
                  encoded(1));
        EXPECT_EQ(image_difference(decoded(base64), renderer->picture), 0.0f);
    }
    // A traversal that escaped one level up would have landed here.
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escape.png"));
    std::vector<std::string> files;
    // The only .png anywhere under the settings home must be the one saved by the plain name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config.path()))
        if (entry.path().extension() == ".png") files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"shot.png"});
}

// With kRequestOriginKey present the request counts as coming from a page. An absolute path
// outside the folder or a traversal is refused with "invalid filename", while the saveout rows
// without this key wrote to an absolute path in `out`.
TEST_F(ReadbackVerbsTest, AWebPageSavesOnlyAPlainNameIntoTheApplicationDataFolder) {
    const std::filesystem::path folder = path_from_wide(Settings::GetAppDataFolder());
    ASSERT_FALSE(folder.empty());
    auto from_page = [&](const std::wstring& name) {
        auto params = Params({{L"head_index", Variant(2)}, {L"source", Variant(L"RGBA_VIEW")},
                              {L"filename", Variant(name)}});
        params.insert_or_assign(kRequestOriginKey, Variant(std::wstring(L"https://example.com"), kRequestOriginKey));
        return params;
    };
    const std::filesystem::path outside = out / "page.png";
    const std::string refused = reply("Failure", {I("head_index", 2), W("message", "invalid filename")});
    for (const std::wstring& name : {utf8_to_wide(outside.string()), std::wstring(L"../page.png")}) {
        SCOPED_TRACE(wide_to_utf8(name));
        EXPECT_EQ(Invoke(L"source_saveout", from_page(name)), refused);
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "page.png"));

    EXPECT_EQ(Invoke(L"source_saveout", from_page(L"page.png")),
              reply("Completion", {I("head_index", 2), W("message", "image saved")}));
    EXPECT_EQ(image_difference(image_from_file((folder / "page.png").string(), true), renderer->picture), 0.0f);
}

// Under Never the verb gives up after its wait bound and answers failed(2). test::kBound is added
// as slack for scheduling.
TEST_F(ReadbackVerbsTest, AnUnansweredRequestFailsWithinTheBoundAndALateDeliveryIsHarmless) {
    renderer->answer = Answer::Never;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Invoke(L"source_readback", Params({{L"head_index", Variant(2)}, {L"source", Variant(L"RENDERER_VIEW")}})),
              failed(2));
    EXPECT_LT(std::chrono::steady_clock::now() - started, Renderer::kRenderThreadWait + test::kBound);
    // The verb's frame is gone; the kept callback reaches only what it holds.
    renderer->DeliverLate();
    renderer->answer = Answer::Deliver;
    std::string base64;
    EXPECT_EQ(Invoke(L"readback", Params({{L"head_index", Variant(0)}}), nullptr, &base64),
              encoded(0));
    EXPECT_EQ(image_difference(decoded(base64), renderer->picture), 0.0f);
}

// Holds the teardown at its transports step until the verb has answered, so
// the verb can only have ended through the teardown, not through its bound.
class HeldTransport : public IExtraProcessCommunication {
public:
    // Set by the verb thread once Invoke has returned.
    std::promise<void> answered;
    std::atomic<bool> released_in_time{false};
    int StartServer(const std::string&, std::shared_ptr<IEPCServer>&) override { return 2; }
    Results Update() override { return Results::Completion; }
    Results Shutdown() override {
        // Shutdown waits at most half the render wait bound. If the verb has answered by then, its
        // wait must have ended through the teardown and not through its own bound.
        released_in_time = answered.get_future().wait_for(Renderer::kRenderThreadWait / 2) == std::future_status::ready;
        return Results::Completion;
    }
};

TEST_F(ReadbackVerbsTest, TheTeardownEndsTheWaitEarly) {
    auto transport = std::make_shared<HeldTransport>();
    // Makes the teardown's transport step reach this object's Shutdown.
    set_extra_process_communication_factory(1, [transport] { return transport; });
    ASSERT_EQ(get_extra_process_communication(1), transport);
    renderer->answer = Answer::Never;
    std::string answer;
    // The verb blocks, so it runs on its own thread while this thread drives the teardown.
    std::thread verb([&] {
        answer = Invoke(L"readback", Params({{L"head_index", Variant(8)}}));
        transport->answered.set_value();
    });
    // Armed: the verb now waits for a delivery that never comes.
    const auto until = std::chrono::steady_clock::now() + test::kBound;
    // Polls until the renderer has recorded the request, which shows the verb is now waiting. The
    // poll gives up after test::kBound.
    while (renderer->Places().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The teardown blocks inside Shutdown until the verb answers, or until half the bound runs
    // out.
    EXPECT_EQ(teardown_globals(), Results::Completion);
    verb.join();
    // The factory is cleared so that later tests do not receive this transport.
    set_extra_process_communication_factory(1, {});
    EXPECT_TRUE(transport->released_in_time);
    EXPECT_EQ(answer, failed(8));
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(ReadbackBase64, EncodesWithTheStandardAlphabetAndPadding) {
    // Inputs of one, two and three bytes show "==", "=" and no padding. The 60-byte input is 20
    // groups of three bytes, so it encodes to 80 characters with no padding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "+/+/"},
        {std::string(60, 'a'), repeated("YWFh", 20)},
    };
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), expected) << in;
}

}  // namespace
