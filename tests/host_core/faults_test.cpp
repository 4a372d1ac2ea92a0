// Fault injection from a call on, the call counts the sweep reads, and the
// host's count of the plug-ins' element nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cg/host.h"
#include "cghost/control.h"
#include "host_fixture.h"

using HostCoreFaults = HostCore;

TEST_F(HostCoreFaults, FromTheNthCallOnEveryCallFails) {
    EXPECT_EQ(cghostFaultAddFrom("opAllocImage", 3), 0);
    EXPECT_EQ(cghostFaultAddFrom("opNothing", 1), -1);
    EXPECT_EQ(cghostFaultAddFrom("opAllocImage", 0), -1);
    std::vector<bool> got;
    for (int i = 0; i < 6; ++i) {
        OpImage* a = opAllocImage(0, 0, 1, 0);
        got.push_back(a != nullptr);
        if (a != nullptr) opFreeImage(a);
    }
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, false, false, false}));
    EXPECT_EQ(cghostFaultCalls("opAllocImage"), 6);
    EXPECT_EQ(cghostFaultFailed("opAllocImage"), 4);
    EXPECT_EQ(cghostFaultCalls("opCloneImage"), 0);
    EXPECT_EQ(cghostFaultCalls("opNothing"), -1);

    // A single fault before the onward one adds to it; an earlier onward
    // start wins over a later one.
    cghostFaultsClear();
    cghostFaultAdd("tlBoundingBox", 1);
    cghostFaultAddFrom("tlBoundingBox", 4);
    cghostFaultAddFrom("tlBoundingBox", 3);
    std::string seen;
    for (int i = 0; i < 5; ++i) seen += cghostFaultHit("tlBoundingBox") ? 'x' : '.';
    EXPECT_EQ(seen, "x.xxx");
    EXPECT_EQ(cghostFaultFailed("tlBoundingBox"), 4);
    cghostReset();
    EXPECT_EQ(cghostFaultCalls("tlBoundingBox"), 0);
    EXPECT_EQ(cghostFaultHit("tlBoundingBox"), 0);
}

TEST_F(HostCoreFaults, NamesAndNodeCount) {
    std::vector<std::string> names;
    for (int i = 0; cghostFaultName(i) != nullptr; ++i) names.push_back(cghostFaultName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"opGetField", "opAllocImage", "opCloneImage",
                                               "tlCreateBoxImage", "tlCreateLineImage",
                                               "tlBoundingBox", "tlPenPosition", "node"}));
    EXPECT_EQ(cghostFaultName(-1), nullptr);

    // The node allocation is failed and counted like a host call.
    EXPECT_EQ(cghostFaultAdd("node", 2), 0);
    EXPECT_EQ(cghostFaultHit("node"), 0);
    EXPECT_EQ(cghostFaultHit("node"), 1);
    cghostNodeCount(1);
    cghostNodeCount(1);
    cghostNodeCount(-1);
    EXPECT_EQ(cghostLiveNodeCount(), 1);
    cghostReset();
    EXPECT_EQ(cghostLiveNodeCount(), 0);
}
