// The aircraft's flight-log dump as the ground station receives it: one text packet with the
// comment block, header and units lines, then one packet per row. Saved as flight.tsv while it
// arrives, with a damaged packet marked by a comment line of its own, never silently dropped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ground/time.h"

namespace ground {

class LogCapture {
  public:
    static constexpr std::string_view kDamagedLine = "# damaged packet\n";

    struct Progress {
        std::size_t rows = 0;                 // row packets received intact
        std::size_t damaged = 0;              // packets that came damaged or cut off
        std::optional<std::size_t> declared;  // the sample size the dump announced
        bool complete() const { return declared && rows + damaged >= *declared; }
    };

    // The text of a log packet, its zero bytes left out.
    void addPacket(std::string_view text, Time at);
    // A packet of the dump whose checksum failed or that stopped part-way.
    void addDamaged(Time at);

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
    void append(std::string_view text, Time at);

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
