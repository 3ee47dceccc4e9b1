// A 32-bit little-endian ARM ELF executable as the board's loader sees it: the loadable segments
// with their bytes, the entry point, and the symbol table (functions and objects) for finding the
// image's own addresses by name and naming an address in a report.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::image {

struct ElfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ElfSegment {
    std::uint32_t address = 0;  // physical = virtual on this board
    std::uint32_t memSize = 0;  // bytes in memory; past the file's bytes they are zero
    std::vector<std::uint8_t> bytes;
    bool executable = false;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t address = 0;  // with the Thumb bit cleared
    std::uint32_t size = 0;
    bool function = false;
    bool thumb = false;
};

class ElfFile {
public:
    // Throws ElfError naming what is wrong (not a file, not ELF32 little-endian ARM, a segment
    // outside the file...).
    static ElfFile load(const std::string& path);
    static ElfFile parse(const std::vector<std::uint8_t>& data, const std::string& what);

    std::uint32_t entry() const { return entry_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }

    std::optional<std::uint32_t> address(const std::string& name) const;
    const ElfSymbol* symbol(const std::string& name) const;
    // The function or object that holds addr, as "name+0xOFF"; "?" when no symbol covers it.
    std::string describe(std::uint32_t addr) const;

private:
    std::uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::map<std::string, ElfSymbol> byName_;
    std::map<std::uint32_t, ElfSymbol> byAddress_;  // sized symbols only
};

}  // namespace sim::image
