// The truth table as text, and its writer thread.
#include "sim/world/truth_csv.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "sim/world/fixed_text.h"

namespace sim::world {

// Formats recorded rows into one CSV text and writes it as a single file, either directly through
// writeTruthCsvFile() or on the writer's own thread. There add() queues batches, run() takes them
// under the mutex and formats them outside it, and close() makes its next pass the last, which
// ends with the file's write. Emptied batches return through spares_ to emptyBatch(). wait() joins
// the thread and passes on a failure.
const char kTruthCsvHeader[] =
    "t,north,east,alt,v_north,v_east,v_up,roll,pitch,yaw,p,q,r,"
    "pulse0_us,pulse1_us,pulse2_us,pulse3_us,rpm0,rpm1,rpm2,rpm3,thrust,on_ground,"
    "wind_north,wind_east,wind_down,rx_throttle,rx_roll,rx_pitch,rx_yaw,rx_gear,rx_flap,led\n";

void appendTruthCsv(std::span<const TruthRow> rows, std::string& text) {
    // Room for the rows, growing geometrically: batch after batch, the text is not copied again
    // for each.
    const std::size_t need = text.size() + rows.size() * 240;
    // 240 bytes a row is an estimate, which append() can still outgrow. If the text fills a
    // capacity of 100000 bytes, 256 more rows need 161440, but 200000 are reserved.
    if (need > text.capacity()) text.reserve(std::max(need, 2 * text.capacity()));
    TextLine l;
    for (const TruthRow& r : rows) {
        l.clear();
        l.fixed(r.t, 3).put(',');
        l.fixed(r.position.x(), 5).put(',').fixed(r.position.y(), 5).put(',');
        // Positions are north, east, down, so a z of -1.5 prints as an altitude of 1.50000; the
        // vertical speed below is flipped likewise.
        l.fixed(-r.position.z(), 5).put(',');
        l.fixed(r.velocity.x(), 5).put(',').fixed(r.velocity.y(), 5).put(',');
        l.fixed(-r.velocity.z(), 5).put(',');
        l.fixed(r.attitude.roll, 6).put(',').fixed(r.attitude.pitch, 6).put(',');
        l.fixed(r.attitude.yaw, 6).put(',');
        l.fixed(r.rate.x(), 5).put(',').fixed(r.rate.y(), 5).put(',').fixed(r.rate.z(), 5).put(',');
        for (double p : r.pulseUs) l.fixed(p, 2).put(',');
        for (double rpm : r.rpm) l.fixed(rpm, 1).put(',');
        l.fixed(r.thrust, 4).put(',').integer(r.onGround ? 1 : 0).put(',');
        l.fixed(r.wind.x(), 4).put(',').fixed(r.wind.y(), 4).put(',').fixed(r.wind.z(), 4).put(',');
        for (auto rx : r.receiver) l.integer(rx).put(',');
        l.integer(r.led ? 1 : 0).put('\n');
        text.append(l.data(), l.size());
    }
}

void writeWholeFile(const std::string& path, std::string_view text) {
    std::ofstream f(path, std::ios::binary);
    if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so a failure there reaches the last test; the
    // stream's destructor would drop it silently.
    if (f) f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

void writeTruthCsvFile(const std::string& path, std::span<const TruthRow> rows) {
    std::string text = kTruthCsvHeader;
    appendTruthCsv(rows, text);
    writeWholeFile(path, text);
}

TruthCsvWriter::TruthCsvWriter(std::string path) : path_(std::move(path)) {
    // thread_ is declared last, so every member run() touches is already constructed.
    thread_ = std::thread([this] { run(); });
}

TruthCsvWriter::~TruthCsvWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After an earlier close() this stays false, so the thread still writes the file and the
        // join below waits for it.
        abandoned_ = !closed_;
        closed_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void TruthCsvWriter::add(std::vector<TruthRow> rows) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(rows));
    }
    wake_.notify_one();
}

std::vector<TruthRow> TruthCsvWriter::emptyBatch() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) return {};
    std::vector<TruthRow> rows = std::move(spares_.back());
    spares_.pop_back();
    return rows;
}

void TruthCsvWriter::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    wake_.notify_one();
}

void TruthCsvWriter::wait() {
    close();
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
}

void TruthCsvWriter::run() {
    try {
        std::string text = kTruthCsvHeader;
        for (;;) {
            std::vector<std::vector<TruthRow>> batches;
            bool last = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                batches.swap(queue_);
                // Read under the same lock as the swap, so when it is true every batch queued
                // before close() is already in hand.
                last = closed_;
                if (abandoned_) return;
            }
            for (const auto& b : batches) appendTruthCsv(b, text);
            if (last) break;
            // A few written batches go back for the next ones; more than that would only be
            // memory held.
            constexpr std::size_t kSpares = 2;
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& b : batches) {
                if (spares_.size() >= kSpares) break;
                b.clear();
                spares_.push_back(std::move(b));
            }
        }
        writeWholeFile(path_, text);
    } catch (...) {
        // An exception leaving the thread's function would end the program, so it is kept for
        // wait() to rethrow after the join.
        error_ = std::current_exception();
    }
}

}  // namespace sim::world
