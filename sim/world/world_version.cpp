// Identity of the world library.
namespace sim::world {
const char* version() { return "0.1"; }
}  // namespace sim::world
