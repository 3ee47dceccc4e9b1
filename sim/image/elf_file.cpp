// Reading the board image's ELF: headers, loadable segments and the symbol table.
#include "sim/image/elf_file.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/image/little_endian.h"

namespace sim::image {

namespace {

// Turns the raw bytes of a linked 32-bit ARM executable into segments to load and two symbol
// indexes, one by name and one by start address. Loading reads the whole file and hands it to the
// parser, which checks the header, then walks the program headers, then the section headers for
// symbol tables. Header and table reads go through a bounds-checked reader, so a truncated file
// ends in an ElfError instead of a read past the buffer. Once parsed, the lookups only consult the
// two maps and never return to the file bytes.
constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEmArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPfX = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint8_t kSttObject = 1;
constexpr std::uint8_t kSttFunc = 2;

class Reader {
public:
    // Keeps references, not copies, so the bytes and the label must outlive the reader.
    Reader(const std::vector<std::uint8_t>& data, const std::string& what) : d_(data), what_(what) {}
    std::uint32_t u32(std::uint64_t at) const {
        need(at, 4);
        return le32(d_.data() + at);
    }
    std::uint16_t u16(std::uint64_t at) const {
        need(at, 2);
        return le16(d_.data() + at);
    }
    std::uint8_t u8(std::uint64_t at) const {
        need(at, 1);
        return d_[at];
    }
    void need(std::uint64_t at, std::uint64_t n) const {
        // The second test catches a 64-bit wrap, where a huge offset plus n would come out small
        // and pass the first.
        if (at + n > d_.size() || at + n < at)
            throw ElfError(what_ + ": truncated ELF (needs bytes up to " + std::to_string(at + n) +
                           ", file has " + std::to_string(d_.size()) + ")");
    }
    // Stops at a NUL, at end or at the end of the data, whichever comes first; unlike the numeric
    // reads it never throws.
    std::string str(std::uint64_t at, std::uint64_t end) const {
        std::string s;
        for (std::uint64_t i = at; i < end && i < d_.size() && d_[i] != 0; ++i)
            s.push_back(static_cast<char>(d_[i]));
        return s;
    }

private:
    const std::vector<std::uint8_t>& d_;
    const std::string& what_;
};

// "timer_start_loop()" for "_Z16timer_start_loopv"; the name itself when it is not mangled.
std::string demangle(const std::string& name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !out) return name;
    std::string s(out);
    // The demangler allocates its result with malloc, so it is copied and then released with free.
    std::free(out);
    return s;
}

// The name without its parameter list, so a C++ function is found by the name its source uses.
std::string baseName(const std::string& demangled) {
    if (demangled.empty() || demangled.back() != ')') return demangled;
    int depth = 0;
    // Scans from the back so nested parentheses pair up: in "f(void (*)(int))" the depth returns
    // to 0 only at the outer "(", leaving "f". A leading "(anonymous namespace)::" is kept.
    for (std::size_t i = demangled.size(); i-- > 0;) {
        if (demangled[i] == ')') ++depth;
        if (demangled[i] == '(' && --depth == 0) return demangled.substr(0, i);
    }
    return demangled;
}

}  // namespace

ElfFile ElfFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ElfError(path + ": cannot open");
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(data, path);
}

ElfFile ElfFile::parse(const std::vector<std::uint8_t>& data, const std::string& what) {
    Reader r(data, what);
    if (data.size() < 4 || std::memcmp(data.data(), "\x7f" "ELF", 4) != 0)
        throw ElfError(what + ": not an ELF file");
    // 52 bytes is the whole ELF32 header; this check is what allows data[4] and data[5] to be
    // indexed directly below.
    r.need(0, 52);
    if (data[4] != 1 || data[5] != 1)
        throw ElfError(what + ": not a 32-bit little-endian ELF (the board's CPU is ARMv7-A)");
    if (r.u16(16) != kEtExec) throw ElfError(what + ": not an executable (a linked image is needed)");
    if (r.u16(18) != kEmArm) throw ElfError(what + ": not an ARM executable");

    ElfFile elf;
    elf.entry_ = r.u32(24);
    const std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const std::uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    const std::uint16_t shentsize = r.u16(46), shnum = r.u16(48);

    for (std::uint16_t i = 0; i < phnum; ++i) {
        // The stride is the entry size the file states. Widening to 64 bits keeps the sum from
        // wrapping before the bounds check sees it.
        const std::uint64_t ph = phoff + static_cast<std::uint64_t>(i) * phentsize;
        if (r.u32(ph) != kPtLoad) continue;
        const std::uint32_t offset = r.u32(ph + 4), paddr = r.u32(ph + 12);
        const std::uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20), flags = r.u32(ph + 24);
        if (filesz > memsz) throw ElfError(what + ": a segment has more file bytes than memory");
        if (memsz == 0) continue;
        // Must come before the copy below, which uses plain iterators. With filesz 0x100 and memsz
        // 0x180, only 0x100 bytes are kept and memSize records the rest.
        r.need(offset, filesz);
        ElfSegment s;
        s.address = paddr;
        s.memSize = memsz;
        s.bytes.assign(data.begin() + offset, data.begin() + offset + filesz);
        s.executable = (flags & kPfX) != 0;
        elf.segments_.push_back(std::move(s));
    }
    if (elf.segments_.empty()) throw ElfError(what + ": no loadable segment");

    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::uint64_t sh = shoff + static_cast<std::uint64_t>(i) * shentsize;
        if (r.u32(sh + 4) != kShtSymtab) continue;
        const std::uint32_t symOff = r.u32(sh + 16), symSize = r.u32(sh + 20);
        const std::uint32_t link = r.u32(sh + 24), entSize = r.u32(sh + 36);
        // Fields up to byte 16 of each entry are read, and a zero size would never advance the
        // loop. The link is the index of the section holding the names.
        if (entSize < 16 || link >= shnum) throw ElfError(what + ": malformed symbol table");
        const std::uint64_t strSh = shoff + static_cast<std::uint64_t>(link) * shentsize;
        const std::uint32_t strOff = r.u32(strSh + 16), strSize = r.u32(strSh + 20);
        r.need(strOff, strSize);
        r.need(symOff, symSize);
        for (std::uint32_t at = symOff; at + entSize <= symOff + symSize; at += entSize) {
            const std::uint32_t nameOff = r.u32(at);
            const std::uint32_t value = r.u32(at + 4), size = r.u32(at + 8);
            const std::uint8_t type = r.u8(at + 12) & 0xF;
            const std::uint16_t shndx = r.u16(at + 14);
            // Section index 0 marks a symbol that is undefined here, so it has no address to
            // offer.
            if (nameOff >= strSize || shndx == 0) continue;
            const std::string raw = r.str(strOff + nameOff, strOff + strSize);
            if (raw.empty()) continue;
            if (raw[0] == '$') continue;  // mapping symbols ($a, $t, $d) name no object
            ElfSymbol s;
            s.function = type == kSttFunc;
            s.thumb = s.function && (value & 1) != 0;
            // Bit 0 of a function's value flags Thumb code: 0x8001 becomes address 0x8000 with
            // thumb set. Data addresses may be odd and stay as they are.
            s.address = s.function ? value & ~1u : value;
            s.size = size;
            s.name = demangle(raw);
            elf.byName_.emplace(raw, s);
            // emplace keeps the first entry, so overloads sharing a base name resolve to the
            // earliest in the table. For an unmangled C name this second insert usually changes
            // nothing.
            elf.byName_.emplace(baseName(s.name), s);
            // Unsized symbols are left out because describe needs a size to tell whether an
            // address falls inside.
            if (size > 0 && (type == kSttFunc || type == kSttObject)) elf.byAddress_.emplace(s.address, s);
        }
    }
    return elf;
}

// An empty result means the name is unknown, which keeps address 0 usable as a real answer.
std::optional<std::uint32_t> ElfFile::address(const std::string& name) const {
    const ElfSymbol* s = symbol(name);
    if (!s) return std::nullopt;
    return s->address;
}

// The pointer refers into this object's map, so it must not outlive the ElfFile; null means not
// found.
const ElfSymbol* ElfFile::symbol(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &it->second;
}

std::string ElfFile::describe(std::uint32_t addr) const {
    // Finds the first symbol starting after addr, then steps back to the last one starting at or
    // before it. For a symbol at 0x8000 of size 0x20, 0x8010 gives "+0x10" while 0x8020 is already
    // outside and gives "?".
    auto it = byAddress_.upper_bound(addr);
    if (it == byAddress_.begin()) return "?";
    --it;
    const ElfSymbol& s = it->second;
    if (addr - s.address >= s.size) return "?";
    const std::uint32_t off = addr - s.address;
    if (off == 0) return s.name;
    char text[16];
    std::snprintf(text, sizeof text, "+0x%x", static_cast<unsigned>(off));
    return s.name + text;
}

}  // namespace sim::image
