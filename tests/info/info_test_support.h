// Shared by the tests that fetch software information over loopback: how a
// record compares and prints, what it holds before each fetch, and a fixture
// that keeps proxies out and resets the record and the server address.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "info/software_info.h"
#include "sim_world.h"

inline bool operator==(const SoftwareInfo& a, const SoftwareInfo& b) {
    return a.id == b.id && a.name == b.name && a.version == b.version && a.announcement == b.announcement &&
           a.download_url == b.download_url;
}

inline void PrintTo(const SoftwareInfo& info, std::ostream* out) {
    *out << "{" << info.id << ", \"" << info.name.substr(0, 80) << "\" (" << info.name.size() << " bytes), \""
         << info.version << "\", \"" << info.announcement.substr(0, 80) << "\" (" << info.announcement.size()
         << " bytes)}";
}

namespace info_test {

// What software_info holds before each fetch, so that "unchanged" and "partly
// replaced" can be told apart from "emptied".
inline const SoftwareInfo previous{77, "old name", "old version", "old announcement", ""};

class LoopbackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The requests go to loopback; a proxy from the environment must not
        // intercept them.
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
        software_info = previous;
        sim::take_diagnostics();
    }
    void TearDown() override {
        software_info = SoftwareInfo{};
        ::unsetenv("HOOPWRIGHT_INFO_SERVER");
    }
    static void point_at(const std::string& base_address) {
        ::setenv("HOOPWRIGHT_INFO_SERVER", base_address.c_str(), 1);
    }
};

}  // namespace info_test
