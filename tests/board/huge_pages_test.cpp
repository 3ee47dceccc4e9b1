// The big-table allocator: a big request gets a mapping of its own, aligned to 2 MiB, spanning
// whole huge pages and advised for huge pages; a small one comes from the heap; what is given back
// is unmapped whole.
#include "sim/board/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sim {
namespace {

struct Mapping {
    std::uintptr_t from = 0, to = 0;
    bool hugeAdvised = false;  // "hg" among the mapping's VmFlags
};

// The mapping of this process that holds `address`, from /proc/self/smaps.
std::optional<Mapping> mappingOf(const void* address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::optional<Mapping> found;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            if (found) break;  // the next mapping's head: the found one's fields are done
            if (a >= from && a < to) found = Mapping{from, to, false};
            continue;
        }
        if (found && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            std::string f;
            while (flags >> f) found->hugeAdvised |= f == "hg";
        }
    }
    return found;
}

// The bytes of all this process's mappings together.
std::size_t mappedBytes() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::size_t total = 0;
    while (std::getline(maps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to) total += to - from;
    }
    return total;
}

using Bytes = std::vector<unsigned char, HugePageAllocator<unsigned char>>;

TEST(HugePagesTest, ABigRequestIsAnAlignedMappingOfWholeHugePagesAdvisedForThem) {
    struct Case {
        std::size_t bytes, span;
    };
    const Case cases[] = {
        {kHugePageMinBytes, kHugePageBytes},                // the smallest that maps
        {kHugePageBytes, kHugePageBytes},                   // exactly one huge page
        {kHugePageBytes + 1, 2 * kHugePageBytes},           // one byte over
        {3 * kHugePageBytes - 4096, 3 * kHugePageBytes},    // within the third
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Bytes table;
        table.reserve(c.bytes);
        const auto p = reinterpret_cast<std::uintptr_t>(table.data());
        EXPECT_EQ(p % kHugePageBytes, 0u);
        const auto m = mappingOf(table.data());
        ASSERT_TRUE(m);
        // The trimmed ends: the mapping is exactly the span, nothing before it or after.
        EXPECT_EQ(m->from, p);
        EXPECT_EQ(m->to, p + c.span);
        EXPECT_TRUE(m->hugeAdvised);
        // All of it is writable and keeps what was written.
        table.resize(c.bytes);
        for (std::size_t i = 0; i + 1 < c.bytes; i += 4096) table[i] = static_cast<unsigned char>(i >> 12);
        table.back() = 0xA5;
        for (std::size_t i = 0; i + 1 < c.bytes; i += 4096) ASSERT_EQ(table[i], static_cast<unsigned char>(i >> 12));
        EXPECT_EQ(table.back(), 0xA5);
    }
}

TEST(HugePagesTest, ASmallRequestComesFromTheHeapUnadvised) {
    Bytes table;
    table.reserve(kHugePageMinBytes - 1);
    const auto m = mappingOf(table.data());
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->hugeAdvised);
    table.assign(kHugePageMinBytes - 1, 7);
    EXPECT_EQ(table.back(), 7);
}

TEST(HugePagesTest, ARequestGivenBackLeavesNoAddressSpaceBehind) {
    // The ends trimmed at the mapping and the whole span given back: after each round trip the
    // process maps exactly what it mapped before.
    const std::size_t sizes[] = {kHugePageMinBytes, kHugePageBytes, kHugePageBytes + 1, 3 * kHugePageBytes - 4096};
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        HugePageAllocator<unsigned char> alloc;
        const std::size_t before = mappedBytes();
        unsigned char* p = alloc.allocate(bytes);
        p[0] = p[bytes - 1] = 1;
        EXPECT_GE(mappedBytes(), before + bytes);
        alloc.deallocate(p, bytes);
        EXPECT_EQ(mappedBytes(), before);
    }
}

TEST(HugePagesTest, WhatIsGivenBackIsUnmappedWhole) {
    // Neither huge page of a table given back stays mapped as ours (a mapping there now is
    // someone else's, not advised).
    const auto gone = [](std::uintptr_t first) {
        for (std::uintptr_t page : {first, first + kHugePageBytes - 1, first + kHugePageBytes,
                                    first + 2 * kHugePageBytes - 1}) {
            const auto m = mappingOf(reinterpret_cast<const void*>(page));
            EXPECT_TRUE(!m || !m->hugeAdvised) << std::hex << page;
        }
    };
    Bytes table(kHugePageBytes + 1, 1);  // two huge pages
    const auto first = reinterpret_cast<std::uintptr_t>(table.data());
    // Growing moves the rows to a new mapping (taken while the old one still stands) and gives
    // the old one back.
    table.resize(5 * kHugePageBytes, 2);
    EXPECT_EQ(table[kHugePageBytes], 1);
    EXPECT_EQ(table.back(), 2);
    gone(first);
    const auto second = reinterpret_cast<std::uintptr_t>(table.data());
    Bytes().swap(table);
    gone(second);
    gone(second + 2 * kHugePageBytes);
    gone(second + 3 * kHugePageBytes);
}

}  // namespace
}  // namespace sim
