// The tests' own far end of the ground link: records every byte the aircraft puts on UART0 with
// its time, cuts the stream into packets, and lets a test answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace gatelog_test {

struct LinePacket {
    std::uint8_t type = 0;
    std::uint8_t subtype = 0;
    int id = 0;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> bytes;  // the whole packet as it was on the line
    bool checksumOk = false;
    sim::Nanos firstByteAt = 0;
    sim::Nanos lastByteAt = 0;

    std::string text() const {  // the payload up to its terminating zero
        std::string s(payload.begin(), payload.end());
        return s.substr(0, s.find('\0'));
    }
};

// Frames a packet the way a ground station does; `breakChecksum` flips every bit of the checksum.
inline std::vector<std::uint8_t> makePacket(std::uint8_t type, std::uint8_t subtype, int id,
                                            const std::vector<std::uint8_t>& payload,
                                            bool breakChecksum = false) {
    const std::size_t n = payload.size();
    std::vector<std::uint8_t> p;
    p.reserve(n + 8);
    for (int b : {0xBE, int{type}, int{subtype}, id & 0xFF, (id >> 8) & 0xFF,
                  static_cast<int>(n & 0xFF), static_cast<int>((n >> 8) & 0xFF)})
        p.push_back(static_cast<std::uint8_t>(b));
    for (std::uint8_t b : payload) p.push_back(b);
    std::uint8_t x = 0;
    for (std::uint8_t b : p) x ^= b;
    p.push_back(breakChecksum ? static_cast<std::uint8_t>(~x) : x);
    return p;
}

class TestLine : public sim::UartLinePeer {
public:
    explicit TestLine(sim::Board& board) : board_(board) { board_.uart0().attachPeer(this); }
    ~TestLine() override { board_.uart0().attachPeer(nullptr); }
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;

    // Called after every byte from the aircraft, with the packet it completed (if any).
    std::function<void(const LinePacket&)> onPacket;

    void onByteFromDevice(std::uint8_t byte, sim::Nanos at) override {
        bytes_.push_back(byte);
        times_.push_back(at);
        const std::size_t before = packets_.size();
        cut();
        if (onPacket && packets_.size() > before) onPacket(packets_.back());
    }

    void send(const std::vector<std::uint8_t>& bytes) { board_.uart0().sendToDevice(bytes); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::vector<LinePacket>& packets() const { return packets_; }
    // Bytes outside any packet (before a begin character).
    std::size_t strayBytes() const { return stray_; }

    std::vector<LinePacket> packetsOf(std::uint8_t type, std::uint8_t subtype) const {
        std::vector<LinePacket> out;
        for (const auto& p : packets_)
            if (p.type == type && p.subtype == subtype) out.push_back(p);
        return out;
    }

private:
    // Takes every complete packet from the unread part of the stream.
    void cut() {
        for (;;) {
            while (next_ < bytes_.size() && bytes_[next_] != 0xBE) {
                ++next_;
                ++stray_;
            }
            if (bytes_.size() - next_ < 7) return;
            const std::size_t n = bytes_[next_ + 5] | (bytes_[next_ + 6] << 8);
            if (bytes_.size() - next_ < n + 8) return;
            LinePacket p;
            p.type = bytes_[next_ + 1];
            p.subtype = bytes_[next_ + 2];
            p.id = bytes_[next_ + 3] | (bytes_[next_ + 4] << 8);
            p.bytes.assign(bytes_.begin() + static_cast<long>(next_),
                           bytes_.begin() + static_cast<long>(next_ + n + 8));
            p.payload.assign(p.bytes.begin() + 7, p.bytes.end() - 1);
            std::uint8_t x = 0;
            for (std::size_t i = 0; i + 1 < p.bytes.size(); i++) x ^= p.bytes[i];
            p.checksumOk = x == p.bytes.back();
            p.firstByteAt = times_[next_];
            p.lastByteAt = times_[next_ + n + 7];
            packets_.push_back(std::move(p));
            next_ += n + 8;
        }
    }

    sim::Board& board_;
    std::vector<std::uint8_t> bytes_;
    std::vector<sim::Nanos> times_;
    std::vector<LinePacket> packets_;
    std::size_t next_ = 0;
    std::size_t stray_ = 0;
};

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

inline int countOf(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace gatelog_test
