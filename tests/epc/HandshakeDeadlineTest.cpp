// The /proc/net/tcp lines the handshake deadline reads, against the peer
// addresses nng gives for its pipes: both must name a connection alike.
#include "service_engine/epc/HandshakeDeadline.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

using namespace vantle;

namespace {

// Builds an IPv4 nng address from host-order numbers; htonl and htons store them in network byte
// order as nng holds them, so cases can be written as 0x7f000001 and 8080.
nng_sockaddr inet(std::uint32_t address, std::uint16_t port) {
    nng_sockaddr result{};
    result.s_in.sa_family = NNG_AF_INET;
    result.s_in.sa_addr = htonl(address);
    result.s_in.sa_port = htons(port);
    return result;
}

// IPv6 counterpart from text; a text inet_pton cannot read fails the test and leaves the address
// all zero rather than stopping the test.
nng_sockaddr inet6(const char* text, std::uint16_t port) {
    nng_sockaddr result{};
    result.s_in6.sa_family = NNG_AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, text, result.s_in6.sa_addr), 1) << text;
    result.s_in6.sa_port = htons(port);
    return result;
}

}  // namespace

// The kernel prints each address word in host order: these are the lines of
// a little-endian machine.
TEST(ProcTcpLine, NamesTheConnectionAsNngDoes) {
    // The hex words in the lines below are the little-endian print, so on any other byte order
    // they would not name these addresses.
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "little-endian lines";
    // state is the st column read as hex (01 gives 1, 0A gives 10); inode is the decimal column
    // after the timeout.
    const struct {
        const char* line;
        nng_sockaddr local;
        nng_sockaddr remote;
        int state;
        std::uint64_t inode;
    } cases[] = {
        {"   3: 0100007F:1F90 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000  1000        0 123456 1 "
         "0000000000000000 20 4 30 10 -1",
         inet(0x7f000001, 8080), inet(0x7f000001, 53924), 1, 123456},
        {"   0: 0F02000A:2BD6 0100A8C0:0050 08 00000000:00000000 00:00000000 00000000     0        0 98 1 0",
         inet(0x0a00020f, 11222), inet(0xc0a80001, 80), 8, 98},
        {"  1: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:D2A4 01 "
         "00000000:00000000 00:00000000 00000000  1000        0 7777 1 0000000000000000 20 4 30 10 -1",
         inet6("::1", 8080), inet6("::1", 53924), 1, 7777},
        // A dual-stack listener's IPv4 peer, as nng may give it either way.
        {"  2: 0000000000000000FFFF00000100007F:2BD6 0000000000000000FFFF00000100007F:C350 01 "
         "00000000:00000000 00:00000000 00000000  1000        0 4242 1 0",
         inet(0x7f000001, 11222), inet6("::ffff:127.0.0.1", 50000), 1, 4242},
        {"   9: 00000000:2BD6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 55 1 0",
         inet(0, 11222), inet(0, 0), 10, 55},
    };
    // Both sides go through tcp_endpoint, so only the forms meeting is checked. First case:
    // 0100007F is the byte-reversed 0x7f000001 and 1F90 is port 8080. The fourth case checks that
    // an IPv4-mapped line equals both a plain IPv4 address and its ::ffff: IPv6 form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = parse_proc_tcp_line(c.line);
        // ASSERT, not EXPECT, so an empty result is never dereferenced below.
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->local, tcp_endpoint(c.local));
        EXPECT_EQ(entry->remote, tcp_endpoint(c.remote));
        EXPECT_EQ(entry->state, c.state);
        EXPECT_EQ(entry->inode, c.inode);
    }
}

// Rejected lines: the heading, empty, cut short, an address without port, a seven-digit address
// word, a five-digit port, and an inode that is not a number.
TEST(ProcTcpLine, HeadingAndDamagedLinesAreNoConnection) {
    for (const char* line : {
             "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
             "",
             "   3: 0100007F:1F90 0100007F:D2A4 01 00000000:00000000",  // cut short
             "   3: 0100007F 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000  1000        0 1 1 0",
             "   3: 0100007F:1F90 0100007:D2A4 01 00000000:00000000 00:00000000 00000000  1000        0 1 1 0",
             "   3: 0100007F:1F90 0100007F:1D2A4 01 00000000:00000000 00:00000000 00000000  1000        0 1 1 0",
             "   3: 0100007F:1F90 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000  1000        0 1x 1 0",
         }) {
        EXPECT_FALSE(parse_proc_tcp_line(line)) << line;
    }
    // An IPC address has no TCP endpoint at all.
    nng_sockaddr ipc{};
    ipc.s_ipc.sa_family = NNG_AF_IPC;
    EXPECT_FALSE(tcp_endpoint(ipc));
}
