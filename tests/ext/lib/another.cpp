// A second test library, reached through external_define and external_call.
#include <string>

extern "C" {
double another_twice(double x) { return 2.0 * x; }
const char* another_greet(const char* name) {
    static std::string held;
    held = std::string("hello ") + (name ? name : "");
    return held.c_str();
}
}
