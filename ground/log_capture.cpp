// Capture of the flight-log dump into flight.tsv.
#include "ground/log_capture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ground {

const std::string_view kLogHeaderLine =
    "%Time\tLoopPeriod\tX_Current_Position\tY_Current_Position\tZ_Current_Position\t"
    "Cam_Meas_Roll\tCam_Meas_Pitch\tCam_Meas_Yaw\tQuad_Meas_Roll\tQuad_Meas_Pitch\t"
    "roll_velocity\tpitch_velocity\tyaw_velocity\tX_setpoint\tY_setpoint\tZ_setpoint\t"
    "Roll_setpoint\tPitch_setpoint\tYaw_setpoint\tRoll_vel_setpoint\tPitch_vel_setpoint\t"
    "Yaw_vel_setpoint\tPID_x\tPID_y\tPID_z\tPID_roll\tPID_pitch\tPID_yaw\tPID_roll_vel\t"
    "PID_pitch_vel\tPID_yaw_vel\tRoll_trim\tPitch_trim\tYaw_trim\tThrottle_trim\tMotor_0\t"
    "Motor_1\tMotor_2\tMotor_3\n";
const std::string_view kLogUnitsLine =
    "&sec\tsec\tmeters\tmeters\tmeters\tradians\tradians\tradians\tradians\tradians\t"
    "radians//sec\tradians//sec\tradians//sec\tmeters\tmeters\tmeters\tradians\tradians\t"
    "radians\tradians//sec\tradians//sec\tradians//sec\tradians\tradians\tradians\t"
    "radians//sec\tradians//sec\tradians//sec\tnone\tnone\tnone\tnone\tnone\tnone\tnone\tnone\t"
    "none\tnone\tnone\n";

namespace {

bool isRow(std::string_view text) {
    return !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-');
}

// A row as the aircraft writes it: `columns` tab-separated numbers and its line end, or nothing.
// The checksum is a plain XOR, so two errors in one bit position pass it; such a row is damaged
// all the same. Its first two columns, the time and the loop period, come back where finite.
struct RowTimes {
    std::optional<double> time;
    std::optional<double> period;
};
std::optional<RowTimes> readRow(std::string_view row, std::size_t columns) {
    if (!isRow(row) || !row.ends_with('\n')) return std::nullopt;
    row.remove_suffix(1);
    RowTimes times;
    std::size_t fields = 0, pos = 0;
    while (pos <= row.size()) {
        const std::size_t end = std::min(row.find('\t', pos), row.size());
        double v = 0;
        auto [p, ec] = std::from_chars(row.data() + pos, row.data() + end, v);
        if (ec != std::errc() || p != row.data() + end || end == pos) return std::nullopt;
        if (std::isfinite(v)) {
            if (fields == 0) times.time = v;
            if (fields == 1) times.period = v;
        }
        ++fields;
        pos = end + 1;
    }
    if (fields != columns) return std::nullopt;
    return times;
}

std::size_t headerColumns(std::string_view text) {
    const std::size_t at = text.starts_with('%') ? 0 : text.find("\n%") + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    return static_cast<std::size_t>(std::count(text.begin() + at, text.begin() + end, '\t')) + 1;
}

}  // namespace

std::optional<std::size_t> declaredSampleSize(std::string_view text) {
    constexpr std::string_view key = "# Sample size: ";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.starts_with(key)) {
            line.remove_prefix(key.size());
            std::size_t n = 0;
            auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
            if (ec == std::errc() && p != line.data()) return n;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

void LogCapture::addPacket(std::string_view text, Time at) {
    // The first packet holds the comment block, header and units; every later one is a row.
    if (!progress_.declared) progress_.declared = declaredSampleSize(text);
    const bool block = text.starts_with('#') || text.starts_with('%');
    std::optional<RowTimes> row;
    if (!block) {
        row = readRow(text, headerSeen_ ? columns_ : kLogColumns);
        if (!row) {
            addDamaged(at);
            return;
        }
    }
    Piece piece;
    piece.text = std::string(text);
    if (row) {
        if (!headerSeen_) {
            // The first packet was lost: the rows still get the header every dump carries, so
            // the file loads as any other.
            Piece header;
            if (!text_.empty() && text_.back() != '\n') header.text = "\n";
            header.text += kLogHeaderLine;
            header.text += kLogUnitsLine;
            append(std::move(header), at);
            headerSeen_ = true;
            columns_ = kLogColumns;
        }
        ++progress_.rows;
        piece.time = row->time;
        piece.period = row->period;
    } else if (text.starts_with('%') || text.find("\n%") != std::string_view::npos) {
        headerSeen_ = true;
        columns_ = headerColumns(text);
    }
    append(std::move(piece), at);
    if (listener_) listener_(progress_);
}

void LogCapture::addDamaged(Time at) {
    ++progress_.damaged;
    // The marker must stand on a line of its own even after a text without its line end.
    Piece piece;
    piece.damaged = true;
    piece.text = !text_.empty() && text_.back() != '\n' ? "\n" : "";
    piece.text += kDamagedLine;
    append(std::move(piece), at);
    if (listener_) listener_(progress_);
}

void LogCapture::saveTo(std::filesystem::path path) {
    path_ = std::move(path);
    file_.close();
    if (started()) {
        file_.open(path_, std::ios::binary | std::ios::trunc);
        file_ << text_;
        file_.flush();
    }
}

void LogCapture::append(Piece piece, Time at) {
    if (!firstAt_) {
        firstAt_ = at;
        if (!path_.empty()) file_.open(path_, std::ios::binary | std::ios::trunc);
    }
    lastAt_ = at;
    text_.append(piece.text);
    if (file_.is_open()) {
        file_ << piece.text;
        file_.flush();
    }
    pieces_.push_back(std::move(piece));
}

std::string LogCapture::rebuild(std::size_t& missing) const {
    std::string out;
    missing = 0;
    if (!progress_.declared || progress_.rows + progress_.damaged >= *progress_.declared) {
        for (const Piece& p : pieces_) out += p.text;
        return out;
    }
    const std::size_t lost = *progress_.declared - progress_.rows - progress_.damaged;

    // The loop's period: the median of the rows' own, robust against the odd long iteration.
    std::vector<double> periods;
    for (const Piece& p : pieces_)
        if (p.period && *p.period > 0) periods.push_back(*p.period);
    double period = 0;
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        period = periods[periods.size() / 2];
    }

    // Between two rows the time column moves one period per iteration; each damaged packet
    // between them stands for one row already. The smallest gaps take the missing rows first: a
    // stretch flown in manual mode leaves a gap of its own, usually far longer.
    struct Gap {
        std::size_t piece;
        std::size_t rows;
    };
    std::vector<Gap> gaps;
    if (period > 0) {
        std::optional<double> lastTime;
        std::size_t damagedSince = 0;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            const Piece& p = pieces_[i];
            if (p.damaged) ++damagedSince;
            if (!p.time) continue;
            if (lastTime) {
                const long long steps = std::llround((*p.time - *lastTime) / period);
                const long long rows = steps - 1 - static_cast<long long>(damagedSince);
                if (rows > 0) gaps.push_back({i, static_cast<std::size_t>(rows)});
            }
            lastTime = p.time;
            damagedSince = 0;
        }
    }
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const Gap& a, const Gap& b) { return a.rows < b.rows; });
    std::vector<std::size_t> marks(pieces_.size() + 1, 0);
    std::size_t left = lost;
    for (const Gap& g : gaps) {
        if (left == 0) break;
        marks[g.piece] = std::min(g.rows, left);
        left -= marks[g.piece];
    }
    marks[pieces_.size()] = left;  // rows with no gap to hold them: lost at the end

    auto mark = [&out](std::size_t n) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += std::string(kMissingPrefix) + std::to_string(n) + "\n";
    };
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (marks[i]) mark(marks[i]);
        out += pieces_[i].text;
    }
    if (marks[pieces_.size()]) mark(marks[pieces_.size()]);
    missing = lost;
    return out;
}

void LogCapture::finish() {
    if (!started()) return;
    std::size_t missing = 0;
    std::string text = rebuild(missing);
    progress_.missing = missing;
    if (text == text_) return;
    text_ = std::move(text);
    if (!path_.empty()) {
        file_.close();
        file_.open(path_, std::ios::binary | std::ios::trunc);
        file_ << text_;
        file_.flush();
    }
}

}  // namespace ground
