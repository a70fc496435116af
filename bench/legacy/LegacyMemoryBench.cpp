// What legacy requests cost the host in memory: the resident size while one
// large byte string, many small ones, and several clients' large requests at
// once are received and decoded, and what stays afterwards. The requests are
// "info" commands with a "bin": decoded in full, then answered without an
// image or a window.
// Targets: a decoded request costs about its size on top of the received
// message; concurrent clients do not add up beyond the messages nng holds
// plus the intake budget; the resident size returns to near its start.
//
// Run by hand: build/bench/legacy/legacy_memory_bench [MiB per client] [clients]
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_engine/epc/CborItem.h"
#include "service_engine/epc/LegacyIntake.h"
#include "service_engine/epc/NNGServer.h"

namespace {

using namespace vantle;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Resident and peak resident size of this process, in MiB; the peak is
// reset by reset_peak.
double status_mib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}
double rss() { return status_mib("VmRSS:"); }
double peak() { return status_mib("VmHWM:"); }
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<std::uint8_t> info_with_bin(nlohmann::json bin) {
    nlohmann::json request = {{"cmd", {{"info", nlohmann::json::object()}}}};
    request["bin"] = std::move(bin);
    return nlohmann::json::to_cbor(request);
}

void decode_alone(const char* name, const std::vector<std::uint8_t>& bytes) {
    reset_peak();
    const double before = rss();
    {
        const auto item = decode_cbor_item(bytes.data(), bytes.size());
        if (!item) std::printf("%s: not decoded\n", name);
    }
    std::printf("%-34s %7.1f MiB message, decoding peak +%7.1f MiB\n", name,
                static_cast<double>(bytes.size()) / kMiB, peak() - before);
}

// Each client sends one request at the same time; the number answered.
int send_at_once(const std::string& url, int clients, std::size_t mib) {
    const std::vector<std::uint8_t> bytes =
        info_with_bin(nlohmann::json::binary(std::vector<std::uint8_t>(mib * kMiB, 3)));
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int c = 0; c < clients; ++c)
        senders.emplace_back([&] {
            nng_socket socket = NNG_SOCKET_INITIALIZER;
            nng_req0_open(&socket);
            nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, 120000);
            nng_socket_set_ms(socket, NNG_OPT_SENDTIMEO, 120000);
            nng_msg* reply = nullptr;
            if (nng_dial(socket, url.c_str(), nullptr, 0) == 0 &&
                nng_send(socket, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0) == 0 &&
                nng_recvmsg(socket, &reply, 0) == 0) {
                answered.fetch_add(1);
                nng_msg_free(reply);
            }
            nng_close(socket);
        });
    for (auto& s : senders) s.join();
    return answered.load();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 300;
    const int clients = argc > 2 ? std::stoi(argv[2]) : 4;

    std::string home = (std::filesystem::temp_directory_path() / "vantle_legacy_bench_XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);

    decode_alone("one 200 MiB byte string", info_with_bin(nlohmann::json::binary(std::vector<std::uint8_t>(200 * kMiB, 1))));
    {
        nlohmann::json strings = nlohmann::json::array();
        for (int i = 0; i < 60000; ++i) strings.push_back(nlohmann::json::binary(std::vector<std::uint8_t>(8192, 2)));
        decode_alone("60,000 byte strings of 8 KiB", info_with_bin(std::move(strings)));
    }

    const std::string url = "ipc://" + home + "/bench.ipc";
    const std::filesystem::path go = home + "/go";
    // The clients are another process, forked before any thread runs, so
    // only the host's memory is measured.
    const pid_t sender = fork();
    if (sender == 0) {
        while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _exit(send_at_once(url, clients, mib));
    }
    int status = 0;
    {
        NNGServer server(url);
        server.Start();
        while (!server.Listening() && !server.Failed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::atomic<bool> stop{false};
        std::thread pump([&] {
            while (!stop.load()) {
                server.Update();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const double start = rss();
        reset_peak();
        std::ofstream(go).put('1');
        int exit_status = 0;
        waitpid(sender, &exit_status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int answered = WIFEXITED(exit_status) ? WEXITSTATUS(exit_status) : -1;
        std::printf("%d clients x %zu MiB at once: %d answered; resident %.1f MiB at start, peak %.1f MiB, "
                    "%.1f MiB after; intake peak %.1f MiB of a %.1f MiB budget\n",
                    clients, mib, answered, start, peak(), rss(),
                    static_cast<double>(legacy_intake().Peak()) / kMiB,
                    static_cast<double>(legacy_intake().Budget()) / kMiB);
        if (answered != clients) status = 1;
        stop.store(true);
        pump.join();
        server.Stop();
    }
    std::filesystem::remove_all(home);
    return status;
}
