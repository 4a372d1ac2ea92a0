// Image registry, the image and field calls, fault and abort injection, reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cg/host.h"
#include "cghost/control.h"
#include "host_fixture.h"

namespace {

using HostCoreImages = HostCore;

std::vector<int32_t> liveIds() {
    std::vector<int32_t> ids(64);
    std::vector<int> kinds(64);
    int32_t n = cghostLiveImages(ids.data(), kinds.data(), 64);
    ids.resize(static_cast<size_t>(n));
    return ids;
}

TEST_F(HostCoreImages, IdsKindsAndLiveList) {
    OpImage* a = cghostImageCreate(CgImageBox, 8, 4, 2, 0, 4, 4);
    OpImage* b = opAllocImage(0, 0, 1, 0);
    OpImage* c = cghostImageCreate(CgImageLine, 3, 3, 0, 0, 3, 3);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(cghostImageId(a), 1);
    EXPECT_EQ(cghostImageId(b), 2);
    EXPECT_EQ(cghostImageId(c), 3);
    EXPECT_EQ(cghostImageKind(a), CgImageBox);
    EXPECT_EQ(cghostImageKind(b), CgImageAlloc);
    EXPECT_EQ(cghostImageId(nullptr), 0);
    EXPECT_EQ(cghostImageKind(nullptr), 0);
    for (int i = 0; i < 8 * 4; ++i) EXPECT_EQ(a->pixels[i], 0u);

    EXPECT_EQ(cghostImageRelease(b, 1u << CgImageAlloc), 0);
    EXPECT_FALSE(cghostImageLive(b));
    EXPECT_EQ(liveIds(), (std::vector<int32_t>{1, 3}));
    // Ids are not reused after a release.
    OpImage* d = cghostImageCreate(CgImageAlloc, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(cghostImageId(d), 4);
    EXPECT_EQ(liveIds(), (std::vector<int32_t>{1, 3, 4}));

    // Listing fewer than are live still reports the live count.
    int32_t one[1] = {0};
    EXPECT_EQ(cghostLiveImages(one, nullptr, 1), 3);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(cghostMisuseCount(), 0);
}

TEST_F(HostCoreImages, WrongKindAndUnknownReleasesAreMisuse) {
    OpImage* box = cghostImageCreate(CgImageBox, 4, 2, 0, 0, 4, 2);
    OpImage* line = cghostImageCreate(CgImageLine, 4, 2, 0, 0, 4, 2);
    EXPECT_EQ(cghostImageRelease(box, 1u << CgImageLine), -1);
    EXPECT_TRUE(cghostImageLive(box));
    opFreeImage(box);   // title images are not freed through opFreeImage
    opFreeImage(line);
    EXPECT_TRUE(cghostImageLive(box));
    EXPECT_TRUE(cghostImageLive(line));
    EXPECT_EQ(cghostMisuseCount(), 3);

    EXPECT_EQ(cghostImageRelease(line, 1u << CgImageLine), 0);
    EXPECT_EQ(cghostImageRelease(line, 1u << CgImageLine), -1);  // twice
    EXPECT_EQ(cghostImageRelease(nullptr, ~0u), -1);
    opFreeImage(nullptr);  // ignored, not a misuse
    EXPECT_EQ(cghostMisuseCount(), 5);
    EXPECT_EQ(cghostLiveImageCount(), 1);
}

TEST_F(HostCoreImages, FreeImageTakesAllocCloneAndField) {
    OpImage* imgs[] = {opAllocImage(0, 0, 1, 0), opGetField(0, 0), nullptr};
    imgs[2] = opCloneImage(imgs[1], 0);
    for (OpImage* i : imgs) {
        ASSERT_NE(i, nullptr);
        opFreeImage(i);
    }
    EXPECT_EQ(cghostLiveImageCount(), 0);
    EXPECT_EQ(cghostMisuseCount(), 0);
}

TEST_F(HostCoreImages, CreateRefusesSizesOutsideTheRecord) {
    const struct {
        int w, h, ax, ay, aw, ah;
    } bad[] = {
        {-1, 1, 0, 0, 0, 1},     {1, -1, 0, 0, 1, 0},     {32768, 1, 0, 0, 1, 1},
        {1, 32768, 0, 0, 1, 1},  {4, 4, -1, 0, 2, 2},     {4, 4, 0, 0, -1, 2},
        {4, 4, 3, 0, 2, 2},      {4, 4, 0, 3, 2, 2},      {4, 4, 0, 0, 5, 4},
    };
    for (const auto& c : bad)
        EXPECT_EQ(cghostImageCreate(CgImageAlloc, c.w, c.h, c.ax, c.ay, c.aw, c.ah), nullptr)
            << c.w << "x" << c.h << " area " << c.ax << "," << c.ay << " " << c.aw << "x" << c.ah;
    EXPECT_EQ(cghostImageCreate(0, 1, 1, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(cghostImageCreate(6, 1, 1, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(cghostLiveImageCount(), 0);

    // An empty image has no buffer and is still an image.
    OpImage* e = cghostImageCreate(CgImageAlloc, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pixels, nullptr);
    EXPECT_EQ(cghostImageId(e), 1);
    OpImage* copy = opCloneImage(e, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 0);
    opFreeImage(copy);
    opFreeImage(e);
    EXPECT_EQ(cghostLiveImageCount(), 0);
}

// The live images' pixels are held to the memory limit: an image that would
// pass it is refused (and counted) until others are freed.
TEST_F(HostCoreImages, LiveImagesAreHeldToTheMemoryLimit) {
    EXPECT_EQ(cghostImageMemoryLimit(), sizeof(void*) < 8 ? uint64_t{1} << 30 : uint64_t{1} << 32);
    cghostSetImageMemoryLimit(4 * 100);  // 100 pixels
    OpImage* a = cghostImageCreate(CgImageAlloc, 10, 6, 0, 0, 10, 6);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cghostImageCreate(CgImageLine, 10, 5, 0, 0, 10, 5), nullptr);  // 110
    EXPECT_EQ(opCloneImage(a, 0), nullptr);                                   // 120
    OpImage* b = cghostImageCreateUnfilled(CgImageBox, 10, 4, 0, 0, 10, 4);  // exactly 100
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cghostImageCreate(CgImageAlloc, 1, 1, 0, 0, 1, 1), nullptr);
    EXPECT_NE(cghostImageCreate(CgImageAlloc, 0, 0, 0, 0, 0, 0), nullptr);  // no pixels
    EXPECT_EQ(cghostImageLimitHits(), 3);
    opFreeImage(a);
    OpImage* c = opCloneImage(b, 0);
    EXPECT_NE(c, nullptr);
    cghostReset();
    EXPECT_EQ(cghostImageLimitHits(), 0);
    EXPECT_NE(cghostImageCreate(CgImageAlloc, 11, 10, 0, 0, 11, 10), nullptr);
}

TEST_F(HostCoreImages, CloneCopiesLayoutAndPixels) {
    OpImage* src = cghostImageCreate(CgImageLine, 6, 3, 1, 1, 4, 2);
    ASSERT_NE(src, nullptr);
    src->offsetX = -7;
    src->offsetY = 12;
    for (int i = 0; i < 18; ++i) src->pixels[i] = 0x01020300u + static_cast<uint32_t>(i);
    OpImage* c = opCloneImage(src, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cghostImageKind(c), CgImageClone);
    EXPECT_NE(c->pixels, src->pixels);
    EXPECT_EQ(c->width, 6);
    EXPECT_EQ(c->height, 3);
    EXPECT_EQ(c->areaX, 1);
    EXPECT_EQ(c->areaY, 1);
    EXPECT_EQ(c->areaWidth, 4);
    EXPECT_EQ(c->areaHeight, 2);
    EXPECT_EQ(c->offsetX, -7);
    EXPECT_EQ(c->offsetY, 12);
    EXPECT_EQ(std::vector<uint32_t>(c->pixels, c->pixels + 18),
              std::vector<uint32_t>(src->pixels, src->pixels + 18));

    // Copying nothing, or an image the host does not know, is a misuse.
    OpImage stray = *src;
    EXPECT_EQ(opCloneImage(nullptr, 0), nullptr);
    EXPECT_EQ(opCloneImage(&stray, 0), nullptr);
    EXPECT_EQ(cghostMisuseCount(), 2);
    EXPECT_EQ(cghostLiveImageCount(), 2);
}

struct FieldLog {
    std::vector<uint32_t> positions;
    std::vector<uint32_t> firstPixels;
};

void sourceFill(uint32_t position, OpImage* field, void* user) {
    EXPECT_EQ(field->pixels[0], 0x108080ffu);  // opaque black before the source
    *static_cast<int*>(user) += 1;
    for (int i = 0; i < field->width * field->height; ++i) field->pixels[i] = position * 100u + static_cast<uint32_t>(i);
}

void sinkCollect(uint32_t position, const OpImage* field, void* user) {
    auto* log = static_cast<FieldLog*>(user);
    log->positions.push_back(position);
    log->firstPixels.push_back(field->pixels[0]);
}

TEST_F(HostCoreImages, FieldsComeFromSourceAndGoToSink) {
    cghostSetFieldSize(5, 3);
    OpImage* plain = opGetField(0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(cghostImageKind(plain), CgImageField);
    EXPECT_EQ(plain->width, 5);
    EXPECT_EQ(plain->height, 3);
    EXPECT_EQ(plain->areaWidth, 5);
    EXPECT_EQ(plain->areaHeight, 3);
    EXPECT_EQ(plain->areaX, 0);
    EXPECT_EQ(plain->areaY, 0);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(plain->pixels[i], 0x108080ffu);
    OpImage* alloc = opAllocImage(0, 0, 0, 0);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(alloc->width, 5);
    EXPECT_EQ(alloc->areaHeight, 3);

    int sourced = 0;
    FieldLog log;
    cghostSetFieldSource(sourceFill, &sourced);
    cghostSetFieldSink(sinkCollect, &log);
    OpImage* f7 = opGetField(0, 7);
    OpImage* f9 = opGetField(0, 9);
    ASSERT_TRUE(f7 && f9);
    EXPECT_EQ(sourced, 2);
    EXPECT_EQ(f7->pixels[14], 714u);
    EXPECT_EQ(opPutField(f9), 0);
    EXPECT_EQ(opPutField(f7), 0);
    EXPECT_EQ(opPutField(plain), 0);
    EXPECT_EQ(log.positions, (std::vector<uint32_t>{9, 7, 0}));
    EXPECT_EQ(log.firstPixels, (std::vector<uint32_t>{900, 700, 0x108080ff}));

    // Handing back twice, nothing, or an image that is no field: -1, a misuse,
    // nothing freed and nothing passed on.
    EXPECT_EQ(opPutField(f7), -1);
    EXPECT_EQ(opPutField(nullptr), -1);
    EXPECT_EQ(opPutField(alloc), -1);
    EXPECT_TRUE(cghostImageLive(alloc));
    EXPECT_EQ(cghostMisuseCount(), 3);
    EXPECT_EQ(log.positions.size(), 3u);
}

// Buffers of released images are used again; a new image must still start
// as if fresh: a field opaque black, any other image all zero, whatever the
// previous owner of the buffer drew.
TEST_F(HostCoreImages, ReusedBuffersStartClean) {
    cghostSetFieldSize(160, 48);  // large enough for its buffer to be kept
    const size_t words = 160 * 48;
    for (int round = 0; round < 3; ++round) {
        OpImage* f = opGetField(0, static_cast<uint32_t>(round));
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < words; ++i) ASSERT_EQ(f->pixels[i], 0x108080ffu) << round << " " << i;
        std::fill(f->pixels, f->pixels + words, 0xdeadbeefu);
        EXPECT_EQ(opPutField(f), 0);
        OpImage* a = opAllocImage(0, 0, 1, 0);
        ASSERT_NE(a, nullptr);
        for (size_t i = 0; i < words; ++i) ASSERT_EQ(a->pixels[i], 0u) << round << " " << i;
        std::fill(a->pixels, a->pixels + words, 0xfeedf00du);
        opFreeImage(a);
    }
    // A smaller image in a kept larger buffer: only its own words, all clean.
    OpImage* small = cghostImageCreate(CgImageClone, 100, 41, 0, 0, 100, 41);
    ASSERT_NE(small, nullptr);
    for (int i = 0; i < 100 * 41; ++i) ASSERT_EQ(small->pixels[i], 0u) << i;
    opFreeImage(small);
    EXPECT_EQ(cghostLiveImageCount(), 0);
}

// A source that writes the whole field may be spared the black fill; the
// field is then exactly what the source wrote. A reset restores the fill.
void sourceWritesAll(uint32_t position, OpImage* field, void* seen) {
    *static_cast<uint32_t*>(seen) = field->pixels[0];
    for (int i = 0; i < field->width * field->height; ++i) field->pixels[i] = position + 1;
}

TEST_F(HostCoreImages, SourceThatWritesAllSkipsTheFill) {
    cghostSetFieldSize(160, 48);
    uint32_t seen = 0;
    cghostSetFieldSource(sourceWritesAll, &seen);
    cghostSetFieldSourceWritesAll(1);
    for (uint32_t position = 0; position < 3; ++position) {
        OpImage* f = opGetField(0, position);
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 160 * 48; ++i) ASSERT_EQ(f->pixels[i], position + 1);
        EXPECT_EQ(opPutField(f), 0);
    }
    cghostReset();
    cghostSetFieldSize(160, 48);
    cghostSetFieldSource(sourceWritesAll, &seen);
    OpImage* f = opGetField(0, 9);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(seen, 0x108080ffu);
    EXPECT_EQ(opPutField(f), 0);
}

TEST_F(HostCoreImages, NthCallFaultsCountPerFunction) {
    EXPECT_EQ(cghostFaultAdd("opAllocImage", 2), 0);
    EXPECT_EQ(cghostFaultAdd("opAllocImage", 4), 0);
    EXPECT_EQ(cghostFaultAdd("opCloneImage", 1), 0);
    EXPECT_EQ(cghostFaultAdd("opFreeImage", 1), -1);
    EXPECT_EQ(cghostFaultAdd(nullptr, 1), -1);

    OpImage* src = opGetField(0, 0);  // other functions do not advance the count
    ASSERT_NE(src, nullptr);
    std::vector<bool> got;
    for (int i = 0; i < 5; ++i) {
        OpImage* a = opAllocImage(0, 0, 1, 0);
        got.push_back(a != nullptr);
        if (i == 1) {
            EXPECT_EQ(opCloneImage(src, 0), nullptr);  // its own first call
        }
        if (i == 2) {
            OpImage* c = opCloneImage(src, 0);
            EXPECT_NE(c, nullptr);
            opFreeImage(c);
        }
        opFreeImage(a);
    }
    EXPECT_EQ(got, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(cghostMisuseCount(), 0);

    // The title functions are counted the same way, through cghostFaultHit.
    EXPECT_EQ(cghostFaultAdd("tlPenPosition", 2), 0);
    EXPECT_EQ(cghostFaultHit("tlPenPosition"), 0);
    EXPECT_EQ(cghostFaultHit("tlBoundingBox"), 0);
    EXPECT_EQ(cghostFaultHit("tlPenPosition"), 1);
    EXPECT_EQ(cghostFaultHit("tlPenPosition"), 0);

    // Clearing forgets the faults and restarts the counts.
    cghostFaultAdd("opGetField", 1);
    cghostFaultsClear();
    cghostFaultAdd("opGetField", 2);
    OpImage* f1 = opGetField(0, 1);
    EXPECT_NE(f1, nullptr);
    EXPECT_EQ(opGetField(0, 2), nullptr);
    opFreeImage(f1);
    opFreeImage(src);
}

TEST_F(HostCoreImages, AbortAtNthPollOfPositionDuringRender) {
    cghostAbortAt(5, 2);
    cghostAbortAt(8, 1);
    auto polls = [](int command, uint32_t position, int n) {
        cghostBeginCommand(command, position);
        std::vector<int32_t> out;
        for (int i = 0; i < n; ++i) out.push_back(opChkAbort());
        return out;
    };
    EXPECT_EQ(polls(OpCommandRender, 5, 3), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(polls(OpCommandRender, 4, 3), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(polls(OpCommandSetup, 5, 3), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(polls(OpCommandRender, 8, 2), (std::vector<int32_t>{1, 0}));
    // Each command counts its polls afresh.
    EXPECT_EQ(polls(OpCommandRender, 5, 2), (std::vector<int32_t>{0, 1}));
    cghostAbortClear();
    EXPECT_EQ(polls(OpCommandRender, 5, 2), (std::vector<int32_t>{0, 0}));
}

TEST_F(HostCoreImages, ResetRestoresInitialState) {
    cghostSetFieldSize(4, 2);
    int sourced = 0;
    cghostSetFieldSource(sourceFill, &sourced);
    cghostSetTracePixels(1);
    cghostFaultAdd("opGetField", 2);
    cghostAbortAt(0, 1);
    opGetField(0, 0);
    opAllocImage(0, 0, 0, 0);
    cghostCountMisuse("test");

    cghostReset();
    EXPECT_EQ(cghostLiveImageCount(), 0);
    EXPECT_EQ(cghostMisuseCount(), 0);
    EXPECT_EQ(cghostTracePixels(), 0);
    // The fault and the count of opGetField are gone; ids restart at 1; the
    // field size is back to its default and the source is gone.
    OpImage* f = opGetField(0, 0);
    OpImage* g = opGetField(0, 1);
    ASSERT_TRUE(f && g);
    EXPECT_EQ(cghostImageId(f), 1);
    EXPECT_EQ(f->width, 720);
    EXPECT_EQ(f->height, 288);
    EXPECT_EQ(f->pixels[720 * 288 - 1], 0x108080ffu);
    EXPECT_EQ(sourced, 1);
    cghostBeginCommand(OpCommandRender, 0);
    EXPECT_EQ(opChkAbort(), 0);
}

}  // namespace
