// The in-process ground station on UART0's line side.
#include "sim/scenario/sim_peer.h"

namespace sim::scenario {

SimPeer::SimPeer(Board& board, Options options)
    : board_(board),
      station_(
          [this](std::span<const std::uint8_t> bytes) {
              bytesSent_ += bytes.size();
              board_.uart0().sendToDevice(bytes);
          },
          options.station),
      lateQuietBytes_(options.lateQuietBytes) {
    board_.uart0().attachPeer(this);
    if (options.progress) {
        std::FILE* out = options.progress;
        // A full dump takes over a minute of flight time; show it in steps of about 5 %.
        station_.log().setProgressListener([this, out](const ground::LogCapture::Progress& p) {
            const std::size_t done = p.rows + p.damaged;
            if (progressDone_ || (done < progressNext_ && !p.complete())) return;
            progressNext_ = done + (p.declared && *p.declared >= 20 ? *p.declared / 20 : 1);
            progressDone_ = p.complete();
            if (p.declared)
                std::fprintf(out, "\r  log dump: %zu of %zu rows", p.rows, *p.declared);
            else
                std::fprintf(out, "\r  log dump: %zu rows", p.rows);
            if (p.damaged) std::fprintf(out, ", %zu damaged packets", p.damaged);
            std::fprintf(out, "\n");
        });
    }
}

SimPeer::~SimPeer() {
    if (wakeAt_ != kNever) board_.clock().cancel(wakeEvent_);
    board_.uart0().attachPeer(nullptr);
}

void SimPeer::onByteFromDevice(std::uint8_t byte, Nanos at) {
    station_.onBytes(std::span(&byte, 1), at);
    checkGate();
    rearm();
}

UartLinePeer::Quiet SimPeer::quietBytes() {
    if (!lateQuietBytes_ || changedOutside_) return {};
    const ground::Station::Quiet q = station_.quietBytes();
    return {q.bytes, q.until, q.lastAt, q.gap};
}

void SimPeer::poke() {
    CadenceUart& uart = board_.uart0();
    uart.settle();
    station_.tick(board_.clock().now());
    rearm();
    changedOutside_ = false;
    uart.peerChanged();
}

void SimPeer::scheduleAfterGate(ground::Time after, ground::Packet packet) {
    board_.uart0().settle();
    afterGate_.emplace_back(after, std::move(packet));
    checkGate();
    board_.uart0().peerChanged();
}

// Never from inside the station's listeners: scheduling adds to the commands they walk through.
void SimPeer::checkGate() {
    if (afterGate_.empty() || !station_.gateOpen()) return;
    const ground::Time opened = *station_.gateOpenedAt();
    for (auto& [after, packet] : afterGate_) station_.scheduleCommand(opened + after, std::move(packet));
    afterGate_.clear();
    station_.tick(board_.clock().now());
}

void SimPeer::rearm() {
    const ground::Time next = station_.nextWakeup();
    if (next == wakeAt_) return;
    if (wakeAt_ != kNever) board_.clock().cancel(wakeEvent_);
    wakeAt_ = next;
    if (next == ground::kNever) return;
    wakeEvent_ = board_.clock().schedule(next, [this] {
        wakeAt_ = kNever;
        // A byte that ends at this very instant reaches the station before it wakes, whichever
        // was due first: handing bytes over late must not change what the station makes of them.
        CadenceUart& uart = board_.uart0();
        uart.settle();
        const Nanos now = board_.clock().now();
        if (now >= station_.nextWakeup()) station_.tick(now);
        checkGate();
        rearm();
        uart.peerChanged();
    });
}

}  // namespace sim::scenario
