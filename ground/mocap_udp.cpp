// Parsing and tracking of motion-capture datagrams, and their UDP receiver.
#include "ground/mocap_udp.h"

#include "ground/endpoint.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ground {

namespace {

// Turns each UDP datagram into a measurement or a reason for refusing it, and keeps the newest.
// MocapReceiver keeps one receive pending at a time and hands the bytes, with a reading of the
// local clock, to MocapTracker::onDatagram, which parses them and decides whether they replace the
// latest pose. Order is judged by the sender's clock, staleness and rate by local arrival times,
// so the two clocks need not agree. Nothing is received until open() has succeeded.
bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

namespace {

// Shifting byte by byte gives the same value on a host of either byte order: 01 02 00 00 reads as
// 513. The caller must make sure that at + size stays inside bytes and that size is at most 8.
std::uint64_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

float f32(std::string_view bytes, std::size_t at) {
    const auto bits = static_cast<std::uint32_t>(littleEndian(bytes, at, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

MocapParse parseBinary(std::string_view d) {
    MocapParse r;
    // The exact size is what makes the fixed offsets below valid: the time fills bytes 8 to 15 and
    // the six floats fill 16 to 39. The sequence number in bytes 4 to 7 is not read.
    if (d.size() != kMocapRecordSize) {
        r.error = "a \"QMC1\" record is " + std::to_string(kMocapRecordSize) + " bytes, got " +
                  std::to_string(d.size());
        return r;
    }
    const std::uint64_t tBits = littleEndian(d, 8, 8);
    double t;
    std::memcpy(&t, &tBits, sizeof t);
    MocapSample s;
    s.t = t;
    s.pose.x = f32(d, 16);
    s.pose.y = f32(d, 20);
    s.pose.alt = f32(d, 24);
    s.pose.roll = f32(d, 28);
    s.pose.pitch = f32(d, 32);
    s.pose.yaw = f32(d, 36);
    // Any bit pattern can arrive here, NaN included. A NaN time would fail the comparisons in
    // onDatagram and be taken as the newest, as would whatever came after it.
    const double all[] = {s.t, s.pose.x, s.pose.y, s.pose.alt, s.pose.roll, s.pose.pitch, s.pose.yaw};
    for (double v : all) {
        if (!std::isfinite(v)) {
            r.error = "a \"QMC1\" record with a value that is not finite";
            return r;
        }
    }
    r.sample = s;
    return r;
}

}  // namespace

MocapParse parseMocapDatagram(std::string_view text) {
    if (text.starts_with(kMocapRecordMagic)) return parseBinary(text);
    MocapParse r;
    if (text.size() > kMaxMocapDatagram) {
        r.error = "longer than " + std::to_string(kMaxMocapDatagram) + " bytes";
        return r;
    }
    // One line: a single line end is allowed at the end, nothing after it.
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    double v[7];
    std::size_t n = 0;
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        if (pos == text.size()) break;
        std::size_t end = pos;
        while (end < text.size() && !isSpace(text[end])) ++end;
        const std::string_view field = text.substr(pos, end - pos);
        // Checked before the field is parsed, so v is never written past its seventh element.
        if (n == 7) {
            r.error = "more than 7 fields";
            return r;
        }
        double value = 0;
        // from_chars stops at the first character that is no part of a number, so "1.5m" is caught
        // by comparing p with the field's end. It also reads "inf" and "nan", hence the finite
        // test.
        auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (ec != std::errc() || p != field.data() + field.size() || !std::isfinite(value)) {
            r.error = "field " + std::to_string(n + 1) + " \"" + std::string(field.substr(0, 32)) +
                      "\" is not a finite number";
            return r;
        }
        v[n++] = value;
        pos = end;
    }
    if (n != 7) {
        r.error = "expected 7 fields \"t x y alt roll pitch yaw\", got " + std::to_string(n);
        return r;
    }
    // A number rounds to a finite float up to half a unit in the last place past the largest one,
    // which is where the largest float's own shortest text (3.4028235e+38) lies.
    constexpr double kFloatLimit = std::numeric_limits<float>::max() + 0x1p103;
    // Starts at 1 because the time stays a double. A value exactly at the limit is refused too,
    // since it would round to infinity as a float.
    for (std::size_t i = 1; i < 7; ++i) {
        if (!(std::fabs(v[i]) < kFloatLimit)) {
            r.error = "field " + std::to_string(i + 1) + " is out of range";
            return r;
        }
    }
    MocapSample s;
    s.t = v[0];
    s.pose.x = static_cast<float>(v[1]);
    s.pose.y = static_cast<float>(v[2]);
    s.pose.alt = static_cast<float>(v[3]);
    s.pose.roll = static_cast<float>(v[4]);
    s.pose.pitch = static_cast<float>(v[5]);
    s.pose.yaw = static_cast<float>(v[6]);
    r.sample = s;
    return r;
}

std::string formatMocapDatagram(const MocapSample& s) {
    // The pose floats widen to double here and are cast back before printing; printed as a double,
    // 0.1f would come out as 0.10000000149011612.
    const double fields[] = {s.t, s.pose.x, s.pose.y, s.pose.alt, s.pose.roll, s.pose.pitch, s.pose.yaw};
    std::string out;
    char buf[64];
    for (std::size_t i = 0; i < 7; ++i) {
        // Shortest text that reads back as the same value, whatever the locale.
        auto [p, ec] = i == 0 ? std::to_chars(buf, buf + sizeof buf, fields[i])
                              : std::to_chars(buf, buf + sizeof buf, static_cast<float>(fields[i]));
        (void)ec;
        if (i) out += ' ';
        out.append(buf, p);
    }
    out += '\n';
    return out;
}

MocapTracker::Verdict MocapTracker::onDatagram(std::string_view text, Time at, std::string* error) {
    MocapParse p = parseMocapDatagram(text);
    // A refused datagram leaves latest_ and arrivedAt_ alone, so a stream of nothing but bad ones
    // still goes stale.
    if (!p.sample) {
        ++counters_.bad;
        if (error) *error = p.error;
        return Verdict::Bad;
    }
    // UDP may deliver out of order; an older measurement must never replace a newer one.
    if (latest_ && p.sample->t <= latest_->t && latest_->t - p.sample->t <= options_.restartJump) {
        // With the latest at t = 10.0 and the default jump of 1.0 s, a repeated 10.0 or a 9.5 ends
        // here, while 8.5 counts as a restart and becomes the newest.
        ++counters_.outOfOrder;
        return Verdict::OutOfOrder;
    }
    latest_ = p.sample;
    arrivedAt_ = at;
    recent_.push_back(at);
    ++counters_.accepted;
    return Verdict::Accepted;
}

std::optional<Pose> MocapTracker::poseAt(Time now) const {
    // stale() is also true before the first measurement, which guards the dereference below.
    if (stale(now)) return std::nullopt;
    return latest_->pose;
}

std::size_t MocapTracker::rate(Time now) {
    while (!recent_.empty() && recent_.front() <= now - kSeconds) recent_.pop_front();
    return recent_.size();
}

// The buffer is one byte over the limit so that an overlong datagram shows up as 513 bytes and is
// refused, not cut to a plausible 512. The tracker is held by reference and must outlive the
// receiver.
MocapReceiver::MocapReceiver(asio::io_context& io, MocapTracker& tracker, std::function<Time()> clock)
    : socket_(io), tracker_(tracker), clock_(std::move(clock)), buf_(kMaxMocapDatagram + 1, '\0') {}

std::optional<std::string> MocapReceiver::open(const std::string& host, const std::string& port) {
    asio::error_code ec;
    asio::ip::udp::resolver resolver(socket_.get_executor());
    auto results = resolver.resolve(host, port, asio::ip::udp::resolver::passive, ec);
    if (ec || results.empty())
        return "cannot resolve udp " + host + ":" + port + ": " + ec.message();
    const asio::ip::udp::endpoint ep = results.begin()->endpoint();
    socket_.open(ep.protocol(), ec);
    if (!ec) socket_.bind(ep, ec);
    if (ec) {
        // A failed bind leaves the socket open, so it is closed here; the separate error code
        // keeps the real reason in ec for the message.
        asio::error_code ignored;
        socket_.close(ignored);
        return "cannot listen on udp " + host + ":" + port + ": " + ec.message();
    }
    receive();
    return std::nullopt;
}

// Tells which port was taken after opening with port 0; gives 0 when the socket has no local
// address.
std::uint16_t MocapReceiver::localPort() const {
    asio::error_code ec;
    return socket_.local_endpoint(ec).port();
}

void MocapReceiver::close() {
    asio::error_code ec;
    socket_.close(ec);
}

void MocapReceiver::receive() {
    socket_.async_receive_from(asio::buffer(buf_), from_, [this](asio::error_code ec, std::size_t n) {
        // close() cancels the pending receive, which ends the chain here.
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            std::string why;
            // A datagram that filled the whole buffer was longer than any measurement.
            if (tracker_.onDatagram(std::string_view(buf_.data(), n), clock_(), &why) ==
                    MocapTracker::Verdict::Bad &&
                bad_) {
                bad_(from_.address().to_string() + ":" + std::to_string(from_.port()), why);
            }
        }
        // Other receive errors only cost that one datagram. The listener may have closed the
        // socket meanwhile, hence the test.
        if (socket_.is_open()) receive();
    });
}

UdpSpecResult parseUdpSpec(const std::string& text) {
    UdpSpecResult r;
    const EndpointResult e = parseEndpoint(text, "udp", {.portZeroAllowed = true, .hostOptional = true});
    if (!e.endpoint) {
        r.error = e.error;
        return r;
    }
    // The port goes back to text because open() hands it to the resolver as a string.
    r.spec = UdpSpec{e.endpoint->host, std::to_string(e.endpoint->port)};
    return r;
}

}  // namespace ground
