// Usage telemetry against a loopback endpoint: what is queued, the exact
// request, which answers count as sent, and the worker's life.
#include "service_engine/core/UsageTracker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <atomic>
#include <vector>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "tests/core/LoopbackHttpServer.h"
#include "tests/core/SettingsTestHome.h"

using namespace vantle;

namespace {

// One request as the server saw it; content_types counts Content-Type headers so a doubled header
// is caught, not only a wrong value.
struct Posted {
    std::string body;
    std::string content_type;
    std::size_t content_types = 0;
    std::string accept;
};

// Each test gets a private config home from SettingsHome, telemetry switched on, and a loopback
// server whose /api/log handler records each request under mutex_ and answers with status_.
class UsageTrackerTest : public SettingsHome {
protected:
    void SetUp() override {
        SettingsHome::SetUp();
        SetTelemetry(true);
        server_.Routes().Post("/api/log", [this](const httplib::Request& req, httplib::Response& res) {
            // Hold is called before recording, so a held request is absent from posted_ while
            // held.
            if (hold_) server_.Hold();
            std::lock_guard lock(mutex_);
            posted_.push_back({req.body, req.get_header_value("Content-Type"), req.get_header_value_count("Content-Type"),
                               req.get_header_value("Accept")});
            res.status = status_.load();
        });
        ASSERT_TRUE(server_.Start());
    }

    void TearDown() override {
        // Undoes SetUp in reverse order: server first, then the setting, then the config home.
        server_.Stop();
        SetTelemetry(false);
        SettingsHome::TearDown();
    }

    static void SetTelemetry(bool on) { get_settings()->SetTelemetryEnabled(on); }

    // Options aimed at this test's server with 2 s time-outs; start_worker is off by default so
    // the test itself sends through Flush or Send.
    UsageTracker::Options Local(bool worker = false) const {
        UsageTracker::Options options;
        options.endpoint = server_.Base();
        options.connect_timeout = std::chrono::milliseconds(2000);
        options.transfer_timeout = std::chrono::milliseconds(2000);
        options.start_worker = worker;
        return options;
    }

    std::vector<Posted> Bodies() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

    // Polls up to 1000 times at 10 ms, about ten seconds, and returns false on time-out rather
    // than failing the test.
    bool WaitPosted(std::size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (Bodies().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    test::LoopbackHttpServer server_;
    std::atomic<int> status_{200};
    std::atomic<bool> hold_{false};  // a server that never answers
    std::mutex mutex_;
    std::vector<Posted> posted_;
};

// Send takes a shared UsageRecord while AddRecord takes the separate fields; device and serial are
// fixed here.
auto record(std::string app_id, std::int32_t duration = 95) {
    return std::make_shared<UsageTracker::UsageRecord>(
        UsageTracker::UsageRecord{"model_f2", "S", std::move(app_id), duration});
}

TEST_F(UsageTrackerTest, OneSessionIsOneExactLinePostedToTheLogPath) {
    // AddRecord only queues and Flush sends; a second Flush on the empty queue returns 4. The body
    // is one line: a measurement name, comma-joined tags, a space and the duration field.
    UsageTracker tracker(Local());
    EXPECT_EQ(tracker.AddRecord("model_f2", "S", "A", 95), 0);
    EXPECT_EQ(tracker.Flush(), 0);
    EXPECT_EQ(tracker.Flush(), 4);  // nothing left
    ASSERT_EQ(Bodies().size(), 1u);
    const Posted posted = Bodies()[0];
    EXPECT_EQ(posted.body, "vantleSession,device_type=model_f2,serial_num=S,app_id=A duration=95");
    EXPECT_EQ(posted.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(posted.content_types, 1u);
    EXPECT_EQ(posted.accept, "application/json");
    EXPECT_EQ(server_.Requests(), std::vector<std::string>{"POST /api/log"});
}

TEST_F(UsageTrackerTest, TagValuesAreEscapedForTheLineFormat) {
    UsageTracker tracker(Local());
    // Spaces, commas and equals signs in tag values get a backslash, and CR and LF are dropped.
    // RecordLine builds the same text without sending, and it keeps a negative duration.
    ASSERT_EQ(tracker.Send(record("my app,v=2\r\nnext")), 0);
    ASSERT_EQ(Bodies().size(), 1u);
    EXPECT_EQ(Bodies()[0].body, "vantleSession,device_type=model_f2,serial_num=S,app_id=my\\ app\\,v\\=2next duration=95");
    EXPECT_EQ(UsageTracker::RecordLine({"model_f2", "a b", "x", -1}),
              "vantleSession,device_type=model_f2,serial_num=a\\ b,app_id=x duration=-1");
}

TEST_F(UsageTrackerTest, StatusUpTo300IsSentAndAboveIsLoggedAndDropped) {
    // Statuses through 300 return 0 and log no status line; 301 and 500 return 2 and each leaves
    // its own log line.
    UsageTracker tracker(Local());
    const struct {
        int status;
        int result;
    } cases[] = {{200, 0}, {300, 0}, {301, 2}, {500, 2}};
    for (const auto& c : cases) {
        status_ = c.status;
        EXPECT_EQ(tracker.Send(record("A")), c.result) << c.status;
    }
    // log_text drains the logger's queue before reading, so both failure lines are already in the
    // file.
    const std::string log = log_text();
    EXPECT_EQ(log.find("status code 300"), std::string::npos) << log;
    EXPECT_NE(log.find("Utilization API call failed with HTTP status code 301"), std::string::npos) << log;
    EXPECT_NE(log.find("Utilization API call failed with HTTP status code 500"), std::string::npos) << log;
}

TEST_F(UsageTrackerTest, TenQueuedRecordsAreTenRequestsInOrder) {
    // Ten records become ten requests, one per record, in the order they were queued.
    UsageTracker tracker(Local());
    for (int i = 0; i < 10; ++i) tracker.AddRecord("model_f2", "S", "app" + std::to_string(i), i);
    EXPECT_EQ(tracker.Flush(), 0);
    const auto bodies = Bodies();
    ASSERT_EQ(bodies.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bodies[i].body, UsageTracker::RecordLine({"model_f2", "S", "app" + std::to_string(i), i}));
}

TEST_F(UsageTrackerTest, DisabledTelemetryQueuesNothing) {
    // The setting is read when a record is added: the record added while off is never queued, so
    // Flush returns 4, and the worker sends only B.
    UsageTracker tracker(Local(true));
    SetTelemetry(false);
    EXPECT_EQ(tracker.AddRecord("model_f2", "S", "A", 1), 0);
    EXPECT_EQ(tracker.Flush(), 4);
    SetTelemetry(true);  // takes effect for the next record
    tracker.AddRecord("model_f2", "S", "B", 2);
    // Waiting before Stop lets the worker send B; Bodies then shows one body, B's.
    ASSERT_TRUE(WaitPosted(1));
    tracker.Stop();
    ASSERT_EQ(Bodies().size(), 1u);
    EXPECT_NE(Bodies()[0].body.find("app_id=B"), std::string::npos);
}

// Records leave only over https; plain http only to this machine.
TEST_F(UsageTrackerTest, WithoutAnEndpointNothingIsSent) {
    // Each endpoint is refused before any request is made: empty, without a scheme, a non-http
    // scheme, plain http to names that only look local, and plain http to a remote name. Each Send
    // returns 8, and so does a default-constructed tracker.
    const std::string port = std::to_string(server_.Port());
    const std::vector<std::string> endpoints = {"", "telemetry.invalid", "ftp://127.0.0.1:1",
                                                "http://127.0.0.1.nip.example:" + port, "http://localhostx:" + port,
                                                "http://telemetry.invalid"};
    for (const std::string& endpoint : endpoints) {
        UsageTracker::Options options = Local();
        options.endpoint = endpoint;
        UsageTracker tracker(options);
        EXPECT_EQ(tracker.Send(record("A")), 8) << endpoint;
    }
    UsageTracker plain;
    EXPECT_EQ(plain.Send(record("A")), 8);
    EXPECT_TRUE(Bodies().empty());
}

// A closed port fails at connect and logs the no-response line; a held server ends at the 300 ms
// transfer time-out. Both return 2.
TEST_F(UsageTrackerTest, NoAnswerIsLoggedAndBounded) {
    UsageTracker::Options options = Local();
    options.endpoint = "http://127.0.0.1:1";  // nothing listens there
    UsageTracker tracker(options);
    EXPECT_EQ(tracker.Send(record("A")), 2);
    EXPECT_NE(log_text().find("Utilization API call failed with no response, there is likely no internet connection "),
              std::string::npos);

    // A server that never answers: the read time-out ends the call.
    hold_ = true;
    options = Local();
    options.transfer_timeout = std::chrono::milliseconds(300);
    UsageTracker stalled(options);
    EXPECT_EQ(stalled.Send(record("A")), 2);
}

TEST_F(UsageTrackerTest, TheDeploymentEndpointAndTheTeardownStopTheProcessTracker) {
    // The process tracker takes its endpoint from VANTLE_TELEMETRY_ENDPOINT, and
    // make_usage_tracker is installed as the factory that get_usage_tracker uses.
    setenv("VANTLE_TELEMETRY_ENDPOINT", server_.Base().c_str(), 1);
    set_usage_tracker_factory(make_usage_tracker);
    auto tracker = get_usage_tracker();
    ASSERT_NE(tracker, nullptr);
    tracker->AddRecord("model_f2", "S", "A", 3);
    EXPECT_TRUE(WaitPosted(1));  // the worker's next pass
    EXPECT_EQ(teardown_globals(), Results::Completion);
    // Stopped: what is queued now stays queued.
    tracker->AddRecord("model_f2", "S", "late", 4);
    // The pause leaves time for a second post; still seeing one body shows the worker has stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(Bodies().size(), 1u);
    EXPECT_EQ(tracker->Flush(), 0);
    // After the teardown get_usage_tracker builds a new instance, unlike the one still held here.
    EXPECT_NE(get_usage_tracker(), tracker);  // a fresh one after the teardown
    // Factory, globals and endpoint are cleared so later tests start without a process tracker.
    set_usage_tracker_factory({});
    EXPECT_EQ(teardown_globals(), Results::Completion);
    setenv("VANTLE_TELEMETRY_ENDPOINT", "", 1);
}

// A stop cuts off the record in flight and sends no other: the teardown
// never waits on a slow endpoint, and the records not sent stay queued.
TEST_F(UsageTrackerTest, AStopCutsOffASlowEndpointAndSendsNothingMore) {
    // The server holds the first request and the 60 s transfer time-out would not end it, so only
    // Stop can cut it off.
    hold_ = true;
    UsageTracker::Options options = Local(true);
    options.transfer_timeout = std::chrono::milliseconds(60000);
    UsageTracker tracker(options);
    for (const char* app : {"A", "B", "C"}) tracker.AddRecord("model_f2", "S", app, 1);
    // Waits up to about ten seconds for the worker's first request to reach the server.
    for (int i = 0; i < 1000 && server_.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server_.Requests().size(), 1u);
    tracker.Stop();
    EXPECT_TRUE(Bodies().empty()) << "the stop waited for the server's answer";
    // Release lets the held handler return; the request count must still be one.
    server_.Release();
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(tracker.Flush(), 0) << "the records not sent were lost";
    EXPECT_EQ(server_.Requests().size(), 1u);
}

// A server whose certificate (self-signed, for 127.0.0.1) nobody trusts.
std::unique_ptr<httplib::Server> untrusted_server() {
    // Makes a self-signed P-256 certificate valid for one hour: the subject name is also set as
    // issuer and the key signs its own certificate.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    auto server = std::make_unique<httplib::SSLServer>(cert, key);  // takes references of its own
    // Freeing here releases only this function's references, since the server keeps its own.
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
}

TEST_F(UsageTrackerTest, AnUntrustedCertificateGetsNoRecord) {
    // The client refuses the self-signed certificate, so Send returns 2, the handler never runs,
    // and the server logs no request.
    test::LoopbackHttpServer secure(untrusted_server(), "https");
    std::atomic<int> posts{0};
    secure.Routes().Post("/api/log", [&](const httplib::Request&, httplib::Response&) { ++posts; });
    ASSERT_TRUE(secure.Routes().is_valid());
    ASSERT_TRUE(secure.Start());
    UsageTracker::Options options = Local();
    options.endpoint = secure.Base();
    UsageTracker tracker(options);
    EXPECT_EQ(tracker.Send(record("A")), 2);
    EXPECT_EQ(posts.load(), 0);
    EXPECT_TRUE(secure.Requests().empty());
}

}  // namespace
