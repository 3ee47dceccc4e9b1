// quad-gs's inputs on any text: a script, a line typed at the prompt or given on the command line,
// a motion-capture datagram, and a link or motion-capture address. The first byte picks which.
//
// What must hold, whatever the text:
// - a script accounts for every line that is not blank or a comment: each is an entry or an
//   error naming it; entries keep their order, their times never go back and stay in range;
// - a command that is accepted is one the aircraft can take: a finite single-precision number, a
//   32-bit whole number or a text without a zero byte that fits the aircraft's receive buffer, and
//   its shown text reads back to the same packet;
// - a line is exactly one of blank, a prompt command, an aircraft command or a refusal;
// - a measurement that is accepted is finite, and its datagram reads back to the same one;
// - an address that is accepted has a host and a port in range, and reads back the same.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ground/codec.h"
#include "ground/endpoint.h"
#include "ground/gs_input.h"
#include "ground/mocap_udp.h"

namespace {

using namespace ground;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "gs_input: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The longest packet the aircraft receives whole in flight.
constexpr std::size_t kLongestReceivable = kAircraftReceiveLimit;

void checkCommand(const AircraftCommand& c) {
    const Bytes& p = c.payload;
    switch (c.info.dataType) {
        case DataType::Float: {
            const auto v = readFloat(p, 0);
            if (p.size() != 4 || !v || !std::isfinite(*v)) fail("a number command without a finite float", c.text);
            break;
        }
        case DataType::Int:
            if (p.size() != 4) fail("a whole-number command without 4 bytes", c.text);
            break;
        case DataType::String:
            if (p.empty() || p.back() != 0) fail("a text command without its zero byte", c.text);
            for (std::size_t i = 0; i + 1 < p.size(); ++i)
                if (p[i] == 0) fail("a text command with a zero byte inside", c.text);
            if (p.size() > kMaxCommandText + 1) fail("a text longer than the aircraft keeps", c.text);
            break;
    }
    if (c.info.kind == kind::kUpdate || c.info.kind == kind::kBeginUpdate)
        fail("a command the station alone may send", c.text);
    const Bytes image = encode(Packet{c.info.kind, 0, p});
    if (image.size() > kLongestReceivable) fail("a packet the aircraft cannot receive whole", c.text);

    // What the operator is shown reads back to the same packet.
    const ParsedInput again = parseCommand(c.text);
    if (!again.command || again.command->payload != p || !(again.command->info.kind == c.info.kind))
        fail("a command whose shown text reads back differently", c.text);
}

void checkLine(std::string_view line, bool prompt) {
    const ParsedInput in = prompt ? parseInput(line) : parseCommand(line);
    const int outcomes = int(in.empty) + int(in.command.has_value()) + int(in.prompt.has_value()) + int(!in.ok());
    if (outcomes != 1) fail("a line that is not exactly one of blank, command, prompt, refusal", line);
    if (!prompt && in.prompt) fail("a prompt command taken where only aircraft commands are", line);
    if (in.command) checkCommand(*in.command);
}

std::string_view trimmed(std::string_view s) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

void checkScript(std::string_view text) {
    const Script s = parseScript(text, "fuzz.script");
    // The lines that carry something: not blank and not a comment.
    std::size_t meaningful = 0;
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(pos, end - pos));
        if (!line.empty() && line.front() != '#') ++meaningful;
        pos = end + 1;
    }
    if (s.entries.size() + s.errors.size() != meaningful)
        fail("a script line neither taken nor refused", text.substr(0, 200));
    for (const std::string& e : s.errors)
        if (!e.starts_with("fuzz.script:")) fail("an error that does not name the script and line", e);
    Time previous = 0;
    int previousLine = 0;
    for (const ScriptEntry& e : s.entries) {
        if (e.after < previous || e.after < 0 || e.after > static_cast<Time>(1e6 * kSeconds))
            fail("script times out of order or range", e.command.text);
        if (e.line <= previousLine) fail("script entries out of line order", e.command.text);
        previous = e.after;
        previousLine = e.line;
        checkCommand(e.command);
    }
}

void checkMocap(std::string_view datagram) {
    const MocapParse m = parseMocapDatagram(datagram);
    if (m.sample.has_value() == !m.error.empty()) fail("a datagram both taken and refused, or neither", datagram);
    if (!m.sample) return;
    const MocapSample& s = *m.sample;
    for (double v : {s.t, double(s.pose.x), double(s.pose.y), double(s.pose.alt), double(s.pose.roll),
                     double(s.pose.pitch), double(s.pose.yaw)})
        if (!std::isfinite(v)) fail("a measurement that is not finite", datagram);
    const MocapParse back = parseMocapDatagram(formatMocapDatagram(s));
    if (!back.sample || back.sample->t != s.t || !(back.sample->pose == s.pose))
        fail("a measurement whose datagram reads back differently", formatMocapDatagram(s));
}

// An address as quad-gs and quad-sim take it: for a peer (tcp, port 1 up) or a listener (udp,
// port 0 allowed, host optional).
void checkEndpoint(std::string_view text, std::string_view scheme, const EndpointRules& rules) {
    const EndpointResult r = parseEndpoint(text, scheme, rules);
    if (r.endpoint.has_value() == !r.error.empty()) fail("an address both taken and refused, or neither", text);
    if (!r.endpoint) return;
    const Endpoint& e = *r.endpoint;
    if (e.host.empty() || (e.port == 0 && !rules.portZeroAllowed)) fail("an address with no host or port", text);
    // Written back in full form, it reads back the same.
    const std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
    const std::string again = std::string(scheme) + ":" + host + ":" + std::to_string(e.port);
    const EndpointResult back = parseEndpoint(again, scheme, rules);
    if (!back.endpoint || back.endpoint->host != e.host || back.endpoint->port != e.port)
        fail("an address that reads back differently", again);
}

void checkAddresses(std::string_view text) {
    checkEndpoint(text, "tcp", {});
    checkEndpoint(text, "udp", {.portZeroAllowed = true, .hostOptional = true});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0: checkScript(text); break;
        case 1: checkLine(text, true); break;
        case 2: checkLine(text, false); break;
        case 3: checkMocap(text); break;
        default:  // an argument on the command line, which ends at its first zero byte
            checkAddresses(text.substr(0, text.find('\0')));
            break;
    }
    return 0;
}
