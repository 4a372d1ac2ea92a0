/*
 * Moves a title through the picture over a clip: a roll carries text lines upward, a crawl carries
 * single characters sideways. Setup stores the title, works out the travel and writes the clip
 * length last, which enterClip later takes as the sign of a successful setup. A roll step turns
 * the clip field into a scroll distance, drops lines that have left and adds those that have come
 * in. A crawl lists its letters once and makes their images as they come into view. The lists own
 * their nodes and images.
 */
#include "cg/roll.h"

namespace cg {

// ---- Clip time -------------------------------------------------------------

int32_t clipFieldOf(uint32_t position, int32_t clipLength) {
    // clipLength must be at least 1, which enterClip checks before it calls here. Position 250 in
    // a clip of 100 fields gives field 50.
    return static_cast<int32_t>(position % static_cast<uint32_t>(clipLength));
}

// A nonzero distance is not fully reached inside the clip: with 1480 over 100 fields, field 50
// gives 740 and the last, 99, gives 1465.
int64_t clipProgress(int32_t distance, int32_t clipField, int32_t clipLength) {
    // |distance × clipField| < 2^62: no overflow; C++ division truncates
    // toward zero, as the 32-bit division did.
    return static_cast<int64_t>(distance) * static_cast<int64_t>(clipField) /
           static_cast<int64_t>(clipLength);
}

TlPage* firstPage(void* title) {
    if (title == nullptr) return nullptr;
    return tlNextPage(static_cast<TlTitle*>(title), nullptr);
}

// Allocates an image only to read the size of its area. On failure the outputs are left as they
// were.
bool fieldSize(int32_t* width, int32_t* height) {
    OpImage* image = opAllocImage(0, 0, 1, 0);
    if (image == nullptr) return false;
    *width = image->areaWidth;
    *height = image->areaHeight;
    opFreeImage(image);
    return true;
}

// ---- Rolls -----------------------------------------------------------------

int32_t contentBottom(TlPage* page) {
    int32_t bottom = 0;
    if (page == nullptr) return bottom;
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        int32_t b = tlBoxBottom(box) >> 6;
        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            const int32_t l = wrapAdd(tlLineY(line), tlLineBottom(line)) >> 6;
            if (l > b) b = l;
        }
        bottom = b;  // the last box's value
    }
    return bottom;
}

namespace {

void freeRollLine(RollLine* node) {
    if (node->image != nullptr) tlFreeLineImage(node->image);
    node->image = nullptr;
    freeNode(node);
}

bool hasLine(const LstList* lines, int32_t lineId) {
    for (RollLine* node : nodes<RollLine>(lines))
        if (node->lineId == lineId) return true;
    return false;
}

}  // namespace

// Frees the lines wholly outside the band widened by the plan's margins. With scroll 100,
// frameHeight 480 and no margins, an image 40 rows high goes at top 60, as its last row is 99; one
// at top 580 stays and at 581 goes.
void dropRollLines(LstList* lines, int32_t scroll, int32_t frameHeight, const RollPlan& plan) {
    // 64-bit bounds: nothing wraps however far the roll has gone.
    const int64_t above = static_cast<int64_t>(scroll) - plan.marginAbove;
    const int64_t below = static_cast<int64_t>(scroll) + frameHeight + plan.marginBelow;
    RollLine* node = firstNode<RollLine>(lines);
    while (node != nullptr) {
        // Read before the node is freed, since its link goes with it.
        RollLine* next = nextNode(node);
        const int64_t t = node->top >> 6;
        const int64_t height = node->image != nullptr ? node->image->areaHeight : 0;
        const int64_t b = t + height - 1;
        if (b < above || t > below) {
            lstRemove(lines, &node->link);
            freeRollLine(node);
        }
        node = next;
    }
}

// A false return means a node could not be allocated; lines already listed stay there for the
// caller to release.
bool addRollLines(void* title, LstList* lines, int32_t scroll, int32_t frameHeight,
                  const RollPlan& plan, const Site& site) {
    TlPage* page = firstPage(title);
    if (page == nullptr) return true;
    const int32_t shift = wrapMul(frameHeight, 64);  // the page starts one picture lower
    const int64_t bandTop = scroll;
    const int64_t bandBottom = static_cast<int64_t>(scroll) + frameHeight;
    int32_t lineId = 0;
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t boxTop = tlBoxY(box);
        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line), ++lineId) {
            const int32_t count = tlLineCharCount(line);
            // The loop header still counts a skipped line, so a line keeps the same lineId from
            // field to field and hasLine can recognise it.
            if (count <= 0) continue;
            const int32_t origin = wrapAdd(wrapAdd(boxTop, shift), tlLineY(line));
            const int64_t lt = wrapAdd(origin, tlLineTop(line)) >> 6;
            const int64_t lb = wrapAdd(origin, tlLineBottom(line)) >> 6;
            const bool topIn = lt >= bandTop && lt <= bandBottom;
            const bool bottomIn = lb >= bandTop && lb <= bandBottom;
            if (!topIn && !bottomIn) continue;
            // The list lives on between steps, so a line still in view must not be added twice.
            if (hasLine(lines, lineId)) continue;

            auto* node = static_cast<RollLine*>(allocNode(plan.nodeSize));
            if (node == nullptr) {
                log(site, 3);
                return false;
            }
            OpImage* image = tlCreateLineImage(line, 0, count, 0);
            if (image == nullptr) {
                log(site, 4);  // tried again on the next field
                freeNode(node);
                continue;
            }
            node->image = image;
            node->x = plan.anchorX(box, image);
            // offsetY is in pixels and top in 1/64 pixel, the unit dropRollLines shifts back.
            node->top = wrapAdd(wrapAdd(boxTop, shift), wrapMul(image->offsetY, 64));
            node->lineId = lineId;
            if (plan.init != nullptr) plan.init(node);
            lstAddTail(lines, &node->link);  // drawn after the lines already in
        }
    }
    return true;
}

void releaseRollLines(LstList* lines) {
    // Taking nodes off the head leaves the list empty, so a second call finds nothing. The cast
    // needs link at the start of RollLine.
    for (LstNode* n = lstRemHead(lines); n != nullptr; n = lstRemHead(lines))
        freeRollLine(reinterpret_cast<RollLine*>(n));
}

// After a true return the list is empty and its images are freed, so no node pointer taken earlier
// may be used.
bool rollAborted(LstList* lines) {
    if (opChkAbort() == 0) return false;
    releaseRollLines(lines);
    return true;
}

// ---- Crawls ----------------------------------------------------------------

bool buildCrawl(TlPage* page, LstList* letters, const CrawlPlan& plan, const Site& site) {
    if (page == nullptr) return true;
    const int32_t field64 = wrapMul(plan.fieldWidth, 64);

    // With WholePage all letters share one travel, the field width plus the furthest right box
    // edge: 720 and 500 pixels give 1220, held as 78080.
    int32_t pageTravel = 0;
    if (plan.travel == CrawlTravel::WholePage) {
        for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
            const int32_t t = wrapAdd(field64, tlBoxRight(box));
            if (t > pageTravel) pageTravel = t;
        }
    }

    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t travel = plan.travel == CrawlTravel::WholePage
                                   ? pageTravel
                                   : wrapAdd(wrapSub(tlBoxRight(box), tlBoxX(box)), field64);
        // A line starts at the right edge of the picture at shift 0; fromBoxX adds the box's own
        // offset.
        const int32_t start = plan.fromBoxX ? wrapAdd(tlBoxX(box), field64) : field64;
        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            const int32_t count = tlLineCharCount(line);
            int32_t width = 0;  // mean character width, 1/64 pixel
            if (count > 0) {
                int32_t rect[4] = {0, 0, 0, 0};
                if (tlBoundingBox(line, rect, 0, count) != 0) {
                    // A failure part way frees the letters listed so far, so a false return leaves
                    // the list empty.
                    releaseCrawl(letters);
                    log(site, 3);
                    return false;
                }
                // The bounding box is in pixels: 300 over 10 characters is 19200 / 10 = 1920, or
                // 30 pixels each, before widthFactor. The count test above prevents a division by
                // zero.
                width = wrapMul(wrapMul(rect[2], 64) / count, plan.widthFactor);
            }
            for (int32_t j = 0; j < count; ++j) {
                auto* node = static_cast<CrawlLetter*>(allocNode(plan.nodeSize));
                if (node == nullptr) {
                    releaseCrawl(letters);
                    log(site, 3);
                    return false;
                }
                node->line = line;
                node->charIndex = j;
                node->image = nullptr;
                node->boxTop = tlBoxY(box);
                node->travel = travel;
                int32_t pen = 0;
                if (tlPenPosition(line, &pen, j) != 0) {
                    freeNode(node);  // not in the list yet
                    releaseCrawl(letters);
                    log(site, 3);
                    return false;
                }
                node->left = wrapAdd(start, pen);
                // An estimate from the mean width, by which crawlImage decides when the letter has
                // left.
                node->right = wrapAdd(node->left, width);
                if (plan.init != nullptr) plan.init(node);
                lstAddTail(letters, &node->link);
            }
        }
    }
    return true;
}

// The letter keeps ownership of the returned image. Null means out of view or a failed creation;
// after a failure image stays null, so the next call in view tries again.
OpImage* crawlImage(CrawlLetter* letter, int64_t shift, int32_t fieldWidth, const Site& site) {
    const int64_t pictureRight = shift + static_cast<int64_t>(fieldWidth) * 64;
    // With fieldWidth 720 and shift 0, a left of 46080 is still outside and 46079 is inside; a
    // right equal to shift still counts as inside.
    if (letter->right < shift || letter->left >= pictureRight) {
        if (letter->image != nullptr) tlFreeLineImage(letter->image);
        letter->image = nullptr;
        return nullptr;
    }
    if (letter->image == nullptr) {
        letter->image = tlCreateLineImage(letter->line, letter->charIndex, 1, 0);
        if (letter->image == nullptr) log(site, 4);
    }
    return letter->image;
}

void releaseCrawl(LstList* letters) {
    for (LstNode* n = lstRemHead(letters); n != nullptr; n = lstRemHead(letters)) {
        auto* letter = reinterpret_cast<CrawlLetter*>(n);
        if (letter->image != nullptr) tlFreeLineImage(letter->image);
        letter->image = nullptr;
        freeNode(letter);
    }
}

bool crawlAborted(LstList* letters) {
    if (opChkAbort() == 0) return false;
    releaseCrawl(letters);
    return true;
}

// ---- Setup and field steps ---------------------------------------------------

namespace {

// The clip length of the context: at least one field and within the signed
// range, or 0 (logged, 4).
int32_t clipLengthOf(const OperatorContext& ctx, const Site& site) {
    const int32_t length = static_cast<int32_t>(ctx.length);
    if (length < 1) {
        log(site, 4);
        return 0;
    }
    return length;
}

// The common steps of a roll's and a crawl's setup: the title taken from the
// context, the clip length, the title's first page. Null (logged) when one
// is missing; `length` is set when the page is found.
TlPage* clipFirstPage(const OperatorContext& ctx, const Clip& clip, int32_t* length,
                      const Site& site) {
    if (ctx.title == nullptr) {
        log(site, 3);
        return nullptr;
    }
    *clip.title = ctx.title;
    const int32_t n = clipLengthOf(ctx, site);
    if (n < 1) return nullptr;
    TlPage* page = firstPage(*clip.title);
    if (page == nullptr) {
        log(site, 3);
        return nullptr;
    }
    *length = n;
    return page;
}

}  // namespace

bool setupRoll(const OperatorContext& ctx, const Clip& clip, int32_t* rollDistance,
               int32_t* frameHeight, const Site& site) {
    int32_t length = 0;
    TlPage* page = clipFirstPage(ctx, clip, &length, site);
    if (page == nullptr) return false;
    const int32_t bottom = contentBottom(page);
    int32_t width = 0, height = 0;
    // The picture is twice the height measured here. A bottom of 1000 and a field height of 240
    // give a frameHeight of 480 and a distance of 1480: one picture to bring the content in, then
    // its own length.
    if (!fieldSize(&width, &height)) {
        log(site, 3);
        return false;
    }
    *frameHeight = wrapMul(2, height);
    *rollDistance = wrapAdd(bottom, *frameHeight);
    *clip.clipLength = length;
    return true;
}

// fieldWidth stays written even if a later step fails. plan is a copy, so filling in its
// fieldWidth does not touch the caller's.
bool setupCrawl(const OperatorContext& ctx, const Clip& clip, int32_t* fieldWidth,
                LstList* letters, CrawlPlan plan, const Site& site) {
    int32_t width = 0, height = 0;
    if (!fieldSize(&width, &height)) {
        log(site, 3);
        return false;
    }
    *fieldWidth = width;
    int32_t length = 0;
    TlPage* page = clipFirstPage(ctx, clip, &length, site);
    if (page == nullptr) return false;
    plan.fieldWidth = width;
    if (!buildCrawl(page, letters, plan, site)) return false;
    *clip.clipLength = length;
    return true;
}

// Must succeed before clipProgress is used, which divides by the clip length and needs the field
// set here.
bool enterClip(const OperatorContext& ctx, const Clip& clip, const Site& site) {
    if (*clip.clipLength < 1) {  // no successful setup
        log(site, 3);
        return false;
    }
    *clip.clipField = clipFieldOf(ctx.position, *clip.clipLength);
    return true;
}

bool stepRoll(const OperatorContext& ctx, const Clip& clip, LstList* lines,
              int32_t rollDistance, int32_t frameHeight, const RollPlan& plan, int32_t* scroll,
              const Site& site) {
    if (!enterClip(ctx, clip, site)) return false;
    // |scroll| < |rollDistance|: it fits 32 bits once divided.
    *scroll = static_cast<int32_t>(clipProgress(rollDistance, *clip.clipField, *clip.clipLength));
    // Dropping comes first so that old images are freed before new ones are made.
    dropRollLines(lines, *scroll, frameHeight, plan);
    return addRollLines(*clip.title, lines, *scroll, frameHeight, plan, site);
}

}  // namespace cg
