// The aircraft's flight-log dump as the ground station receives it: one text packet with the
// comment block, header and units lines, then one packet per row. Saved as flight.tsv while it
// arrives, with a damaged packet marked by a comment line of its own, never silently dropped; at
// the end, rows that never came are marked where the time column shows them missing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/time.h"

namespace ground {

// The header and units lines the aircraft's dump always carries, for a dump whose first packet
// was lost.
extern const std::string_view kLogHeaderLine;
extern const std::string_view kLogUnitsLine;

class LogCapture {
  public:
    static constexpr std::string_view kDamagedLine = "# damaged packet\n";
    static constexpr std::string_view kMissingPrefix = "# missing rows: ";

    struct Progress {
        std::size_t rows = 0;                 // row packets received intact
        std::size_t damaged = 0;              // packets that came damaged or cut off
        std::size_t missing = 0;              // rows marked missing by finish()
        std::optional<std::size_t> declared;  // the sample size the dump announced
        bool complete() const { return declared && rows + damaged >= *declared; }
    };

    // The text of a log packet, its zero bytes left out. A row that is not the header's number of
    // numbers (damage the checksum let through) counts as a damaged packet.
    void addPacket(std::string_view text, Time at);
    // A packet of the dump whose checksum failed or that stopped part-way.
    void addDamaged(Time at);
    // The dump has ended (or the line has): rows the sample size declares but that never came
    // are marked "# missing rows: N" where the time column has room for them, the rest at the
    // end, and the file is written again with the marks. May be called again after more packets.
    void finish();

    bool started() const { return firstAt_.has_value(); }
    const Progress& progress() const { return progress_; }
    std::optional<Time> firstPacketAt() const { return firstAt_; }
    std::optional<Time> lastPacketAt() const { return lastAt_; }

    // The file's content so far.
    const std::string& text() const { return text_; }

    // Saves the dump to this file as it arrives (what came before now is written at once). The
    // file is created with the dump's first packet, so a run without a dump leaves none.
    void saveTo(std::filesystem::path path);
    const std::filesystem::path& savePath() const { return path_; }

    // Called after every packet of the dump.
    void setProgressListener(std::function<void(const Progress&)> listener) {
        listener_ = std::move(listener);
    }

  private:
    // What came, in order: texts (the block, rows) and damaged packets.
    struct Piece {
        std::string text;                     // as written (a damaged packet: its mark)
        bool damaged = false;
        std::optional<double> time, period;  // a row's first two columns
    };
    void append(Piece piece, Time at);
    std::string rebuild(std::size_t& missing) const;

    static constexpr std::size_t kLogColumns = 39;  // of kLogHeaderLine

    std::vector<Piece> pieces_;
    bool headerSeen_ = false;
    std::size_t columns_ = kLogColumns;  // of the header line received
    std::string text_;
    Progress progress_;
    std::optional<Time> firstAt_, lastAt_;
    std::filesystem::path path_;
    std::ofstream file_;
    std::function<void(const Progress&)> listener_;
};

// The sample size a comment block announces ("# Sample size: N"), if the text has one.
std::optional<std::size_t> declaredSampleSize(std::string_view text);

}  // namespace ground
