// Network addresses as they are written on command lines and in scenarios: "tcp:HOST:PORT",
// "udp:HOST:PORT", an IPv6 host in brackets ("tcp:[::1]:5760"). One parser for the ground station
// and the simulator, so that both accept and refuse the same texts with the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ground {

struct Endpoint {
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
};

struct EndpointRules {
    // Port 0 asks the system for any free port: right for a listener, wrong for a peer to reach.
    bool portZeroAllowed = false;
    // "udp:PORT" alone listens on every local address.
    bool hostOptional = false;
    std::string defaultHost = "0.0.0.0";
};

struct EndpointResult {
    std::optional<Endpoint> endpoint;
    std::string error;  // what was expected, when endpoint is empty
};

// `scheme` without its colon ("tcp", "udp").
EndpointResult parseEndpoint(std::string_view text, std::string_view scheme,
                             const EndpointRules& rules = {});

}  // namespace ground
