/*
 * Opens the CPU emulator's shared library at run time and fills a table of function pointers from
 * it. openUnicorn hands back a table with every slot resolved or throws, so callers need no null
 * checks on the slots. unicorn() keeps one such table for the whole process.
 */
#include "sim/image/unicorn_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace sim::image {
namespace {

template <typename Fn>
void resolve(void* handle, const char* soname, Fn& slot, const char* name) {
    void* p = dlsym(handle, name);
    if (!p)
        throw std::runtime_error(std::string("the CPU emulator's library ") + soname + " has no " +
                                 name + " (a Unicorn of version 2 is needed)");
    slot = reinterpret_cast<Fn>(p);
}

}  // namespace

UnicornLibrary openUnicorn(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message once read and may return null, so it is called once and its
        // result tested before it joins the string.
        const char* why = dlerror();
        throw std::runtime_error(std::string("cannot load the CPU emulator's library ") + soname +
                                 " (Debian package libunicorn2; `./quad setup` installs it): " +
                                 (why ? why : "unknown error"));
    }
    // The handle stays open for the process: emulator engines may live until exit.
    UnicornLibrary lib{};
    // One missing symbol gives up the whole table: the handle is closed again before the exception
    // goes on, so a failed call leaves no library reference behind.
    try {
        resolve(handle, soname, lib.uc_open, "uc_open");
        resolve(handle, soname, lib.uc_close, "uc_close");
        resolve(handle, soname, lib.uc_ctl, "uc_ctl");
        resolve(handle, soname, lib.uc_strerror, "uc_strerror");
        resolve(handle, soname, lib.uc_mem_map, "uc_mem_map");
        resolve(handle, soname, lib.uc_mmio_map, "uc_mmio_map");
        resolve(handle, soname, lib.uc_mem_read, "uc_mem_read");
        resolve(handle, soname, lib.uc_mem_write, "uc_mem_write");
        resolve(handle, soname, lib.uc_reg_read, "uc_reg_read");
        resolve(handle, soname, lib.uc_reg_write, "uc_reg_write");
        resolve(handle, soname, lib.uc_emu_start, "uc_emu_start");
        resolve(handle, soname, lib.uc_emu_stop, "uc_emu_stop");
        resolve(handle, soname, lib.uc_hook_add, "uc_hook_add");
        resolve(handle, soname, lib.uc_hook_del, "uc_hook_del");
    } catch (...) {
        dlclose(handle);
        throw;
    }
    return lib;
}

const UnicornLibrary& unicorn() {
    // If openUnicorn throws, the static stays uninitialised and the next call tries again.
    static const UnicornLibrary lib = openUnicorn(kUnicornSoname);
    return lib;
}

}  // namespace sim::image
