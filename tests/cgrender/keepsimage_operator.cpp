// A faulty operator for the renderer tests: setup allocates a host image and
// nothing ever frees it; the render of field 2 fails. One range parameter.
#include "cg/contract.h"
#include "cg/host.h"

namespace {

// Setup stores one host image in the private data, which the host must have supplied, since entry
// returns -1 without it. A render hands the fetched field straight to opPutField. The tag list
// ties the entry function, the range parameter and the size of the private data together, and
// GetOperatorInfo gives out a pointer to its first tag.
struct KeepsImageData {
    OpImage* kept;
};

int32_t CG_CDECL entry(OperatorContext* context) {
    if (context == nullptr || context->privateData == nullptr) return -1;
    KeepsImageData& data = *static_cast<KeepsImageData*>(context->privateData);
    switch (context->command) {
    case OpCommandSetup:
        data.kept = opAllocImage(0, 0, 1, 0);
        return data.kept != nullptr ? 0 : -1;
    case OpCommandRender: {
        // This fails before any field is fetched. A clip of one or two fields has positions 0 and
        // 1 at most, so it never gets here.
        if (context->position == 2) return -1;
        OpImage* field = opGetField(0, context->position);
        if (field == nullptr) return -1;
        return opPutField(field);
    }
    default: return 0;
    }
}

RangeDescriptor amount = {ParamKindRange, 0x516, 0, 0x516, 0, 0, 10, 3};
const char ident[] = "$Id: keepsimage.cpp,v 1.0 2024/01/01 00:00:00 test Exp test $";

struct List {
    OperatorTag tags[8];
    uintptr_t end;
};
const List list = {{{CG_TAG(OpTagZero), 0},
                    {CG_TAG(OpTagOne), 2},
                    {CG_TAG(OpTagEntry), reinterpret_cast<uintptr_t>(&entry)},
                    {CG_TAG(OpTagIdent), reinterpret_cast<uintptr_t>(ident)},
                    {CG_TAG(OpTagThirteen), 2},
                    {CG_TAG(OpTagFlags), 7},
                    {CG_TAG(OpTagParam1), reinterpret_cast<uintptr_t>(&amount)},
                    {CG_TAG(OpTagPrivateSize), sizeof(KeepsImageData)}},
                   0};

}  // namespace

extern "C" CG_EXPORT const OperatorTag* CG_CDECL GetOperatorInfo(void) { return list.tags; }
