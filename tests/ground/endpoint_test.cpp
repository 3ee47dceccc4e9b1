// Run alone: ctest --preset host -R 'Endpoint'
// SCHEME:HOST:PORT as the ground station and the simulator both read it: what is accepted, what
// each rule changes, and that a refusal says what was expected.
#include "ground/endpoint.h"

#include <gtest/gtest.h>

namespace ground {
namespace {

// A table of endpoint strings is run through parseEndpoint, each row with the scheme it must start
// with and the rules in force, and the outcome is compared with the row's host and port. Some
// texts appear under two rule sets, so the rows show what a flag changes as well as what the
// syntax allows. The second test pins the wording of the port range in the refusal. An accepted
// text fills the result's endpoint; a refused one leaves it empty and fills the error.
TEST(Endpoint, AcceptsTheWrittenFormsAndRefusesEverythingElse) {
    const EndpointRules peer{};                                                // connect to it
    const EndpointRules listener{.portZeroAllowed = true};                     // any free port
    // With the host left out, the result is 0.0.0.0. The colon must go too: "udp:5005" passes,
    // "udp::5005" is refused.
    const EndpointRules local{.portZeroAllowed = true, .hostOptional = true};  // udp:PORT
    struct Case {
        const char* text;
        const char* scheme;
        EndpointRules rules;
        const char* host;  // nullptr: refused
        int port;
    };
    // Brackets keep a host's own colons apart from the one before the port, and are stripped:
    // "[::1]" gives "::1".
    const Case cases[] = {
        {"tcp:127.0.0.1:5760", "tcp", peer, "127.0.0.1", 5760},
        {"tcp:localhost:65535", "tcp", peer, "localhost", 65535},
        {"tcp:[::1]:5760", "tcp", peer, "::1", 5760},
        {"tcp:[h]:5760", "tcp", peer, "h", 5760},
        {"tcp:localhost:1", "tcp", peer, "localhost", 1},
        {"tcp:localhost:0", "tcp", peer, nullptr, 0},
        {"tcp:localhost:0", "tcp", listener, "localhost", 0},
        {"tcp:localhost:65536", "tcp", listener, nullptr, 0},
        {"tcp:localhost:99999", "tcp", listener, nullptr, 0},
        {"tcp:localhost:+80", "tcp", peer, nullptr, 0},
        {"tcp:localhost: 80", "tcp", peer, nullptr, 0},
        {"tcp:localhost:80x", "tcp", peer, nullptr, 0},
        {"tcp:localhost:0x50", "tcp", peer, nullptr, 0},
        {"tcp:localhost:", "tcp", peer, nullptr, 0},
        {"tcp:localhost", "tcp", peer, nullptr, 0},
        {"tcp::5760", "tcp", peer, nullptr, 0},
        {"tcp:[::1:5760", "tcp", peer, nullptr, 0},
        {"tcp:[]:5760", "tcp", peer, nullptr, 0},
        {"tcp:my host:5760", "tcp", peer, nullptr, 0},
        {"tcp:", "tcp", peer, nullptr, 0},
        {"tcp", "tcp", peer, nullptr, 0},
        {"tcpx:h:1", "tcp", peer, nullptr, 0},
        {"udp:127.0.0.1:5760", "tcp", peer, nullptr, 0},
        {"127.0.0.1:5760", "tcp", peer, nullptr, 0},
        {"udp:5005", "udp", local, "0.0.0.0", 5005},
        {"udp:0", "udp", local, "0.0.0.0", 0},
        {"udp:[::1]:5005", "udp", local, "::1", 5005},
        {"udp:5005", "udp", listener, nullptr, 0},
        {"udp::5005", "udp", local, nullptr, 0},
        {"udp:", "udp", local, nullptr, 0},
    };
    for (const Case& c : cases) {
        const EndpointResult r = parseEndpoint(c.text, c.scheme, c.rules);
        // In a refused row the port is only a filler and is not compared.
        if (!c.host) {
            // The streamed message is evaluated only on failure, when an endpoint exists to
            // dereference.
            EXPECT_FALSE(r.endpoint)
                << c.text << " gave " << r.endpoint->host << " " << r.endpoint->port;
            // The refusal quotes the text and names the form or the range that was expected.
            EXPECT_NE(r.error.find(std::string("\"") + c.text + "\""), std::string::npos)
                << r.error;
            EXPECT_TRUE(r.error.find(std::string(c.scheme) + ":") != std::string::npos ||
                        r.error.find("65535") != std::string::npos)
                << r.error;
            continue;
        }
        // ASSERT, not EXPECT: the next lines dereference the endpoint, so a wrong refusal ends the
        // test here.
        ASSERT_TRUE(r.endpoint) << c.text << ": " << r.error;
        EXPECT_EQ(r.endpoint->host, c.host) << c.text;
        EXPECT_EQ(r.endpoint->port, c.port) << c.text;
    }
}

TEST(Endpoint, ARefusedPortNamesTheRangeOfItsRule) {
    EXPECT_NE(parseEndpoint("tcp:h:0", "tcp").error.find("from 1 to 65535"), std::string::npos);
    // Zero is accepted under this rule, so a port above the range is needed to get a refusal.
    EXPECT_NE(parseEndpoint("tcp:h:70000", "tcp", {.portZeroAllowed = true})
                  .error.find("from 0 to 65535"),
              std::string::npos);
}

}  // namespace
}  // namespace ground
