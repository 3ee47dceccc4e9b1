// The ground station's packet decoder on any byte stream: noise, then a good packet, then more
// noise, the bytes arriving with pauses, under any of the decoder's options.
//
// What must hold, whatever the bytes:
// - every byte is accounted for exactly once, in order: stray bytes and whole packets take their
//   bytes, a damaged or truncated candidate gives back all but its begin character, and what each
//   reports is the stream's own bytes at that place;
// - a whole packet is one whose checksum holds and whose image re-encodes to the same bytes, and
//   it holds no pause longer than the gap limit;
// - the good packet behind the noise is found at its place, unless a packet the noise made up by
//   chance (checksum and all) runs into it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ground/codec.h"

namespace {

using ground::Bytes;
using ground::Decoded;

[[noreturn]] void fail(const char* what, std::size_t offset) {
    std::fprintf(stderr, "gs_decoder: %s (stream offset %zu)\n", what, offset);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    ground::Decoder::Options options;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: break;                        // the station's own: any length up to 65535
        case 1: options.maxPayload = 1015; break;  // what the aircraft keeps whole
        default: options.maxPayload = in.ConsumeIntegralInRange<std::size_t>(0, 300); break;
    }
    if (in.ConsumeBool()) options.gapLimit = in.ConsumeIntegralInRange<ground::Time>(1, 5000);

    // The good packet: its own kind and id, a payload the options allow.
    ground::Packet good;
    good.kind = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
    good.id = in.ConsumeIntegral<std::uint16_t>();
    good.payload = in.ConsumeBytes<std::uint8_t>(
        in.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(options.maxPayload, 80)));
    const Bytes image = ground::encode(good);

    Bytes stream = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
    const std::size_t goodAt = stream.size();
    stream.insert(stream.end(), image.begin(), image.end());
    const std::size_t goodEnd = stream.size();

    // Arrival times: the good packet's bytes come back to back; the noise may pause anywhere.
    std::vector<ground::Time> at(stream.size());
    ground::Time t = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if ((i < goodAt || i >= goodEnd) && in.remaining_bytes() > 0 && in.ConsumeBool())
            t += in.ConsumeIntegralInRange<ground::Time>(0, 10000);
        at[i] = t;
    }
    const Bytes tail = in.ConsumeRemainingBytes<std::uint8_t>();
    for (std::uint8_t b : tail) {
        stream.push_back(b);
        at.push_back(t);
    }

    ground::Decoder decoder(options);
    std::vector<Decoded> out;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        decoder.feed(stream[i], at[i]);
        while (auto d = decoder.next()) out.push_back(std::move(*d));
    }
    decoder.finish();
    while (auto d = decoder.next()) out.push_back(std::move(*d));
    if (decoder.inPacket()) fail("a packet still in progress after the end of the input", 0);

    std::size_t offset = 0;
    bool goodFound = false, goodOverrun = false;
    for (const Decoded& d : out) {
        const std::size_t n = d.bytes.size();
        if (n == 0) fail("a report with no bytes", offset);
        if (offset + n > stream.size() ||
            !std::equal(d.bytes.begin(), d.bytes.end(), stream.begin() + static_cast<long>(offset)))
            fail("reported bytes that are not the stream's at that place", offset);
        switch (d.kind) {
            case Decoded::Kind::Packet: {
                if (ground::encode(d.packet) != d.bytes) fail("a packet that does not re-encode", offset);
                if (d.packet.payload.size() > options.maxPayload) fail("a packet over the limit", offset);
                if (d.at != at[offset + n - 1]) fail("a packet's time is not its last byte's", offset);
                if (options.gapLimit > 0)
                    for (std::size_t i = offset + 1; i < offset + n; ++i)
                        if (at[i] - at[i - 1] > options.gapLimit)
                            fail("a packet taken across a pause longer than the gap limit", i);
                if (offset == goodAt && d.packet == good) goodFound = true;
                if (offset < goodAt && offset + n > goodAt) goodOverrun = true;
                offset += n;
                break;
            }
            case Decoded::Kind::Stray:
                offset += n;
                break;
            case Decoded::Kind::Damaged:
                if (d.bytes.front() != ground::kBeginChar || n < ground::kHeaderSize + 1)
                    fail("a damaged packet that is no candidate", offset);
                if (d.receivedChecksum == d.computedChecksum || d.receivedChecksum != d.bytes.back() ||
                    d.computedChecksum != ground::xorOf(std::span(d.bytes).first(n - 1)))
                    fail("a damaged packet whose checksums are wrong", offset);
                offset += 1;
                break;
            case Decoded::Kind::Truncated:
                if (d.bytes.front() != ground::kBeginChar) fail("a truncated packet that is no candidate", offset);
                offset += 1;
                break;
        }
    }
    if (offset != stream.size()) fail("bytes lost or counted twice", offset);
    if (!goodFound && !goodOverrun) fail("the good packet after the noise was not taken", goodAt);
    return 0;
}
