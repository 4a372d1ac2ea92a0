/* The plug-in contract between the host and an operator: the operator
 * description list, the parameter descriptors it points to, the context record
 * the host passes to the entry function, and the commands.
 *
 * Every record here is a plain C struct. On the 32-bit target the layouts are
 * exactly the host's (checked below); on a 64-bit build the words that hold an
 * address are pointer-sized and the host-owned gaps keep their byte counts. */
#ifndef CG_CONTRACT_H
#define CG_CONTRACT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define CG_CDECL __cdecl
#else
#define CG_CDECL
#endif

#if defined(_WIN32)
#define CG_EXPORT __declspec(dllexport)
#else
#define CG_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Operator description list -------------------------------------------- */

/* Tag word: the letters O, P, E in the upper three bytes, the tag number below. */
#define CG_TAG(n) (0x4F504500u + (uint32_t)(n))

enum {
    OpTagZero = 0x00,        /* fixed value 0 */
    OpTagOne = 0x01,         /* fixed value 2 */
    OpTagEntry = 0x03,       /* address of the entry function */
    OpTagParam1 = 0x04,      /* 0x04 ... 0x09: parameter descriptors, slots 1 ... 6 */
    OpTagParam6 = 0x09,
    OpTagFlags = 0x0b,       /* operator flags read by the host */
    OpTagThirteen = 0x0d,    /* fixed value 2 */
    OpTagIdent = 0x10,       /* address of the identification text */
    OpTagPrivateSize = 0x13  /* size of the private record in bytes */
};

/* One {tag, value} pair; each word is pointer-sized so that it can hold an
 * address (two 32-bit words on the 32-bit target). */
typedef struct OperatorTag {
    uintptr_t tag;
    uintptr_t value;
} OperatorTag;

/* ---- Parameter descriptors ------------------------------------------------- */

enum { ParamKindChoice = 0, ParamKindRange = 2, ParamKindPoint = 3 };

/* Range descriptor (kind 2), 28 bytes. */
typedef struct RangeDescriptor {
    uint16_t kind;
    uint16_t labelId;
    uint32_t isDuration;  /* 1: frames, which the operators double into fields */
    uint32_t unitLabelId; /* unit label for plain numbers, 0 for durations */
    uint32_t reserved12;
    int32_t minimum;
    int32_t maximum;
    int32_t value;        /* the default until the host writes it */
} RangeDescriptor;

/* Choice descriptor (kind 0), 16 bytes on the 32-bit target, followed directly
 * by its entry list of 32-bit entries ended by a 0 entry. */
typedef struct ChoiceDescriptor {
    uint16_t kind;
    uint16_t labelId;
    uint32_t isDirection;   /* 1: entries are direction codes, 0: label ids */
    const int32_t* choices; /* the entry list behind the descriptor */
    int32_t value;          /* zero-based index of the chosen entry */
} ChoiceDescriptor;

/* Point descriptor (kind 3), 24 bytes. */
typedef struct PointDescriptor {
    uint16_t kind;
    uint16_t labelId;
    uint32_t reserved4;  /* 0 */
    uint32_t word8;      /* 0x00010001 */
    uint32_t word12;     /* 0x00010001 */
    int16_t x;           /* pixels */
    int16_t y;
    uint32_t reserved20; /* 0 */
} PointDescriptor;

/* ---- Context and commands ------------------------------------------------- */

typedef enum OperatorCommand {
    OpCommandSetup = 1,
    OpCommandCleanup = 2,
    OpCommandRender = 3
} OperatorCommand;

/* The record the host passes to the entry function. The reserved bytes belong
 * to the host and are never read by an operator. */
typedef struct OperatorContext {
    uint16_t command;
    uint8_t reserved2[2];
    uint32_t flags;      /* bit 1: compose mode 13 instead of 5; bit 0: block rounding */
    uint32_t length;     /* fields in the clip */
    uint32_t position;   /* field to render, from 0 */
    uint8_t reserved16[8];
    int16_t scaleNum;
    int16_t scaleDen;
    uint8_t reserved28[8];
    void* title;         /* opaque title handle; first 32-bit word is the page count */
    uint8_t reserved40[40];
    void* privateData;   /* the operator's private record */
} OperatorContext;

typedef int32_t(CG_CDECL* OperatorEntry)(OperatorContext* context);
typedef const OperatorTag*(CG_CDECL* GetOperatorInfoFn)(void);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define CG_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define CG_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

CG_STATIC_ASSERT(sizeof(RangeDescriptor) == 28, "range descriptor is 28 bytes");
CG_STATIC_ASSERT(sizeof(PointDescriptor) == 24, "point descriptor is 24 bytes");
CG_STATIC_ASSERT(offsetof(OperatorContext, flags) == 4, "context flags");
CG_STATIC_ASSERT(offsetof(OperatorContext, length) == 8, "context length");
CG_STATIC_ASSERT(offsetof(OperatorContext, position) == 12, "context position");
CG_STATIC_ASSERT(offsetof(OperatorContext, scaleNum) == 24, "context scaleNum");
CG_STATIC_ASSERT(offsetof(OperatorContext, scaleDen) == 26, "context scaleDen");
#if UINTPTR_MAX == 0xffffffffu
CG_STATIC_ASSERT(sizeof(OperatorTag) == 8, "tag pair is two 32-bit words");
CG_STATIC_ASSERT(sizeof(ChoiceDescriptor) == 16, "choice descriptor is 16 bytes");
CG_STATIC_ASSERT(offsetof(ChoiceDescriptor, choices) == 8, "choice list address");
CG_STATIC_ASSERT(offsetof(ChoiceDescriptor, value) == 12, "choice value");
CG_STATIC_ASSERT(offsetof(OperatorContext, title) == 36, "context title");
CG_STATIC_ASSERT(offsetof(OperatorContext, privateData) == 80, "context privateData");
#endif

#endif /* CG_CONTRACT_H */
