/* Control of the stand-in host, for the renderer and the tests. None of this is
 * part of the plug-in contract: operators never call these functions.
 *
 * The core state (images, fields, trace, fault and abort injection) lives in
 * oplib; the title functions live in titlelib and the message store in logger. */
#ifndef CGHOST_CONTROL_H
#define CGHOST_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "cg/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CGHOST_API
#else
#define CGHOST_API __attribute__((visibility("default")))
#endif

/* ---- Trace (oplib) ------------------------------------------------------------
 * Every host call an operator makes is written as one JSON line to the sink. */
typedef void (*CgTraceSink)(const char* line, size_t length, void* user);
CGHOST_API void cghostSetTraceSink(CgTraceSink sink, void* user);
CGHOST_API void cghostSetTracePixels(int on);
CGHOST_API int cghostTracePixels(void);
CGHOST_API int cghostTracing(void);
/* Used by the host libraries themselves: hands one finished line to the sink. */
CGHOST_API void cghostTraceEmit(const char* line, size_t length);

/* ---- Images (oplib) ---------------------------------------------------------- */
typedef enum CgImageKind {
    CgImageField = 1,  /* opGetField */
    CgImageAlloc = 2,  /* opAllocImage */
    CgImageClone = 3,  /* opCloneImage */
    CgImageBox = 4,    /* tlCreateBoxImage */
    CgImageLine = 5    /* tlCreateLineImage */
} CgImageKind;

/* A new image with zeroed pixels and a fresh id (ids count up from 1 and are
 * never reused until cghostReset). Null when memory runs out or the sizes do
 * not fit the 16-bit fields. */
CGHOST_API OpImage* cghostImageCreate(int kind, int width, int height, int areaX, int areaY,
                                      int areaWidth, int areaHeight);
/* The same, for a caller that writes every word of the buffer (width x
 * height) before anything reads it: the pixels are left as the memory held
 * them, which saves a pass over them (a copy of an image). */
CGHOST_API OpImage* cghostImageCreateUnfilled(int kind, int width, int height, int areaX,
                                              int areaY, int areaWidth, int areaHeight);
/* Frees a live image of one of the kinds in kindMask (bit 1 << kind). Returns
 * 0, or -1 (and counts a misuse) for an unknown image or a wrong kind. */
CGHOST_API int cghostImageRelease(OpImage* image, unsigned kindMask);
/* The pixels of all live images together are held to a limit, as a host's
 * memory is: an image that would pass it is not made (null, as when memory
 * runs out), so a title whose images cannot all be held fails its build
 * cleanly instead of exhausting the machine. The limit is 1 GiB on a 32-bit
 * build and 4 GiB on a 64-bit one; `bytes` 0 restores it (also cghostReset).
 * cghostImageLimitHits counts the images refused by it since the reset. */
CGHOST_API void cghostSetImageMemoryLimit(uint64_t bytes);
CGHOST_API uint64_t cghostImageMemoryLimit(void);
CGHOST_API int32_t cghostImageLimitHits(void);
CGHOST_API int32_t cghostImageId(const OpImage* image);   /* 0 for null or unknown */
CGHOST_API int cghostImageKind(const OpImage* image);     /* 0 for null or unknown */
CGHOST_API int cghostImageLive(const OpImage* image);
CGHOST_API int32_t cghostLiveImageCount(void);
/* Fills up to `max` ids and kinds of live images; returns the live count. */
CGHOST_API int32_t cghostLiveImages(int32_t* ids, int* kinds, int32_t max);
/* Wrong calls seen: frees of unknown images or of the wrong kind, a field
 * handed back twice. */
CGHOST_API int32_t cghostMisuseCount(void);
CGHOST_API void cghostCountMisuse(const char* what);

/* ---- Fields (oplib) ------------------------------------------------------------ */
typedef void (*CgFieldSource)(uint32_t position, OpImage* field, void* user);
typedef void (*CgFieldSink)(uint32_t position, const OpImage* field, void* user);
CGHOST_API void cghostSetFieldSize(int width, int fieldHeight);  /* default 720 x 288 */
CGHOST_API void cghostSetFieldSource(CgFieldSource source, void* user);
/* A fetched field is opaque black before the source draws on it, unless the
 * source is said to write every pixel of the field's area (on non-zero):
 * then the host leaves the buffer as it was and saves a pass over it. Off
 * after a reset. */
CGHOST_API void cghostSetFieldSourceWritesAll(int on);
CGHOST_API void cghostSetFieldSink(CgFieldSink sink, void* user);

/* ---- Fault and abort injection (oplib) ------------------------------------------
 * Names: opGetField, opAllocImage, opCloneImage, tlCreateBoxImage,
 * tlCreateLineImage, tlBoundingBox, tlPenPosition, and node: the plug-ins'
 * element node allocation (native builds; on Windows the plug-ins allocate
 * their nodes without asking the host). Calls are counted from the last
 * cghostFaultsClear or cghostReset. */
CGHOST_API int cghostFaultAdd(const char* function, int32_t nth); /* -1: unknown name */
/* Every call of `function` from the nth on fails. -1: unknown name. */
CGHOST_API int cghostFaultAddFrom(const char* function, int32_t nth);
CGHOST_API void cghostFaultsClear(void);
/* Used by the host libraries: counts one call of `function`; non-zero when
 * this call is to fail. */
CGHOST_API int cghostFaultHit(const char* function);
/* Calls of `function` counted so far, and how many of them were made to fail
 * (-1: unknown name). */
CGHOST_API int32_t cghostFaultCalls(const char* function);
CGHOST_API int32_t cghostFaultFailed(const char* function);
/* The name of the index-th function that can be made to fail (from 0), null
 * past the last. */
CGHOST_API const char* cghostFaultName(int index);
/* Used by the framework's node allocator: a node was allocated (+1) or freed
 * (-1). The host's count of live element nodes, set to 0 by cghostReset. */
CGHOST_API void cghostNodeCount(int32_t delta);
CGHOST_API int32_t cghostLiveNodeCount(void);
/* opChkAbort reports an abort at its nth poll while field `position` renders. */
CGHOST_API void cghostAbortAt(uint32_t position, int32_t nth);
CGHOST_API void cghostAbortClear(void);
/* The renderer announces each command; abort polls are counted per command. */
CGHOST_API void cghostBeginCommand(int command, uint32_t position);

/* Back to the initial state: live images freed, ids from 1, faults, aborts,
 * misuse count, sinks and sources cleared. */
CGHOST_API void cghostReset(void);

/* ---- Titles (titlelib) ---------------------------------------------------------- */
/* "test" selects the built-in fixed-metric font; otherwise a font file.
 * Returns 0, or -1 with a message in err. Applies to titles loaded later. */
CGHOST_API int cghostSetFont(const char* pathOrTest, char* err, size_t errSize);
CGHOST_API TlTitle* cghostTitleLoadFile(const char* path, char* err, size_t errSize);
CGHOST_API TlTitle* cghostTitleLoadJson(const char* json, size_t length, const char* name,
                                        char* err, size_t errSize);
CGHOST_API void cghostTitleFree(TlTitle* title);
CGHOST_API const char* cghostSampleTitleJson(void);
/* The sample title laid out for a frame of width x height pixels and frame
 * lines: the 720x576 sample as it is for that size, else scaled to fit and
 * placed alike. The text stays valid for the process; null for sizes <= 0. */
CGHOST_API const char* cghostSampleTitleJsonFor(int32_t width, int32_t height);
/* Writes the {"ev":"title",...} line of a title to the trace sink. */
CGHOST_API void cghostTraceTitle(const TlTitle* title);
/* Ref of a page, box or line record ("p0", "p0b1", "p0b1l2"), or null. */
CGHOST_API const char* cghostTitleRef(const void* record);

/* ---- Messages (logger) ------------------------------------------------------------ */
typedef struct CgLogRecord {
    int32_t severity;
    int32_t line;
    int32_t code;
    char path[64];
    char text[64];
} CgLogRecord;
CGHOST_API void cghostSetVerbose(int on);
CGHOST_API int32_t cghostLogCount(void);
CGHOST_API int cghostLogGet(int32_t index, CgLogRecord* out);
CGHOST_API void cghostLogClear(void);

#ifdef __cplusplus
}
#endif

#endif /* CGHOST_CONTROL_H */
