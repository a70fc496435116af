// vantle-events <orchestration GUID> [port] [count]: subscribes to the
// events of an orchestration on the host's event WebSocket and prints each
// one on its own line until the host closes the connection, its reader
// stops reading (a pipe into `head` or `jq first(...)`), or after `count`
// events.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace beast = boost::beast;
namespace net = boost::asio;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <orchestration GUID> [port, 9724] [count]\n", argv[0]);
        return 2;
    }
    const std::string guid = argv[1];
    const std::string port = argc > 2 ? argv[2] : "9724";
    const long count = argc > 3 ? std::strtol(argv[3], nullptr, 10) : -1;
    const std::string address = "ws://127.0.0.1:" + port + "/event_source";
    // A reader that has what it wanted ends the watch, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        net::io_context io;
        net::ip::tcp::resolver resolver(io);
        beast::websocket::stream<net::ip::tcp::socket> ws(io);
        boost::system::error_code failed;
        net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port), failed);
        if (failed) {
            std::fprintf(stderr, "vantle-events: cannot connect to %s: %s\n", address.c_str(),
                         failed.message().c_str());
            return 1;
        }
        ws.handshake("127.0.0.1:" + port, "/event_source");
        // The GUID is the host's own text: braces, hex digits and hyphens.
        ws.write(net::buffer("{\"subscribe_orchestration_events\": \"" + guid + "\"}"));
        for (long seen = 0; count < 0 || seen < count; ++seen) {
            beast::flat_buffer message;
            ws.read(message);
            std::printf("%s\n", beast::buffers_to_string(message.data()).c_str());
            if (std::fflush(stdout) != 0) {
                if (errno == EPIPE) return 0;
                std::perror("vantle-events: stdout");
                return 1;
            }
        }
        ws.close(beast::websocket::close_code::normal);
    } catch (const beast::system_error& e) {
        if (e.code() == beast::websocket::error::closed) return 0;
        std::fprintf(stderr, "vantle-events: %s: %s\n", address.c_str(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantle-events: %s\n", e.what());
        return 1;
    }
    return 0;
}
