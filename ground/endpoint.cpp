// The one parser of SCHEME:HOST:PORT.
#include "ground/endpoint.h"

namespace ground {

// Splits an endpoint text into host and port under the caller's rules, checking scheme, host and
// port in that order. The first check that fails returns a result whose error quotes the whole
// text and says what was expected; only a text that passes them all gets an endpoint. Host names
// are not looked up here.
EndpointResult parseEndpoint(std::string_view text, std::string_view scheme,
                             const EndpointRules& rules) {
    const std::string form = std::string(scheme) + ":HOST:PORT" +
                             (rules.hostOptional ? " or " + std::string(scheme) + ":PORT" : "");
    const std::string lowest = rules.portZeroAllowed ? "0" : "1";
    EndpointResult r;
    const auto fail = [&](const std::string& why) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on the chain of operator+.
        r.error.assign(1, '"');
        r.error.append(text);
        r.error.append("\": ");
        r.error.append(why);
        return r;
    };
    // The size test comes first so that the index after the scheme exists: "tcp" alone fails here.
    if (text.size() <= scheme.size() || !text.starts_with(scheme) || text[scheme.size()] != ':')
        return fail("expected " + form);
    const std::string_view rest = text.substr(scheme.size() + 1);
    // The last colon separates the port, so the colons inside an IPv6 host stay with it:
    // "tcp:[::1]:5000" gives "[::1]" and "5000".
    const std::size_t colon = rest.rfind(':');
    std::string_view host, port;
    if (colon == std::string_view::npos) {
        if (!rules.hostOptional) return fail("expected " + form);
        port = rest;
    } else {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty()) return fail("no host before the port; expected " + form);
    }
    // Brackets must come as a pair with something between them; "[]" has size 2 and is refused.
    if (host.starts_with('[') != host.ends_with(']') || (host.starts_with('[') && host.size() < 3))
        return fail("an IPv6 host is written in brackets, as in " + std::string(scheme) +
                    ":[::1]:PORT");
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    if (host.find_first_of(" \t[]") != std::string_view::npos)
        return fail("a host has no spaces or brackets inside");
    // Digits only: no sign, no spaces, no hexadecimal, nothing after the number.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string_view::npos;
    // At most five digits reach stoul, so it can't throw; 99999 still gets here and fails the
    // range test below.
    const unsigned long value = digits ? std::stoul(std::string(port)) : 0;
    if (!digits || value > 65535 || (value == 0 && !rules.portZeroAllowed))
        return fail("the port must be a number from " + lowest + " to 65535");
    r.endpoint = Endpoint{host.empty() ? rules.defaultHost : std::string(host),
                          static_cast<std::uint16_t>(value)};
    return r;
}

}  // namespace ground
