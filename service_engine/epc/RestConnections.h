#pragma once
// The REST server's connections. Silent ones (just accepted, or kept alive
// between requests) wait together in one poll set, holding a reader thread
// only for a few milliseconds, and only one that had nothing else to do;
// one with bytes to read goes to a reader thread, which reads its request
// within the arrival limit and answers it. How long a connection may stay
// silent is bounded, and so is their number: past it the one silent longest
// is dropped.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantle {

class RestConnections {
public:
    enum class After {
        KeepAlive,      // the next request may follow on the connection
        Close,          // the connection ends
        DrainAndClose,  // an error reply: read what the client still sends, then end
    };
    // Reads and answers one request; `last` when its reply must close the
    // connection.
    using ServeRequest = std::function<After(httplib::Stream& stream, bool last)>;

    struct Limits {
        std::size_t connections = 128;
        std::chrono::milliseconds silence{5000};
        std::size_t readers = 32;
        std::size_t requests_per_connection = 5;
        // Head and body must have arrived this long after the first byte,
        // and may take at most so many bytes.
        std::chrono::milliseconds arrival{3000};
        std::size_t request_bytes = std::size_t{8} << 20;
        std::chrono::milliseconds write_timeout{5000};
        // After an error reply the client may still be sending what was
        // refused: closing with it unread would reset the connection and
        // could lose the reply.
        std::chrono::milliseconds drain_time{1000};
        std::size_t drain_bytes = std::size_t{64} << 20;
    };

    RestConnections(ServeRequest serve, Limits limits);
    ~RestConnections();
    RestConnections(const RestConnections&) = delete;
    RestConnections& operator=(const RestConnections&) = delete;

    // Starts the poll thread; std::system_error when it cannot.
    void Open();
    // Takes the accepted socket; it is closed at once when closing began.
    void Adopt(int sock);
    // Ends every connection, also those being read; requests already read
    // are still answered (their replies are lost). Safe from any thread.
    void BeginClose();
    // BeginClose, then waits for every thread.
    void Close();

private:
    struct Connection;
    using Held = std::unique_ptr<Connection>;

    void poll_loop();
    void reader_loop();
    // On a reader thread: serves requests while they come; true when the
    // connection fell silent and is kept.
    bool serve(Connection& connection);
    // Waits a little for the connection's next bytes, unless others wait
    // for a reader; true when they came.
    bool linger(int sock);
    void park(Held connection);
    void end(Held connection);
    void wake_poller();

    ServeRequest serve_;
    Limits limits_;
    const int wake_fd_;

    std::mutex mutex_;
    std::condition_variable ready_changed_;
    bool closing_ = false;
    std::size_t count_ = 0;  // every connection held, wherever it is
    std::vector<Held> incoming_;
    std::deque<Held> ready_;
    std::set<int> reading_;  // sockets on reader threads
    std::size_t idle_readers_ = 0;
    std::vector<std::thread> readers_;
    std::thread poller_;
};

}  // namespace vantle
