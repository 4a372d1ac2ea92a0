/* Declarations of the six host libraries the operators link against at load
 * time, and the host records the operators read: images, list headers and the
 * title, page, box and line records (read at fixed byte offsets). */
#ifndef CG_HOST_H
#define CG_HOST_H

#include <stdint.h>
#include <string.h>

#include "cg/contract.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CG_HOST_FN
#else
#define CG_HOST_FN __attribute__((visibility("default")))
#endif

/* ---- Images ---------------------------------------------------------------- */

/* A host image. Area pixel (x, y) is pixels[(areaY + y) * width + areaX + x].
 * Pixel word: luma in the most significant byte, the two colour differences
 * below it (128 neutral), coverage in the least significant byte. */
typedef struct OpImage {
    uint32_t* pixels;
    int16_t width;       /* also the row pitch */
    int16_t height;
    int16_t areaX;
    int16_t areaY;
    int16_t areaWidth;
    int16_t areaHeight;
    int32_t offsetX;     /* title images: position inside the box, pixels */
    int32_t offsetY;     /* title images: position inside the box, frame lines */
} OpImage;

/* ---- oplib ----------------------------------------------------------------- */
CG_HOST_FN OpImage* CG_CDECL opGetField(int32_t zero, uint32_t position);
CG_HOST_FN int32_t CG_CDECL opPutField(OpImage* field);
CG_HOST_FN int32_t CG_CDECL opChkAbort(void);

/* ---- oplibcommon ----------------------------------------------------------- */
CG_HOST_FN OpImage* CG_CDECL opAllocImage(int32_t a, int32_t b, int32_t c, int32_t d);
CG_HOST_FN OpImage* CG_CDECL opCloneImage(const OpImage* image, int32_t zero);
CG_HOST_FN void CG_CDECL opFreeImage(OpImage* image);

/* ---- fxlib ----------------------------------------------------------------- */
enum {
    FxModeField = 5,          /* frame-line image onto a field, lines averaged */
    FxModeFieldSharp = 13,    /* frame-line image onto a field, lines picked */
    FxModeSameLines = 17      /* image onto an image of the same line raster */
};
CG_HOST_FN int32_t CG_CDECL fxComposeSP(const OpImage* source, OpImage* target, double x, double y,
                                        double opacity, int32_t mode);
CG_HOST_FN int32_t CG_CDECL fxScaleSP(const OpImage* source, OpImage* target, double x, double y,
                                      double w, double h, double opacity, int32_t mode);
CG_HOST_FN void CG_CDECL fxSetImage(OpImage* image, uint32_t pixel);

/* ---- titlelib -------------------------------------------------------------- */
typedef struct TlTitle TlTitle;
typedef struct TlPage TlPage;
typedef struct TlBox TlBox;
typedef struct TlLine TlLine;

CG_HOST_FN TlPage* CG_CDECL tlNextPage(TlTitle* title, TlPage* page);
CG_HOST_FN TlBox* CG_CDECL tlNextBox(TlPage* page, TlBox* box);
CG_HOST_FN TlLine* CG_CDECL tlNextLine(TlBox* box, TlLine* line);
CG_HOST_FN OpImage* CG_CDECL tlCreateBoxImage(TlBox* box, int32_t options);
CG_HOST_FN void CG_CDECL tlFreeBoxImage(OpImage* image);
CG_HOST_FN OpImage* CG_CDECL tlCreateLineImage(TlLine* line, int32_t first, int32_t count,
                                               int32_t options);
CG_HOST_FN void CG_CDECL tlFreeLineImage(OpImage* image);
/* rect: left, top, width, height of the run in pixels and frame lines. */
CG_HOST_FN int32_t CG_CDECL tlBoundingBox(TlLine* line, int32_t* rect, int32_t first, int32_t count);
/* pen: the character's x in 1/64 pixel from its box's left edge. */
CG_HOST_FN int32_t CG_CDECL tlPenPosition(TlLine* line, int32_t* pen, int32_t index);

/* Byte offsets of the record fields the operators read. */
enum {
    TlTitlePageCountAt = 0,
    TlPageIndexAt = 0,
    TlBoxXAt = 4,
    TlBoxYAt = 8,
    TlBoxRightAt = 12,
    TlBoxBottomAt = 16,
    TlBoxFlagsAt = 20,
    TlLineCharCountAt = 72,
    TlLineYAt = 84,
    TlLineTopAt = 92,
    TlLineBottomAt = 100
};
enum { TlBoxHasBackground = 1 };

static inline int32_t cgReadI32(const void* record, int offset) {
    int32_t v;
    memcpy(&v, (const unsigned char*)record + offset, sizeof v);
    return v;
}
static inline uint32_t tlTitlePageCount(const void* title) {
    return (uint32_t)cgReadI32(title, TlTitlePageCountAt);
}
static inline int32_t tlPageIndex(const TlPage* p) { return cgReadI32(p, TlPageIndexAt); }
static inline int32_t tlBoxX(const TlBox* b) { return cgReadI32(b, TlBoxXAt); }
static inline int32_t tlBoxY(const TlBox* b) { return cgReadI32(b, TlBoxYAt); }
static inline int32_t tlBoxRight(const TlBox* b) { return cgReadI32(b, TlBoxRightAt); }
static inline int32_t tlBoxBottom(const TlBox* b) { return cgReadI32(b, TlBoxBottomAt); }
static inline uint32_t tlBoxFlags(const TlBox* b) { return (uint32_t)cgReadI32(b, TlBoxFlagsAt); }
static inline uint16_t tlLineCharCount(const TlLine* l) {
    uint16_t v;
    memcpy(&v, (const unsigned char*)l + TlLineCharCountAt, sizeof v);
    return v;
}
static inline int32_t tlLineY(const TlLine* l) { return cgReadI32(l, TlLineYAt); }
static inline int32_t tlLineTop(const TlLine* l) { return cgReadI32(l, TlLineTopAt); }
static inline int32_t tlLineBottom(const TlLine* l) { return cgReadI32(l, TlLineBottomAt); }

/* ---- listlib (imported by ordinal) ------------------------------------------ */

/* Node header: 8 bytes on the 32-bit target. */
typedef struct LstNode {
    struct LstNode* next;
    struct LstNode* prev;
} LstNode;

/* List header: 16 bytes on the 32-bit target. */
typedef struct LstList {
    LstNode* head;
    LstNode* tail;
    int32_t count;
    int32_t reserved;
} LstList;

CG_HOST_FN void CG_CDECL lstInit(LstList* list);                                /* 16 */
CG_HOST_FN void CG_CDECL lstAddTail(LstList* list, LstNode* node);              /* 10 */
CG_HOST_FN LstNode* CG_CDECL lstFirst(const LstList* list);                     /* 1 */
CG_HOST_FN LstNode* CG_CDECL lstLast(const LstList* list);                      /* 3 */
CG_HOST_FN LstNode* CG_CDECL lstNext(const LstNode* node);                      /* 5 */
CG_HOST_FN LstNode* CG_CDECL lstPrev(const LstNode* node);                      /* 7 */
CG_HOST_FN LstNode* CG_CDECL lstRemHead(LstList* list);                         /* 2 */
CG_HOST_FN void CG_CDECL lstRemove(LstList* list, LstNode* node);               /* 13 */
CG_HOST_FN int32_t CG_CDECL lstCount(const LstList* list);                      /* 8 */
CG_HOST_FN LstNode* CG_CDECL lstNodeAt(const LstList* list, int32_t index);     /* 6 */
/* Links node directly after the linked reference node. */
CG_HOST_FN void CG_CDECL lstInsert(LstList* list, LstNode* reference, LstNode* node); /* 17 */

/* ---- logger ---------------------------------------------------------------- */
CG_HOST_FN int32_t CG_CDECL loggerMessage(int32_t severity, int32_t line, const char* path,
                                          int32_t code, const char* text);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xffffffffu
CG_STATIC_ASSERT(sizeof(LstNode) == 8, "node header is 8 bytes");
CG_STATIC_ASSERT(sizeof(LstList) == 16, "list header is 16 bytes");
#endif

#endif /* CG_HOST_H */
