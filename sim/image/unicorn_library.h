// The CPU emulator's library, loaded the first time a board image is flown.
//
// quad-sim flies the host firmware far more often than a board image, and linking the emulator's
// shared library made every process pay for binding its tens of thousands of symbols at start-up
// (about 6 ms of a 12 ms start, in every run, test and campaign flight). So nothing links it: the
// image runner asks for it here, and only then is it opened.
#pragma once

#include <unicorn/unicorn.h>

namespace sim::image {

// The entry points the image runner uses, resolved from the system's libunicorn.
struct UnicornLibrary {
    decltype(&::uc_open) uc_open;
    decltype(&::uc_close) uc_close;
    decltype(&::uc_ctl) uc_ctl;
    decltype(&::uc_strerror) uc_strerror;
    decltype(&::uc_mem_map) uc_mem_map;
    decltype(&::uc_mmio_map) uc_mmio_map;
    decltype(&::uc_mem_read) uc_mem_read;
    decltype(&::uc_mem_write) uc_mem_write;
    decltype(&::uc_reg_read) uc_reg_read;
    decltype(&::uc_reg_write) uc_reg_write;
    decltype(&::uc_emu_start) uc_emu_start;
    decltype(&::uc_emu_stop) uc_emu_stop;
    decltype(&::uc_hook_add) uc_hook_add;
    decltype(&::uc_hook_del) uc_hook_del;
};

// The soname Debian's libunicorn2 installs; the headers we compile against are its -dev package's.
inline constexpr const char* kUnicornSoname = "libunicorn.so.2";

// Opens the library of that soname and resolves every entry point. Throws std::runtime_error
// naming the library and the package that provides it when it cannot be opened or lacks one.
UnicornLibrary openUnicorn(const char* soname);

// The system's library, opened on the first call (thread-safe), as openUnicorn(kUnicornSoname).
const UnicornLibrary& unicorn();

}  // namespace sim::image
