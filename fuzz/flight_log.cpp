// The flight-log reader on any text.
//
// What must hold, whatever the text:
// - every line is accounted for: a comment, the header, the units, a row or a malformed line,
//   nothing dropped without being counted;
// - a row read is the one written: the rows it took, written back out at full precision, read
//   again to the same values, and the counts and sample size come back the same;
// - read in stretches side by side, the log is the one read line by line;
// - a "# damaged packet" mark is counted once per mark, and a sample size is the number its line
//   says, never one made of a line that says something else.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sim/scenario/flight_log.h"

namespace {

using sim::scenario::FlightLog;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "flight_log: %s\n", what);
    std::abort();
}

bool sameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const FlightLog log = sim::scenario::parseFlightLog(text);

    // Count the lines the way a reader of the file would.
    std::size_t candidates = 0, marks = 0;
    std::optional<std::string_view> sizeText;  // after the last "# Sample size: "
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line == "# damaged packet") ++marks;
        if (line.starts_with("# Sample size: ")) sizeText = line.substr(15);
        if (line[0] != '#' && line[0] != '%' && line[0] != '&') ++candidates;
    }
    if (log.rows.size() + static_cast<std::size_t>(log.malformedLines) != candidates)
        fail("a line that is neither a row nor counted as malformed");
    if (static_cast<std::size_t>(log.damagedPackets) != marks) fail("damaged-packet marks miscounted");
    // A sample size is taken only as the whole number the aircraft writes.
    if (log.declaredRows) {
        std::string_view digits = sizeText.value_or("");
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (digits != std::to_string(*log.declaredRows)) fail("a sample size taken from a line that does not say it");
    }

    // Read in stretches on threads of their own, put together: the same log as line by line.
    const FlightLog split = sim::scenario::parseFlightLog(text, 1 + size % 5);
    const FlightLog whole = sim::scenario::parseFlightLog(text, 1);
    if (split.declaredRows != whole.declaredRows || split.header != whole.header ||
        split.units != whole.units || split.damagedPackets != whole.damagedPackets ||
        split.missingRows != whole.missingRows || split.malformedLines != whole.malformedLines ||
        split.rows.size() != whole.rows.size())
        fail("read in stretches, the log is not the one read line by line");
    for (std::size_t r = 0; r < whole.rows.size(); ++r)
        if (std::memcmp(split.rows[r].data(), whole.rows[r].data(), sizeof whole.rows[r]) != 0)
            fail("read in stretches, a row is not the one read line by line");

    // Written back: the same rows, marks and sample size.
    std::string again;
    if (log.declaredRows) again += "# Sample size: " + std::to_string(*log.declaredRows) + "\n";
    for (int i = 0; i < log.damagedPackets; ++i) again += "# damaged packet\n";
    char field[64];
    for (const auto& row : log.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::snprintf(field, sizeof field, "%s%.17g", c ? "\t" : "", row[c]);
            again += field;
        }
        again += "\n";
    }
    const FlightLog back = sim::scenario::parseFlightLog(again);
    if (back.rows.size() != log.rows.size() || back.malformedLines != 0)
        fail("rows written back do not read back as rows");
    for (std::size_t r = 0; r < log.rows.size(); ++r)
        for (std::size_t c = 0; c < log.rows[r].size(); ++c)
            if (!sameValue(back.rows[r][c], log.rows[r][c])) fail("a value changed on the way back");
    if (back.damagedPackets != log.damagedPackets || back.declaredRows != log.declaredRows)
        fail("marks or sample size changed on the way back");
    return 0;
}
