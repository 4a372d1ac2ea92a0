// The dispatcher shared by every entry function.
#include <gtest/gtest.h>

#include <cstring>

#include "cg/operator.h"

namespace {

// Sends command numbers through entry to cg::dispatch, with handlers that count their calls and
// return distinct values, so routing and result are checked together. Command 1 gives setup's -1
// and 3 gives render's 7. The other four commands yield 0, and just one of them runs cleanup.
struct Calls {
    int setup = 0, render = 0, cleanup = 0;
};

int32_t setup(const OperatorContext&, Calls& c) { return ++c.setup, -1; }
int32_t render(const OperatorContext&, Calls& c) { return ++c.render, 7; }
void cleanup(Calls& c) { ++c.cleanup; }

int32_t entry(OperatorContext* ctx) { return cg::dispatch<Calls>(ctx, setup, render, cleanup); }

TEST(Dispatch, CommandsAndMissingRecords) {
    Calls calls;
    OperatorContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.privateData = &calls;
    struct Case {
        uint16_t command;
        int32_t result;
    };
    for (const Case& c : {Case{1, -1}, Case{3, 7}, Case{2, 0}, Case{0, 0}, Case{4, 0}, Case{0xffff, 0}}) {
        ctx.command = c.command;
        EXPECT_EQ(entry(&ctx), c.result) << c.command;
    }
    EXPECT_EQ(calls.setup, 1);
    EXPECT_EQ(calls.render, 1);
    EXPECT_EQ(calls.cleanup, 1);

    EXPECT_EQ(entry(nullptr), -1);
    ctx.privateData = nullptr;
    for (uint16_t command : {0, 1, 2, 3, 4}) {
        ctx.command = command;
        EXPECT_EQ(entry(&ctx), -1) << command;
    }
    // Three is the total left by the first loop, so neither the null context nor the null record
    // reached a handler.
    EXPECT_EQ(calls.setup + calls.render + calls.cleanup, 3);
}

}  // namespace
