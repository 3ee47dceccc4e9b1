// Flight log reader.
#include "sim/scenario/flight_log.h"

#include <charconv>
#include <climits>
#include <cstdlib>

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

}  // namespace

FlightLog parseFlightLog(std::string_view text) {
    FlightLog log;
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
            if (line.substr(0, kSize.size()) == kSize)
                log.declaredRows = sampleSize(line.substr(kSize.size()));
            else if (line == "# damaged packet")
                ++log.damagedPackets;
            else if (line.starts_with("# missing rows: "))
            {
                // A count that does not fit is not taken (atoi's result would be undefined).
                const std::string_view n = line.substr(16);
                int v = 0;
                auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
                if (ec == std::errc() && p == n.data() + n.size() && v > 0 && log.missingRows <= INT_MAX - v)
                    log.missingRows += v;
            }
            continue;
        }
        if (line[0] == '%') {
            log.header = splitTabs(line.substr(1));
            continue;
        }
        if (line[0] == '&') {
            log.units = splitTabs(line.substr(1));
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
    return log;
}

}  // namespace sim::scenario
