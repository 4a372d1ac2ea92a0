// Linked lists: order in both directions, count, unlinking and insertion at
// the ends and in the middle, index lookup bounds.
#include <gtest/gtest.h>

#include <vector>

#include "cg/host.h"

namespace {

struct Item {
    LstNode node;  // first member: the node header
    int value;
};

// The cast holds because node sits at offset zero in Item; a member placed before it would make
// every value come from the wrong address.
int valueOf(const LstNode* n) { return reinterpret_cast<const Item*>(n)->value; }

// The values head to tail; fails the test when the backward links, the tail
// or the count disagree with the forward walk.
std::vector<int> values(const LstList& list) {
    std::vector<int> fwd, back;
    for (LstNode* n = lstFirst(&list); n != nullptr; n = lstNext(n)) fwd.push_back(valueOf(n));
    // Each value goes in at the front, so a walk over 2, 1, 0 leaves back as 0, 1, 2 and it
    // compares directly with fwd.
    for (LstNode* n = lstLast(&list); n != nullptr; n = lstPrev(n)) back.insert(back.begin(), valueOf(n));
    EXPECT_EQ(fwd, back);
    EXPECT_EQ(lstCount(&list), static_cast<int32_t>(fwd.size()));
    // An empty list has no end nodes to dereference.
    if (!fwd.empty()) {
        EXPECT_EQ(lstFirst(&list)->prev, nullptr);
        EXPECT_EQ(lstLast(&list)->next, nullptr);
    }
    return fwd;
}

class HostCoreLists : public ::testing::Test {
protected:
    void SetUp() override {
        lstInit(&list);
        // Value equals index, so the expected vectors in the tests also name the items.
        for (int i = 0; i < 5; ++i) items[i].value = i;
    }
    // Appends to whatever the list already holds, so a loop over cases has to call lstInit first.
    // n may be at most 5, the size of items.
    void fill(int n) {
        for (int i = 0; i < n; ++i) lstAddTail(&list, &items[i].node);
    }
    LstList list;
    Item items[5];
};

TEST_F(HostCoreLists, EmptyListAndAddTail) {
    EXPECT_EQ(lstFirst(&list), nullptr);
    EXPECT_EQ(lstLast(&list), nullptr);
    EXPECT_EQ(lstRemHead(&list), nullptr);
    EXPECT_EQ(lstNodeAt(&list, 0), nullptr);
    EXPECT_EQ(values(list), std::vector<int>{});
    fill(3);
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2}));
}

TEST_F(HostCoreLists, RemHeadUnlinksInOrder) {
    fill(3);
    for (int i = 0; i < 3; ++i) {
        LstNode* n = lstRemHead(&list);
        ASSERT_EQ(n, &items[i].node);
        EXPECT_EQ(n->next, nullptr);
        EXPECT_EQ(n->prev, nullptr);
        // Called for the checks inside it: both walks and the count must still agree after each
        // removal.
        values(list);
    }
    EXPECT_EQ(lstRemHead(&list), nullptr);
    EXPECT_EQ(lstFirst(&list), nullptr);
    EXPECT_EQ(lstLast(&list), nullptr);
    // The emptied list takes new nodes again.
    lstAddTail(&list, &items[4].node);
    EXPECT_EQ(values(list), std::vector<int>{4});
}

TEST_F(HostCoreLists, RemoveAtEndsAndMiddle) {
    // The order of removal matters: in {1, 2, 0, 3} two middle nodes go first, then 0 leaves as
    // the head, and 3 is by then the sole node, head and tail at once.
    struct Case {
        std::vector<int> remove;
        std::vector<int> left;
    } cases[] = {
        {{0}, {1, 2, 3}},   {{3}, {0, 1, 2}},      {{2}, {0, 1, 3}},
        {{0, 3}, {1, 2}},   {{1, 2, 0, 3}, {}},
    };
    for (const Case& c : cases) {
        lstInit(&list);
        fill(4);
        for (int v : c.remove) {
            lstRemove(&list, &items[v].node);
            EXPECT_EQ(items[v].node.next, nullptr);
            EXPECT_EQ(items[v].node.prev, nullptr);
        }
        EXPECT_EQ(values(list), c.left) << "removing " << c.remove.size() << " starting with "
                                        << c.remove[0];
    }
}

TEST_F(HostCoreLists, InsertLinksDirectlyAfterReference) {
    // Item 4 goes into the list 0, 1, 2. A null reference puts it at the head; reference 2 is the
    // tail, so item 4 becomes the new tail.
    struct Case {
        int reference;  // -1: null reference
        std::vector<int> after;
    } cases[] = {
        {-1, {4, 0, 1, 2}}, {0, {0, 4, 1, 2}}, {1, {0, 1, 4, 2}}, {2, {0, 1, 2, 4}},
    };
    for (const Case& c : cases) {
        lstInit(&list);
        fill(3);
        lstInsert(&list, c.reference < 0 ? nullptr : &items[c.reference].node, &items[4].node);
        EXPECT_EQ(values(list), c.after) << "reference " << c.reference;
    }
    // Into an empty list, with a null reference, and then after the new tail.
    lstInit(&list);
    lstInsert(&list, nullptr, &items[0].node);
    lstInsert(&list, &items[0].node, &items[1].node);
    EXPECT_EQ(values(list), (std::vector<int>{0, 1}));
    // Item 2 lands behind item 1 only if the insertion after the old tail also moved the list's
    // tail.
    lstAddTail(&list, &items[2].node);
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2}));
}

TEST_F(HostCoreLists, NodeAtBounds) {
    fill(5);
    // Five nodes make 0 to 4 the valid indices; -1 and 5 lie just outside, and the two extremes
    // would upset index arithmetic that overflows.
    const struct {
        int32_t index;
        int expected;  // -1: null
    } cases[] = {{-1, -1}, {INT32_MIN, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, -1}, {INT32_MAX, -1}};
    for (const auto& c : cases) {
        LstNode* n = lstNodeAt(&list, c.index);
        if (c.expected < 0)
            EXPECT_EQ(n, nullptr) << "index " << c.index;
        else
            EXPECT_EQ(n, &items[c.expected].node) << "index " << c.index;
    }
}

}  // namespace
