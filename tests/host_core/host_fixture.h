// Every host-core test starts and ends with the stand-in host reset.
#ifndef CGTEST_HOST_CORE_FIXTURE_H
#define CGTEST_HOST_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include "cghost/control.h"

class HostCore : public ::testing::Test {
protected:
    void SetUp() override { cghostReset(); }
    void TearDown() override { cghostReset(); }
};

#endif  // CGTEST_HOST_CORE_FIXTURE_H
