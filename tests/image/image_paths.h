// Where the tests of the emulated board image find the images: the zynq preset's build beside
// this one (./quad test builds it first).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace image_test {

inline std::string boardImage(const std::string& name) {
    return std::string(QUAD_SOURCE_DIR) + "/build/zynq/system_bsp/zynq/" + name + ".elf";
}

// Skips the calling test when the image was not built (a host-only developer's tree).
#define REQUIRE_IMAGE(path)                                                       \
    if (!std::filesystem::exists(path))                                            \
    GTEST_SKIP() << (path) << " is not built: cmake --build --preset zynq first"

}  // namespace image_test
