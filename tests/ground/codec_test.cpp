// Run alone: ctest --preset host -R 'CodecTest|DecoderTest'
// The ground station's codec: wire images, payload helpers, and the decoder's resynchronisation.
#include "ground/codec.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace ground {
namespace {

// Takes ints so that the tests can list byte values and characters without a cast for each; a
// value above 255 would keep only its low eight bits.
Bytes hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

// The length 0x1C is 28: a four-byte measurement number, 5, and six four-byte floats, low byte
// first. With seven header bytes and the checksum the image has 36 bytes. The encoding and the
// decoding test both use it, so the two directions are held to the same bytes.
const Bytes kPositionUpdate =
    hex({0xBE, 0x04, 0x00, 0x03, 0x00, 0x1C, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
         0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x40, 0x3F, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xDF});

// Compares whole images, so a change in field order, byte order or checksum fails here. The
// checksum is the XOR of all bytes before it: for the ack, 0xBE ^ 0x01 ^ 0x04 ^ 0x02 ^ 0x01 =
// 0xB8. In the shortest packet the other bytes are zero, so the checksum equals the begin
// character.
TEST(CodecTest, EncodesTheAircraftsOwnByteVectors) {
    struct Case {
        const char* what;
        Packet packet;
        Bytes image;
    } cases[] = {
        {"ack of 0x0102",
         {kind::kAck, 0, intPayload(0x0102)},
         hex({0xBE, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00, 0xB8})},
        {"shortest packet", {kind::kDebug, 0, {}}, hex({0xBE, 0, 0, 0, 0, 0, 0, 0xBE})},
        {"setyaw 1.0 id 7", settingCommand("setyaw", 1.0f, 7),
         hex({0xBE, 0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x03})},
        {"position update",
         {kind::kUpdate, 3, positionPayload(5, Pose{1.5f, -2.0f, 0.75f, 0, 0, 0.5f})},
         kPositionUpdate},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.packet), c.image) << c.what;

    // An id with two different bytes shows the order, which small ids cannot: 0x1234 travels as
    // 0x34, 0x12, followed by the length 2 as 0x02, 0x00. The total is 7 + 2 + 1 = 10 bytes.
    const Bytes twoBytes = encode(Packet{{1, 0}, 0x1234, {0xAA, 0x55}});
    ASSERT_EQ(twoBytes.size(), 10u);
    EXPECT_EQ(Bytes(twoBytes.begin() + 3, twoBytes.begin() + 7), hex({0x34, 0x12, 0x02, 0x00}));
}

TEST(CodecTest, PayloadHelpersReadBackWhatTheyWriteAndRefuseShortPayloads) {
    EXPECT_EQ(readInt(hex({0xFF, 0xFF, 0xFF, 0xFF}), 0), -1);
    EXPECT_EQ(readFloat(hex({0x00, 0x00, 0x80, 0xBF}), 0), -1.0f);
    // Comparing floats with EXPECT_EQ is right here, because the four bytes carry the exact bits
    // of the value and nothing is rounded on the way.
    EXPECT_EQ(readFloat(floatPayload(-0.2f), 0), -0.2f);
    EXPECT_EQ(readInt(intPayload(-123456), 0), -123456);
    EXPECT_EQ(readInt(hex({1, 2, 3}), 0), std::nullopt);
    // Four bytes are enough for a float at offset 0, but from offset 1 only three remain. The
    // check must count from the offset and not just look at the size.
    EXPECT_EQ(readFloat(hex({1, 2, 3, 4}), 1), std::nullopt);

    EXPECT_EQ(payloadText(textPayload("Successfully set\r\n")), "Successfully set\r\n");
    EXPECT_EQ(textPayload("ab"), hex({'a', 'b', 0}));

    // Cuts off the seven header bytes and the checksum, since decodePosition takes the bare
    // payload.
    auto decoded = decodePosition(Bytes(kPositionUpdate.begin() + 7, kPositionUpdate.end() - 1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->measurement, 5);
    EXPECT_EQ(decoded->pose, (Pose{1.5f, -2.0f, 0.75f, 0, 0, 0.5f}));
    // One byte short of the 28 that a position needs.
    EXPECT_FALSE(decodePosition(Bytes(27)));
}

TEST(CodecTest, NamesCommandsAsTheTableDoesAndRejectsOthers) {
    EXPECT_EQ(settingCommand("setpitchd", 0.2f, 9).kind, (MessageKind{1, 8}));
    EXPECT_EQ(settingCommand("setthrottled", 0.2f, 9).kind, (MessageKind{1, 12}));
    EXPECT_EQ(command("beginupdate", 1).kind, kind::kBeginUpdate);
    // "debug" is refused here because it is not a setting; the next line refuses a name that is
    // unknown altogether. Both throw instead of returning a packet that could be sent by mistake.
    EXPECT_THROW(settingCommand("debug", 1.0f, 1), std::invalid_argument);
    EXPECT_THROW(command("setnothing", 1), std::invalid_argument);
    EXPECT_THROW(encode(Packet{kind::kLog, 0, Bytes(kMaxPayload + 1)}), std::length_error);
}

// All bytes carry the same time, so no pause can cut a packet. finish() has to come before the
// results are drained: it marks the end of input, and an incomplete packet is reported as cut off
// only then.
std::vector<Decoded> decodeAll(Decoder& d, const Bytes& bytes, Time at = 0) {
    d.feed(bytes, at);
    d.finish();
    std::vector<Decoded> out;
    while (auto x = d.next()) out.push_back(std::move(*x));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

using K = Decoded::Kind;

TEST(DecoderTest, SeparatesPacketsDamageAndStrayBytes) {
    const Packet a{kind::kResponse, 0, textPayload("one")};
    const Packet b{kind::kAck, 0, intPayload(7)};
    Bytes damaged = encode(Packet{kind::kLog, 0, textPayload("row")});
    // Index 8 is the second character, behind seven header bytes and the 'r', so 'o' (0x6F)
    // becomes 'O' (0x4F). The checksum byte at the end stays as it was.
    damaged[8] ^= 0x20;  // a flipped bit in the text
    const Bytes bImage = encode(b);

    struct Case {
        const char* what;
        Bytes stream;
        std::vector<K> kinds;
    } cases[] = {
        {"two packets back to back", concat({encode(a), encode(b)}), {K::Packet, K::Packet}},
        {"stray bytes ahead", concat({hex({0x00, 0x41}), encode(a)}), {K::Stray, K::Packet}},
        // The damaged packet's text comes back as stray bytes, and the packet behind it is whole.
        {"damaged then good", concat({damaged, encode(b)}), {K::Damaged, K::Stray, K::Packet}},
        {"cut off at the end",
         concat({encode(a), Bytes(bImage.begin(), bImage.begin() + 5)}),
         {K::Packet, K::Truncated, K::Stray}},
    };
    // The order of kinds shows how the decoder recovers: it gives up only the begin character of a
    // failed candidate and looks at the remaining bytes again. That is why a cut-off packet yields
    // Truncated and then Stray for its other four bytes.
    for (const Case& c : cases) {
        Decoder d;
        std::vector<K> kinds;
        for (const Decoded& x : decodeAll(d, c.stream)) kinds.push_back(x.kind);
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }

    Decoder d;
    auto out = decodeAll(d, concat({hex({0x00, 0x41}), damaged}));
    ASSERT_GE(out.size(), 2u);
    // Neighbouring stray bytes come out as one item, not one item per byte.
    EXPECT_EQ(out[0].bytes, hex({0x00, 0x41}));
    EXPECT_EQ(out[1].kind, K::Damaged);
    EXPECT_EQ(out[1].packet.kind, kind::kLog);
    EXPECT_EQ(out[1].receivedChecksum, damaged.back());
    // With an XOR checksum, flipping one bit in a covered byte flips the same bit of the result,
    // so the computed value differs from the received one by exactly 0x20.
    EXPECT_EQ(out[1].computedChecksum, damaged.back() ^ 0x20);
}

TEST(DecoderTest, AFalseBeginCharacterCostsNoRealPacketBehindIt) {
    const Packet real{kind::kResponse, 0, textPayload("Successfully set yaw Kp to 1.00\r\n")};
    // 0xBE with a length of 0x4000: the real packet is swallowed as its payload until the
    // candidate is abandoned, then found on the second look.
    const Bytes stream = concat({hex({0xBE, 0x05, 0x01, 0x00, 0x00, 0x00, 0x40}), encode(real)});
    // The claimed length 0x4000 is 16384. With a limit of 4096 the header is refused for its
    // length; without it the candidate waits for bytes that never come and is dropped at finish().
    // The real packet must come out either way.
    for (bool limited : {false, true}) {
        Decoder d(Decoder::Options{limited ? 4096u : kMaxPayload, 0});
        std::vector<Packet> packets;
        for (const Decoded& x : decodeAll(d, stream))
            if (x.kind == K::Packet) packets.push_back(x.packet);
        EXPECT_EQ(packets, std::vector<Packet>{real})
            << (limited ? "length limit" : "end of input");
    }
}

TEST(DecoderTest, APauseInsideAPacketCutsItOff) {
    const Bytes image = encode(Packet{kind::kLog, 0, textPayload("row")});
    Decoder d(Decoder::Options{kMaxPayload, 20 * kMillis});
    // Six bytes stop short of the complete header, so the length is not yet known when the pause
    // begins.
    d.feed(std::span(image).first(6), 0);
    d.feed(std::span(image).subspan(6), 21 * kMillis);  // the rest comes too late
    d.feed(image, 22 * kMillis);
    std::vector<K> kinds;
    while (auto x = d.next()) kinds.push_back(x->kind);
    // The five bytes left of the first part and the late rest hold no begin character, so they
    // merge into one Stray item. The last feed follows after only 1 ms, within the limit of 20 ms,
    // and completes a whole packet, so no finish() is needed.
    EXPECT_EQ(kinds, (std::vector<K>{K::Truncated, K::Stray, K::Packet}));
}

// A second begin character before the pause starts a candidate of its own once the first is cut
// off; the pause cuts that one off too, even where the bytes after it would complete a packet.
TEST(DecoderTest, APauseCutsOffEveryCandidateStartedBeforeIt) {
    const Bytes image = encode(Packet{kind::kLog, 0, textPayload("row")});
    Decoder d(Decoder::Options{kMaxPayload, 20 * kMillis});
    d.feed(hex({0xBE, 0xBE}), 0);
    // Leaves out the image's own begin character, so the second 0xBE sent before the pause would
    // complete a valid packet if the pause were forgotten once the first candidate had been given
    // up.
    d.feed(std::span(image).subspan(1), 21 * kMillis);
    d.finish();
    std::vector<K> kinds;
    while (auto x = d.next()) {
        kinds.push_back(x->kind);
        EXPECT_NE(x->kind, K::Packet) << "a packet taken across the pause";
    }
    EXPECT_EQ(kinds, (std::vector<K>{K::Truncated, K::Truncated, K::Stray}));
}

// A packet found only once a false candidate around it fails is timed by its own last byte, not
// by the byte that showed the candidate false.
TEST(DecoderTest, APacketFoundOnTheSecondLookKeepsItsOwnTime) {
    const Bytes real = encode(Packet{kind::kResponse, 0, textPayload("ok")});
    const Bytes falseHeader = hex({0xBE, 0x05, 0x01, 0x00, 0x00, 0x14, 0x00});  // 20 bytes of payload
    Decoder d;
    d.feed(falseHeader, 1 * kMillis);
    d.feed(real, 2 * kMillis);
    // The real packet has 11 bytes, so this sends 20 - 11 + 1 = 10 zeros: nine fill up the claimed
    // payload and the tenth stands as the checksum. A valid packet XORs to zero, so the computed
    // checksum is that of the false header, 0xAE, and the zero does not match it.
    d.feed(Bytes(20 - real.size() + 1, 0x00), 9 * kMillis);  // the candidate ends, damaged
    d.finish();
    std::vector<Time> packetTimes;
    while (auto x = d.next())
        if (x->kind == K::Packet) {
            EXPECT_EQ(x->packet.payload, textPayload("ok"));
            packetTimes.push_back(x->at);
        }
    EXPECT_EQ(packetTimes, std::vector<Time>{2 * kMillis});
}

// feedInside takes a byte only where feed would do no more than append it: a decoder that offers
// every byte to feedInside first (as the station does) finds exactly what one fed byte by byte
// finds, with the same times, through pauses, long packets and candidates given back.
TEST(DecoderTest, FeedInsideFindsExactlyWhatFeedFinds) {
    using Timed = std::vector<std::pair<std::uint8_t, Time>>;
    // Stamps byte i with start + i * step, so each case below sets its own spacing between bytes
    // and pauses between parts.
    auto timed = [](const Bytes& bytes, Time start, Time step) {
        Timed t;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            t.emplace_back(bytes[i], start + static_cast<Time>(i) * step);
        return t;
    };
    auto join = [](std::initializer_list<Timed> parts) {
        Timed t;
        for (const Timed& p : parts) t.insert(t.end(), p.begin(), p.end());
        return t;
    };
    const Bytes row = encode(Packet{kind::kLog, 0, textPayload("0.005\t1.2\t-0.3\t0.01")});
    const Bytes real = encode(Packet{kind::kResponse, 0, textPayload("ok")});
    const Bytes falseHeader = hex({0xBE, 0x05, 0x01, 0x00, 0x00, 0x14, 0x00});  // 20 bytes of payload

    // The fixed seed repeats the same stream on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 30), noise(0, 6), gap(0, 30);
    Timed noisy;
    Time t = 0;
    for (int i = 0; i < 300; ++i) {
        Bytes part;
        for (int n = noise(rng); n > 0; --n) part.push_back(static_cast<std::uint8_t>(byte(rng)));
        Packet p{{static_cast<std::uint8_t>(byte(rng)), 0}, static_cast<std::uint16_t>(i),
                 Bytes(static_cast<std::size_t>(len(rng)))};
        for (auto& b : p.payload) b = static_cast<std::uint8_t>(byte(rng));
        const Bytes image = encode(p);
        part.insert(part.end(), image.begin(), image.end());
        for (std::uint8_t b : part) {
            // About one byte in 31 comes 25 ms after the one before it, beyond the 20 ms limit set
            // below. The pause can fall in noise, between packets or inside one.
            t += gap(rng) == 30 ? 25 * kMillis : 1000;  // now and then a pause that cuts a packet
            noisy.emplace_back(b, t);
        }
    }

    struct Case {
        const char* what;
        Timed stream;
    } cases[] = {
        {"a row, then a row with a pause in its text",
         join({timed(row, 0, 10'000),
               timed(Bytes(row.begin(), row.begin() + 12), 5 * kMillis, 10'000),
               timed(Bytes(row.begin() + 12, row.end()), 40 * kMillis, 10'000)})},
        {"a packet longer than the pause limit, its bytes close together",
         timed(encode(Packet{kind::kLog, 0, Bytes(60, 'x')}), 0, 1 * kMillis)},
        {"a false candidate given back around a real packet",
         join({timed(falseHeader, 0, 1000), timed(real, 1 * kMillis, 1000),
               timed(Bytes(20 - real.size() + 1, 0x00), 2 * kMillis, 1000)})},
        {"a random noisy stream with pauses", noisy},
    };
    // The test compares the two decoders only with each other; whether the results are right is
    // left to the other tests. Draining after each byte also compares when a packet becomes
    // available, through its recorded time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit of 64 lets in the 60-byte payload above and the random ones of up to 30 bytes,
        // while most random lengths behind a false begin character are refused.
        const Decoder::Options options{64, 20 * kMillis};
        Decoder plain(options), inside(options);
        std::vector<Decoded> a, b;
        std::size_t taken = 0;
        for (const auto& [byteValue, at] : c.stream) {
            plain.feed(byteValue, at);
            while (auto x = plain.next()) a.push_back(std::move(*x));
            // A byte that feedInside takes must not be fed again, or the decoder would hold it
            // twice. Skipping next() is part of the check: such a byte may not complete anything,
            // so no result can be waiting.
            if (inside.feedInside(byteValue, at)) {
                ++taken;
                continue;
            }
            inside.feed(byteValue, at);
            while (auto x = inside.next()) b.push_back(std::move(*x));
        }
        plain.finish();
        inside.finish();
        while (auto x = plain.next()) a.push_back(std::move(*x));
        while (auto x = inside.next()) b.push_back(std::move(*x));
        // A feedInside that refused each byte would pass the comparison without being tested at
        // all.
        EXPECT_GT(taken, 0u);
        // A hard stop, because the loop indexes both lists by the length of the first.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].kind, b[i].kind) << i;
            EXPECT_EQ(a[i].bytes, b[i].bytes) << i;
            EXPECT_EQ(a[i].packet, b[i].packet) << i;
            EXPECT_EQ(a[i].at, b[i].at) << i;
            EXPECT_EQ(a[i].receivedChecksum, b[i].receivedChecksum) << i;
            EXPECT_EQ(a[i].computedChecksum, b[i].computedChecksum) << i;
        }
    }
}

TEST(DecoderTest, FindsEveryPacketInARandomNoisyStream) {
    struct Case {
        const char* what;
        int noiseMask;           // 0x7F: noise never holds a begin character
        std::size_t maxPayload;  // a bound on lengths rejects most false begin characters at once
        bool exact;              // no extra packet can come out of the noise
    } cases[] = {
        {"ASCII noise", 0x7F, kMaxPayload, true},
        {"any byte as noise", 0xFF, 64, false},
    };
    for (const Case& c : cases) {
        // Seeding inside the loop gives both cases the same draws; they differ only in the mask
        // put on the noise and in the decoder's limit.
        std::mt19937 rng(20240611);
        std::uniform_int_distribution<int> byte(0, 255), len(0, 40), noise(0, 12);
        std::vector<Packet> sent;
        Bytes stream;
        for (int i = 0; i < 2000; ++i) {
            for (int n = noise(rng); n > 0; --n)
                stream.push_back(static_cast<std::uint8_t>(byte(rng) & c.noiseMask));
            // The id is the loop index, so no two packets sent are equal, and a lost or swapped
            // one cannot be covered by another. Payloads are fully random in both cases and may
            // hold 0xBE themselves.
            Packet p{{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng))},
                     static_cast<std::uint16_t>(i),
                     Bytes(static_cast<std::size_t>(len(rng)))};
            for (auto& b : p.payload) b = static_cast<std::uint8_t>(byte(rng));
            const Bytes image = encode(p);
            stream.insert(stream.end(), image.begin(), image.end());
            sent.push_back(std::move(p));
        }
        Decoder d(Decoder::Options{c.maxPayload, 0});
        std::vector<Packet> got;
        for (const Decoded& x : decodeAll(d, stream))
            if (x.kind == K::Packet) got.push_back(x.packet);
        if (c.exact) {
            EXPECT_EQ(got, sent) << c.what;
            continue;
        }
        // Every packet sent comes out, in order, whatever else the noise produced.
        std::size_t found = 0;
        // Walks through the result and moves on only at the next packet still expected, so extra
        // packets are passed over. found reaches sent.size() only if all packets sent appear in
        // their order; after a missing one it stays put and the check below fails.
        for (const Packet& p : got)
            if (found < sent.size() && p == sent[found]) ++found;
        EXPECT_EQ(found, sent.size()) << c.what;
    }
}

}  // namespace
}  // namespace ground
