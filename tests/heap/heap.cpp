/*
 * Counts heap blocks by kind and can make a chosen allocation fail. C calls arrive through the
 * __wrap_ functions and C++ ones through the replaced operators; each allocation passes
 * should_fail, then the real function, then note_allocation, which files the address in a map that
 * note_release searches. The map itself allocates through operator new, so a per-thread depth,
 * raised by Uncounted, keeps the monitor's own work out of the counts and the failures. start
 * begins afresh, and after stop the totals can still be read.
 */
#include "heap.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
char* __real_strdup(const char* s);
void __real_free(void* p);
}

namespace {

thread_local int uncounted_depth = 0;

bool counting = false;
long allocated = 0, released = 0, foreign = 0;
long live_of[5] = {};  // per kind, by bit index
unsigned armed_kinds = 0;
long fail_countdown = 0, attempted = 0;
bool fail_happened = false;
size_t realloc_size = 0;
// The blocks obtained while counting, with their kind; never destroyed, as
// frees may come during exit.
std::unordered_map<void*, unsigned>* tracked = nullptr;

// The kind must be a single bit among the lowest five, as the result indexes live_of: 1 gives 0, 4
// gives 2, 16 gives 4.
int bit(unsigned kind) {
    int b = 0;
    while (kind > 1) kind >>= 1, ++b;
    return b;
}

bool should_fail(unsigned kind) {
    if (uncounted_depth > 0 || !(armed_kinds & kind)) return false;
    ++attempted;
    // From 3 the first two calls count down to 2 and 1 and pass; the third reaches 0 and fails.
    // After that the countdown stays at 0, so later calls succeed but still count as attempts.
    if (fail_countdown <= 0 || --fail_countdown > 0) return false;
    fail_happened = true;
    return true;
}

void note_allocation(void* p, unsigned kind) {
    if (uncounted_depth > 0 || !counting || !p) return;
    // Without the guard the insertion below would re-enter this function through operator new.
    testheap::Uncounted guard;
    if (!tracked) tracked = new std::unordered_map<void*, unsigned>;
    (*tracked)[p] = kind;
    ++allocated;
    ++live_of[bit(kind)];
}

void note_release(void* p) {
    if (uncounted_depth > 0 || !p) return;
    testheap::Uncounted guard;
    if (tracked) {
        auto found = tracked->find(p);
        if (found != tracked->end()) {
            // A tracked block freed after stop() leaves the map but not the totals, so its address
            // can be reused without a stale entry.
            if (counting) {
                ++released;
                --live_of[bit(found->second)];
            }
            tracked->erase(found);
            return;
        }
    }
    // Reached for blocks not obtained since the last start().
    if (counting) ++foreign;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
    if (should_fail(testheap::kMalloc)) return nullptr;
    void* p = __real_malloc(size);
    note_allocation(p, testheap::kMalloc);
    return p;
}

void* __wrap_calloc(size_t count, size_t size) {
    if (should_fail(testheap::kCalloc)) return nullptr;
    void* p = __real_calloc(count, size);
    note_allocation(p, testheap::kCalloc);
    return p;
}

void* __wrap_realloc(void* old, size_t size) {
    if (should_fail(testheap::kRealloc)) return nullptr;
    void* p = __real_realloc(old, size);
    if (p) {
        // Release comes before allocation because p may equal old; the other way round would erase
        // the new entry. A resize thus counts as one of each, and the block's kind becomes
        // kRealloc.
        note_release(old);
        note_allocation(p, testheap::kRealloc);
        realloc_size = size;
    }
    return p;
}

char* __wrap_strdup(const char* s) {
    if (should_fail(testheap::kStrdup)) return nullptr;
    char* p = __real_strdup(s);
    note_allocation(p, testheap::kStrdup);
    return p;
}

void __wrap_free(void* p) {
    note_release(p);
    __real_free(p);
}
}

void* operator new(size_t size) {
    // Calls the real malloc so that the block is counted once, as kNew. Size 0 asks for one byte,
    // so null can only mean failure.
    void* p = should_fail(testheap::kNew) ? nullptr : __real_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    note_allocation(p, testheap::kNew);
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        // Goes through the throwing form, so an injected failure reaches the caller as null.
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
    note_release(p);
    __real_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace testheap {

Uncounted::Uncounted() { ++uncounted_depth; }
Uncounted::~Uncounted() { --uncounted_depth; }

void start() {
    Uncounted guard;
    counting = true;
    allocated = released = foreign = 0;
    for (long& n : live_of) n = 0;
    if (tracked) tracked->clear();
}
void stop() { counting = false; }
long allocations() { return allocated; }
long releases() { return released; }
long live() { return allocated - released; }
long live(unsigned kinds) {
    long n = 0;
    for (int b = 0; b < 5; b++)
        if (kinds & (1u << b)) n += live_of[b];
    return n;
}
long foreign_releases() { return foreign; }
// n counts from 1, the next matching call. Zero or less disarms and leaves attempted readable.
void fail_at(long n, unsigned kinds) {
    armed_kinds = n > 0 ? kinds : 0;
    fail_countdown = n;
    fail_happened = false;
    if (n > 0) attempted = 0;
}
bool failed() { return fail_happened; }
long attempts() { return attempted; }
size_t last_realloc_size() { return realloc_size; }

}  // namespace testheap
