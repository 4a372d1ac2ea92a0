// Doubly linked lists. The list header keeps head, tail and count, so adding
// at the tail, removing and counting take constant time. A node that is not
// linked into a list has next = prev = null.
#include <cstdint>

#include "cg/host.h"

namespace {

void unlink(LstList* list, LstNode* node) {
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
    if (list->count > 0) --list->count;
}

}  // namespace

extern "C" {

void CG_CDECL lstInit(LstList* list) {
    if (list == nullptr) return;
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    list->reserved = 0;
}

void CG_CDECL lstAddTail(LstList* list, LstNode* node) {
    if (list == nullptr || node == nullptr) return;
    node->next = nullptr;
    node->prev = list->tail;
    if (list->tail != nullptr)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
}

LstNode* CG_CDECL lstFirst(const LstList* list) { return list != nullptr ? list->head : nullptr; }

LstNode* CG_CDECL lstLast(const LstList* list) { return list != nullptr ? list->tail : nullptr; }

LstNode* CG_CDECL lstNext(const LstNode* node) { return node != nullptr ? node->next : nullptr; }

LstNode* CG_CDECL lstPrev(const LstNode* node) { return node != nullptr ? node->prev : nullptr; }

LstNode* CG_CDECL lstRemHead(LstList* list) {
    if (list == nullptr || list->head == nullptr) return nullptr;
    LstNode* node = list->head;
    unlink(list, node);
    return node;
}

void CG_CDECL lstRemove(LstList* list, LstNode* node) {
    if (list == nullptr || node == nullptr) return;
    // A node that is neither linked to neighbours nor the only node of this
    // list is not in it: nothing to unlink.
    if (node->prev == nullptr && node->next == nullptr && list->head != node) return;
    unlink(list, node);
}

int32_t CG_CDECL lstCount(const LstList* list) { return list != nullptr ? list->count : 0; }

LstNode* CG_CDECL lstNodeAt(const LstList* list, int32_t index) {
    if (list == nullptr || index < 0 || index >= list->count) return nullptr;
    // Walk from the nearer end.
    if (index <= list->count / 2) {
        LstNode* n = list->head;
        for (int32_t i = 0; i < index && n != nullptr; ++i) n = n->next;
        return n;
    }
    LstNode* n = list->tail;
    for (int32_t i = list->count - 1; i > index && n != nullptr; --i) n = n->prev;
    return n;
}

void CG_CDECL lstInsert(LstList* list, LstNode* reference, LstNode* node) {
    if (list == nullptr || node == nullptr) return;
    if (reference == nullptr) {
        node->prev = nullptr;
        node->next = list->head;
        if (list->head != nullptr)
            list->head->prev = node;
        else
            list->tail = node;
        list->head = node;
    } else {
        node->prev = reference;
        node->next = reference->next;
        if (reference->next != nullptr)
            reference->next->prev = node;
        else
            list->tail = node;
        reference->next = node;
    }
    ++list->count;
}

}  // extern "C"
