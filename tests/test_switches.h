// Switches of the higher subsystems that the test main watches around each test beside the
// core ones (see tests/test_main.cpp). A suite names them in a file of its own with a static
// `pwtest::WatchSwitch` object (tests/support/switches holds those of the script engine).
#pragma once

#include <functional>
#include <vector>

namespace pwtest {

struct WatchedSwitch {
    const char* name;
    std::function<long long()> read;
    std::function<void(long long)> write;
};

inline std::vector<WatchedSwitch>& WatchedSwitches() {
    static std::vector<WatchedSwitch> list;
    return list;
}

struct WatchSwitch {
    WatchSwitch(const char* name, std::function<long long()> read, std::function<void(long long)> write) {
        WatchedSwitches().push_back({name, std::move(read), std::move(write)});
    }
};

} // namespace pwtest
