// Flight log reader.
#include "sim/scenario/flight_log.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <thread>

namespace sim::scenario {

namespace {

std::vector<std::string> splitTabs(std::string_view line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.emplace_back(line.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return out;
}

// The aircraft writes the sample size as a whole number of at least 0; anything else (a sign, a
// trailing word, a number too large for a row count) leaves it unknown.
std::optional<int> sampleSize(std::string_view text) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0 || text.starts_with('-'))
        return std::nullopt;
    return n;
}

// A field as strtod reads it, whole. from_chars reads a plain decimal number to the same double
// (both round correctly) many times faster; whatever it does not take whole (a sign '+', leading
// blanks, a hexadecimal number, a value out of range) goes to strtod as before.
bool readNumber(std::string_view field, double& value) {
    if (field.empty()) return false;
    const auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec == std::errc() && p == field.data() + field.size()) return true;
    const std::string copy(field);
    char* stop = nullptr;
    value = std::strtod(copy.c_str(), &stop);
    return stop && *stop == '\0';
}

// What one stretch of the text gives: its part of the log, and what merging the stretches in order
// must know to come out as reading the whole text line by line would.
struct Piece {
    FlightLog log;
    bool sawSize = false, sawHeader = false, sawUnits = false;
    std::vector<int> missing;  // each "# missing rows: N" as it came
};

void parseLines(std::string_view text, Piece& piece) {
    FlightLog& log = piece.log;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line[0] == '#') {
            constexpr std::string_view kSize = "# Sample size: ";
            if (line.substr(0, kSize.size()) == kSize) {
                log.declaredRows = sampleSize(line.substr(kSize.size()));
                piece.sawSize = true;
            }
            else if (line == "# damaged packet")
                ++log.damagedPackets;
            else if (line.starts_with("# missing rows: "))
            {
                // A count that does not fit is not taken (atoi's result would be undefined).
                const std::string_view n = line.substr(16);
                int v = 0;
                auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
                if (ec == std::errc() && p == n.data() + n.size() && v > 0) piece.missing.push_back(v);
            }
            continue;
        }
        if (line[0] == '%') {
            log.header = splitTabs(line.substr(1));
            piece.sawHeader = true;
            continue;
        }
        if (line[0] == '&') {
            log.units = splitTabs(line.substr(1));
            piece.sawUnits = true;
            continue;
        }
        std::array<double, col::kCount> row{};
        std::size_t fields = 0;
        bool ok = true;
        for (std::size_t start = 0; ok;) {
            const std::size_t tab = line.find('\t', start);
            const std::string_view field = line.substr(
                start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            if (fields == row.size()) {
                ok = false;  // more fields than columns
                break;
            }
            ok = readNumber(field, row[fields++]);
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        ok = ok && fields == row.size();
        if (ok)
            log.rows.push_back(row);
        else
            ++log.malformedLines;
    }
}

}  // namespace

FlightLog parseFlightLog(std::string_view text, std::size_t stretches) {
    // A whole flight's log (a megabyte, 4,000 rows of 39 numbers) is read in stretches of whole
    // lines side by side, one thread each, and put together in order: the run's end waits for
    // the slowest stretch instead of all of them.
    constexpr std::size_t kStretch = 128 * 1024;
    constexpr std::size_t kMaxStretches = 4;
    if (stretches == 0) stretches = std::clamp<std::size_t>(text.size() / kStretch, 1, kMaxStretches);
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0, k = 1; begin < text.size(); ++k) {
        // Each stretch ends at the first line's end from its share on. A line longer than a
        // share ends the one before past this share's start: this stretch then ends there too,
        // empty, and is left out.
        std::size_t end = k == stretches ? text.size() : text.size() * k / stretches;
        end = text.find('\n', end);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (end > begin) parts.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    std::vector<Piece> pieces(parts.size());
    std::vector<std::exception_ptr> errors(parts.size());
    {
        std::vector<std::jthread> others;
        for (std::size_t i = 1; i < parts.size(); ++i)
            others.emplace_back([&pieces, &parts, &errors, i] {
                try {
                    parseLines(parts[i], pieces[i]);
                } catch (...) {
                    errors[i] = std::current_exception();  // out of memory: the caller's to know
                }
            });
        if (!parts.empty()) parseLines(parts[0], pieces[0]);
    }
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);

    FlightLog log;
    std::size_t rows = 0;
    for (const Piece& p : pieces) rows += p.log.rows.size();
    log.rows.reserve(rows);
    for (Piece& p : pieces) {
        if (p.sawSize) log.declaredRows = p.log.declaredRows;
        if (p.sawHeader) log.header = std::move(p.log.header);
        if (p.sawUnits) log.units = std::move(p.log.units);
        log.damagedPackets += p.log.damagedPackets;
        log.malformedLines += p.log.malformedLines;
        // A count that does not fit is not taken (atoi's result would be undefined).
        for (int v : p.missing)
            if (log.missingRows <= INT_MAX - v) log.missingRows += v;
        log.rows.insert(log.rows.end(), p.log.rows.begin(), p.log.rows.end());
    }
    return log;
}

}  // namespace sim::scenario
