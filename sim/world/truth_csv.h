// truth.csv: the aircraft's true state, one line per recorded row. The text is formatted on a
// thread of its own while the flight goes on, so that the run's end only waits for the last rows
// and the file's write, which overlap the rest of the output stage. The simulation itself stays on
// its one thread: the writer reads only copies of rows that are complete.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <array>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/world/frames.h"

namespace sim::world {

// One row of the recorded truth.
struct TruthRow {
    double t;                       // s
    Vec3 position;                  // m NED
    Vec3 velocity;                  // m/s NED
    Euler attitude;                 // rad
    Vec3 rate;                      // rad/s body
    std::array<double, 4> pulseUs;  // us, as each ESC took it
    std::array<double, 4> rpm;      // rotor speeds
    double thrust;                  // N, total
    bool onGround;
    Vec3 wind;                              // m/s NED
    std::array<std::uint32_t, 6> receiver;  // counts, latest radio frame
    bool led;
};

// The header line, with its newline.
extern const char kTruthCsvHeader[];
// Appends one line per row: the same text as printf("%.3f,%.5f,...") gave.
void appendTruthCsv(std::span<const TruthRow> rows, std::string& text);
// Writes the whole file at once; throws std::runtime_error naming the path if it cannot.
void writeTruthCsvFile(const std::string& path, std::span<const TruthRow> rows);
// One of the run's files, whole. A file that could not be written (the folder gone, a full disk,
// which shows only at the write or the close) throws std::runtime_error naming the path instead
// of passing for written.
void writeWholeFile(const std::string& path, std::string_view text);

class TruthCsvWriter {
  public:
    explicit TruthCsvWriter(std::string path);
    // Stops the thread without writing the file, when the run did not get to close() and wait().
    ~TruthCsvWriter();
    TruthCsvWriter(const TruthCsvWriter&) = delete;
    TruthCsvWriter& operator=(const TruthCsvWriter&) = delete;

    // Rows recorded since the last batch, in order.
    void add(std::vector<TruthRow> rows);
    // An empty vector to fill with the next batch: one the thread has written out, its room
    // kept, while there is one (so that batch after batch lands in memory already mapped), else
    // a new one.
    std::vector<TruthRow> emptyBatch();
    // No more rows: the thread formats what is left and writes the file.
    void close();
    // Waits for the file (closing first if that was not done). Throws std::runtime_error naming
    // the path if it could not be written, as many times as it is asked.
    void wait();

  private:
    void run();

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::vector<TruthRow>> queue_;
    std::vector<std::vector<TruthRow>> spares_;  // written out, emptied, for emptyBatch()
    bool closed_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace sim::world
