// The REST server's cost per request: "/generate_shader_parameters" with a
// six-key body through the real server and a recording verb, beside a bare
// library server with a one-worker task queue and the same keep-alive
// settings answering the same reply body. Both are driven by the same
// client, first sequentially on keep-alive connections, then by four
// concurrent clients; every phase is bounded in requests and in time. Both
// servers and the client turn Nagle off: a reply is written as head and
// body, and the body would wait for a delayed ACK.
// Each phase runs in rounds, the two servers one after the other in
// alternating order, so that load from elsewhere on the machine falls on
// both alike; the figures are the medians over the rounds.
// Target: the real server keeps at least 0.8 of the bare one's rate.
//
// Run by hand: build/bench/epc/epc_bench [requests per phase] [seconds per phase] [rounds]
#include <httplib.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/epc/HTTPLibServer.h"
#include "service_engine/epc/RestRequest.h"

namespace {

using namespace vantle;
using Clock = std::chrono::steady_clock;

// The bare server's task queue: one worker serving the connections in turn,
// as the library's hook expects it.
class OneWorker : public httplib::TaskQueue {
public:
    OneWorker() : worker_([this] { run(); }) {}
    ~OneWorker() override { shutdown(); }
    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !jobs_.empty() || done_; });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::deque<std::function<void()>> jobs_;
    bool done_ = false;
    std::condition_variable changed_;
    std::mutex mutex_;
    std::thread worker_;
};

const char* const kPath = "/generate_shader_parameters";
const char* const kBody =
    R"({"orchestration": "5f0c4e3a-1b2c-4d5e-8f90-a1b2c3d4e5f6", "head_index": 0, "render_pos_x": 0,)"
    R"( "render_pos_y": 0, "render_width": 1536, "render_height": 2048})";
constexpr int kClients = 4;

struct Phase {
    std::size_t requests = 0;
    std::size_t failures = 0;
    double seconds = 0;
    std::vector<double> latencies_us;

    double Rate() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
    double Percentile(double p) const {
        if (latencies_us.empty()) return 0;
        std::vector<double> sorted = latencies_us;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
    }
};

// `clients` keep-alive clients, each sending up to its share of `requests`
// until `limit` has passed.
Phase drive(int port, int clients, std::size_t requests, std::chrono::duration<double> limit) {
    Phase phase;
    std::mutex mutex;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(limit);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, share = requests / static_cast<std::size_t>(clients)] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            std::vector<double> latencies;
            latencies.reserve(share);
            std::size_t failures = 0;
            for (std::size_t i = 0; i < share && Clock::now() < deadline; ++i) {
                const auto sent = Clock::now();
                auto result = client.Put(kPath, kBody, "application/json");
                const auto answered = Clock::now();
                if (!result || result->status != 200) ++failures;
                latencies.push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
            }
            std::lock_guard lock(mutex);
            phase.requests += latencies.size();
            phase.failures += failures;
            phase.latencies_us.insert(phase.latencies_us.end(), latencies.begin(), latencies.end());
        });
    }
    for (auto& t : threads) t.join();
    phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return phase;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The rounds of one server: medians of the rate and of the latencies.
struct Rounds {
    std::vector<Phase> phases;
    std::vector<double> Rates() const {
        std::vector<double> rates;
        for (const auto& p : phases) rates.push_back(p.Rate());
        return rates;
    }
    double Rate() const { return median(Rates()); }
    double Percentile(double p) const {
        std::vector<double> values;
        for (const auto& phase : phases) values.push_back(phase.Percentile(p));
        return median(values);
    }
    std::size_t Failures() const {
        std::size_t n = 0;
        for (const auto& p : phases) n += p.failures;
        return n;
    }
};

int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool wait_answering(int port) {
    httplib::Client client("127.0.0.1", port);
    for (int i = 0; i < 500; ++i) {
        if (client.Put(kPath, kBody, "application/json")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

VariantMap shader_answer() {
    VariantMap payload;
    payload[L"head_index"] = Variant(0, L"head_index");
    payload[L"processed_pitch"] = Variant(246.86f, L"processed_pitch");
    payload[L"processed_slope"] = Variant(-0.1852f, L"processed_slope");
    VariantMap results;
    results[L"orchestration"] = Variant(std::wstring(L"5f0c4e3a-1b2c-4d5e-8f90-a1b2c3d4e5f6"), L"orchestration");
    results[L"payload"] = Variant(payload, L"payload");
    results[L"status"] = Variant(std::wstring(L"Completion"), L"status");
    return results;
}

void print(const char* name, const Rounds& rounds) {
    std::printf("  %-12s median %10.0f req/s  p50 %8.1f us  p99 %8.1f us  failures %zu  rounds:", name, rounds.Rate(),
                rounds.Percentile(0.50), rounds.Percentile(0.99), rounds.Failures());
    for (double rate : rounds.Rates()) std::printf(" %.0f", rate);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t requests = argc > 1 ? std::stoul(argv[1]) : 20000;
    const std::chrono::duration<double> limit(argc > 2 ? std::stod(argv[2]) : 5.0);
    const int rounds = std::max(1, argc > 3 ? std::stoi(argv[3]) : 7);

    // Settings and the log go to a private folder, never the user's.
    std::string home = (std::filesystem::temp_directory_path() / "vantle_epc_bench_XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);

    const VariantMap answer = shader_answer();
    std::atomic<std::size_t> verb_calls{0};
    get_verb_atlas()->Register(L"generate_shader_parameters", [&](const VariantMap& params, VariantMap& results) {
        verb_calls += params.size() == 6 ? 1 : 0;
        for (const auto& [key, value] : answer) results[key] = value;
        return Results::Completion;
    });
    httplib::Response reply;
    write_json_response(nullptr, answer, reply);

    const int rest_port = free_loopback_port();
    get_settings()->ParseSettings(L"{\"autostart_playlists\": [], \"rest_port\": " + std::to_wstring(rest_port) + L"}");
    HTTPLibServer rest("http://127.0.0.1:" + std::to_string(rest_port));
    rest.Start();

    httplib::Server bare;
    bare.new_task_queue = [] { return new OneWorker; };
    bare.set_tcp_nodelay(true);
    bare.Put(kPath, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(reply.body, "application/json");
    });
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_thread([&] { bare.listen_after_bind(); });

    int status = 0;
    if (!wait_answering(rest_port) || !wait_answering(bare_port)) {
        std::fprintf(stderr, "a server did not answer\n");
        status = 1;
    } else {
        std::printf("PUT %s, %zu requests or %.1f s per phase, reply %zu bytes\n", kPath, requests, limit.count(),
                    reply.body.size());
        drive(rest_port, 1, 500, limit);  // warm-up
        drive(bare_port, 1, 500, limit);
        for (int clients : {1, kClients}) {
            Rounds real, plain;
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) {
                const bool real_first = round % 2 == 0;
                const auto run = [&](int port) { return drive(port, clients, requests / rounds, limit / rounds); };
                Phase first = run(real_first ? rest_port : bare_port);
                Phase second = run(real_first ? bare_port : rest_port);
                if (!real_first) std::swap(first, second);
                ratios.push_back(second.Rate() > 0 ? first.Rate() / second.Rate() : 0.0);
                real.phases.push_back(std::move(first));
                plain.phases.push_back(std::move(second));
            }
            std::printf("%d client%s, keep-alive, %d rounds:\n", clients, clients == 1 ? "" : "s", rounds);
            print("REST server", real);
            print("bare server", plain);
            std::printf("  ratio of the medians %.3f, median of the round ratios %.3f (target >= 0.8)\n",
                        plain.Rate() > 0 ? real.Rate() / plain.Rate() : 0.0, median(ratios));
        }
        std::printf("verb calls with six parameters: %zu\n", verb_calls.load());
    }

    rest.Stop();
    bare.stop();
    bare_thread.join();
    release_logger();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
