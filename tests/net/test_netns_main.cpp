// Entry of the tests that send packets: they run only inside a private network
// namespace (run_in_netns.sh makes one), never on the machine's own interfaces.
#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    if (!nettest::InPrivateNetns(&why)) {
        std::fprintf(stderr, "net_netns_tests: refusing to run: %s\n", why.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
