#pragma once
// The REST server's connections. Every connection whose request has not yet
// arrived whole (just accepted, trickling, or kept alive between requests)
// waits in one poll set, where its bytes are gathered; only a whole request
// goes to a reader thread, which answers it from the gathered bytes and so
// never waits on a client for them. A request must have arrived within its
// deadline, and the number of connections is bounded: past it the one that
// has waited longest for its request is dropped.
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
        // A kept-alive connection may be silent this long before its next
        // request begins.
        std::chrono::milliseconds silence{5000};
        std::size_t readers = 32;
        std::size_t requests_per_connection = 5;
        // A connection's first request must have arrived whole this long
        // after the connection was accepted, a later one this long after its
        // first byte; it may take at most so many bytes.
        std::chrono::milliseconds arrival{3000};
        std::size_t request_bytes = std::size_t{8} << 20;
        // Bodies above this are refused once their head is read.
        std::size_t body_bytes = std::size_t{1} << 20;
        // At the bound on connections, one younger than this is dropped only
        // when the bound is overrun twice: it had no time to send yet.
        std::chrono::milliseconds grace{200};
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
    // Ends every connection, also those being answered; requests already
    // read are still answered (their replies are lost). Safe from any thread.
    void BeginClose();
    // BeginClose, then waits for every thread.
    void Close();

    // Lets one more reader run while the calling reader waits on something
    // that is not a client (a remote file): the requests of others must not
    // wait for it. Every Lend is followed by one Return on the same thread.
    void Lend();
    void Return();

private:
    struct Connection;
    using Held = std::unique_ptr<Connection>;
    enum class Next { Park, Drain, End };

    void poll_loop();
    void reader_loop();
    // On a reader thread: answers requests while whole ones are there.
    Next serve(Connection& connection);
    // Gathers the connection's bytes a little longer, unless others wait for
    // a reader; true once its request is whole.
    bool linger(Connection& connection);
    // Takes what the socket holds; false when the client is gone.
    bool gather(Connection& connection);
    bool whole(Connection& connection);
    void park(Held connection);
    void end(Held connection);
    void wake_poller();
    // Under the mutex.
    void start_readers();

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
    std::size_t lent_ = 0;  // readers waiting on other things than clients
    std::vector<std::thread> readers_;
    std::thread poller_;
};

}  // namespace vantle
