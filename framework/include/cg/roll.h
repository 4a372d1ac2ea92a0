// Rolls and crawls: operators that take the first page of the title through
// the whole clip instead of cycling pages. What they share: time measured
// against the clip (exact for clips of any length), the field size asked of
// the host at setup, the content-bottom walk, roll line nodes that are made
// when a line comes into the picture and dropped when it has left, and crawl
// letter nodes built once at setup whose images exist only while the letter
// is on the picture.
#ifndef CG_ROLL_H
#define CG_ROLL_H

#include <stddef.h>
#include <stdint.h>

#include "cg/elements.h"
#include "cg/host.h"
#include "cg/operator.h"

namespace cg {

// ---- Clip time -------------------------------------------------------------

// Index of a field within the clip: position mod clipLength, unsigned.
// clipLength must be at least 1.
int32_t clipFieldOf(uint32_t position, int32_t clipLength);

// distance × clipField / clipLength, truncated toward zero. The product is
// formed in 64 bits: a 32-bit product overflows once distance × clipField
// passes 2^31 (a crawl of 115200 units beyond field 18641), so long clips
// would jump back. clipLength must be at least 1.
int64_t clipProgress(int32_t distance, int32_t clipField, int32_t clipLength);

// The first page of a title, or null (also for a null title).
TlPage* firstPage(void* title);

// Asks the host for a field-sized image (opAllocImage 0, 0, 1, 0), reads its
// picture size and frees it at once. False when none comes back; the caller
// logs.
bool fieldSize(int32_t* width, int32_t* height);

// ---- Rolls -----------------------------------------------------------------

// How far down the page's content reaches, in frame lines: for each box the
// larger of its bottom and the bottoms of its lines (line y + bottom extent,
// measured from the box's top); the value of the last box is taken, not the
// largest (0 for a page without boxes). Shifts are arithmetic.
int32_t contentBottom(TlPage* page);

// A line of a roll, in or near the picture. Effects put their own fields
// behind it.
struct RollLine {
    LstNode link;
    OpImage* image;  // the whole line; a node without one is never kept
    int32_t x;       // 1/64 pixel: the effect's horizontal anchor of the line
    int32_t top;     // 1/64 frame line, roll coordinates (page top + frameHeight)
    int32_t lineId;  // the line's number in the page, over all boxes, from 0
};

struct RollPlan {
    size_t nodeSize;     // sizeof the effect's node
    int32_t marginAbove; // frame lines above the picture a line is kept
    int32_t marginBelow; // frame lines below the picture a line is kept
    // x of a new node from its box and its line image.
    int32_t (*anchorX)(const TlBox* box, const OpImage* image);
    // The effect's own fields of a new node (may be null).
    void (*init)(RollLine* node);
};

// Drops the lines that have left the picture band [scroll, scroll +
// frameHeight] beyond the plan's margins: image freed, node unlinked and
// freed.
void dropRollLines(LstList* lines, int32_t scroll, int32_t frameHeight, const RollPlan& plan);

// Adds the lines of the title's first page whose top or bottom lies in the
// band [scroll, scroll + frameHeight] and that have no node yet, each
// appended as it comes in (the lines of one field in page order). A line
// image that cannot be made is logged (4) and the line left for the next
// field. A node that cannot be allocated is logged (3) and ends
// the walk: false, the nodes added so far stay.
bool addRollLines(void* title, LstList* lines, int32_t scroll, int32_t frameHeight,
                  const RollPlan& plan, const Site& site);

// Frees every node of a roll and its image.
void releaseRollLines(LstList* lines);

// Polls for an abort after a line; on an abort the roll is released.
bool rollAborted(LstList* lines);

// ---- Crawls ----------------------------------------------------------------

// A character of a crawl, built at setup. Effects put their own fields
// behind it.
struct CrawlLetter {
    LstNode link;
    TlLine* line;
    int32_t charIndex;
    OpImage* image;   // only while the character is on the picture
    int32_t left;     // 1/64 pixel, the left edge on the clip's first field
    int32_t right;    // 1/64 pixel, left + the visibility width
    int32_t boxTop;   // 1/64 frame line
    int32_t travel;   // 1/64 pixel, how far the character moves over the clip
};

enum class CrawlTravel {
    PerBox,    // each box its own width plus the field's width
    WholePage  // one distance for the page: the field's width plus the
               // rightmost box right, at least 0
};

struct CrawlPlan {
    size_t nodeSize;       // sizeof the effect's node
    int32_t fieldWidth;    // pixels
    CrawlTravel travel;
    bool fromBoxX;         // left counts the box's x (the page keeps its layout)
    int32_t widthFactor;   // right = left + widthFactor × the line's mean width
    void (*init)(CrawlLetter* node);  // the effect's own fields (may be null)
};

// One node per character of the page, in reading order, no images yet. A
// bounding box or pen position that cannot be had, or a node that cannot be
// allocated, frees the whole list and is logged (3): false.
bool buildCrawl(TlPage* page, LstList* letters, const CrawlPlan& plan, const Site& site);

// The letter's image for this field: freed (null) when the letter is off the
// picture [shift, shift + fieldWidth × 64), made when it is on it and has
// none. A letter image that cannot be made is logged (4) and null returned;
// the next rendered field tries again.
OpImage* crawlImage(CrawlLetter* letter, int64_t shift, int32_t fieldWidth, const Site& site);

// Frees every node of a crawl and its image.
void releaseCrawl(LstList* letters);

// Polls for an abort after a letter; on an abort the crawl is released.
bool crawlAborted(LstList* letters);


// ---- Setup and field steps ---------------------------------------------------

// The clip fields of a roll's or crawl's private record.
struct Clip {
    void** title;
    int32_t* clipLength;  // 0 while no setup has succeeded
    int32_t* clipField;
};

// The view of a private record whose clip fields carry the usual names.
template <class Data>
Clip clipOf(Data& d) {
    return Clip{&d.title, &d.clipLength, &d.clipField};
}

// The common setup of a roll, after the record has its defined values: the
// title (none: 3), the clip length (no field, or too long for the signed
// length: 4), the first page (none: 3) and how far its content reaches, the
// field size (none: 3); then frameHeight (twice the field height),
// rollDistance (content bottom + frameHeight) and last the clip length, so
// that a refused setup leaves none. False after a logged failure.
bool setupRoll(const OperatorContext& ctx, const Clip& clip, int32_t* rollDistance,
               int32_t* frameHeight, const Site& site);

// The common setup of a crawl, after the record has its defined values: the
// field size (none: 3) into fieldWidth, the title (none: 3), the clip length
// (4), the first page (none: 3), the letters built as the plan says with that
// field width (buildCrawl's failures), and last the clip length. False after
// a logged failure.
bool setupCrawl(const OperatorContext& ctx, const Clip& clip, int32_t* fieldWidth,
                LstList* letters, CrawlPlan plan, const Site& site);

// The first step of a roll's or crawl's render: refused (logged, 3) when no
// setup has succeeded, otherwise the clip field of the rendered field set.
bool enterClip(const OperatorContext& ctx, const Clip& clip, const Site& site);

// The first steps of a roll's render: enterClip, then the scroll (1/64 frame
// line) at that clip field, the lines that have left dropped and those that
// come in added. False when the render returns -1.
bool stepRoll(const OperatorContext& ctx, const Clip& clip, LstList* lines,
              int32_t rollDistance, int32_t frameHeight, const RollPlan& plan, int32_t* scroll,
              const Site& site);

}  // namespace cg

#endif  // CG_ROLL_H
