// vantle-events <orchestration GUID> [port] [count]: subscribes to the
// events of an orchestration on the host's event WebSocket and prints each
// one on its own line until the host closes the connection, or after
// `count` events.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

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
    try {
        net::io_context io;
        net::ip::tcp::resolver resolver(io);
        beast::websocket::stream<net::ip::tcp::socket> ws(io);
        net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
        ws.handshake("127.0.0.1:" + port, "/event_source");
        // The GUID is the host's own text: braces, hex digits and hyphens.
        ws.write(net::buffer("{\"subscribe_orchestration_events\": \"" + guid + "\"}"));
        for (long seen = 0; count < 0 || seen < count; ++seen) {
            beast::flat_buffer message;
            ws.read(message);
            std::printf("%s\n", beast::buffers_to_string(message.data()).c_str());
            std::fflush(stdout);
        }
        ws.close(beast::websocket::close_code::normal);
    } catch (const beast::system_error& e) {
        if (e.code() == beast::websocket::error::closed) return 0;
        std::fprintf(stderr, "vantle-events: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantle-events: %s\n", e.what());
        return 1;
    }
    return 0;
}
