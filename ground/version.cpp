// Identity of the ground-station library.
namespace ground {
const char* version() { return "0.1"; }
}  // namespace ground
