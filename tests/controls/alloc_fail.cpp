/*
 * Stands between the test executable and the C heap: each allocation call first asks whether it is
 * the one chosen to fail, and otherwise goes to the real function and updates the live-block
 * counts. arm picks the sources and resets one counter that they share; disarm ends the counting
 * and returns it. Blocks from realloc and strdup are tracked by address, while blocks from
 * operator new only move a counter.
 */
#include "alloc_fail.h"

#include <cstdlib>
#include <new>

extern "C" {
void* __real_realloc(void* block, std::size_t size);
char* __real_strdup(const char* text);
void __real_free(void* block);
}

namespace {

unsigned armed_sources = 0;
int fail_index = -1;
int counted = 0;

// Live C blocks, kept in a fixed table so that tracking allocates nothing.
constexpr int kTracked = 4096;
void* tracked[kTracked];
int tracked_count = 0;
long untracked_overflow = 0;

long live_new = 0;
std::size_t realloc_size = 0;

bool should_fail(unsigned source) {
    if (!(armed_sources & source)) return false;
    // The failing call is counted too: with fail_index 1 the first call passes, the second fails
    // and later ones pass again.
    return counted++ == fail_index;
}

void track(void* block) {
    if (tracked_count < kTracked)
        tracked[tracked_count++] = block;
    else
        ++untracked_overflow;
}

void untrack(void* block) {
    for (int i = tracked_count - 1; i >= 0; --i) {
        if (tracked[i] == block) {
            tracked[i] = tracked[--tracked_count];
            return;
        }
    }
}

}  // namespace

extern "C" {

void* __wrap_realloc(void* block, std::size_t size) {
    if (should_fail(allocfail::kRealloc)) return nullptr;
    void* moved = __real_realloc(block, size);
    if (moved) {
        // The old address goes first because realloc may return the same one; a block resized in
        // place must keep a single entry.
        if (block) untrack(block);
        track(moved);
        realloc_size = size;
    }
    return moved;
}

char* __wrap_strdup(const char* text) {
    if (should_fail(allocfail::kStrdup)) return nullptr;
    char* copy = __real_strdup(text);
    if (copy) track(copy);
    return copy;
}

void __wrap_free(void* block) {
    if (block) untrack(block);
    __real_free(block);
}

}  // extern "C"

void* operator new(std::size_t size) {
    if (should_fail(allocfail::kNew)) throw std::bad_alloc();
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    ++live_new;
    return block;
}

void operator delete(void* block) noexcept {
    if (!block) return;
    --live_new;
    // Goes past __wrap_free, since blocks from operator new are never entered in the table.
    __real_free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace allocfail {

void arm(unsigned sources, int fail_at) {
    armed_sources = sources;
    fail_index = fail_at;
    counted = 0;
}

int disarm() {
    armed_sources = 0;
    fail_index = -1;
    return counted;
}

long live_c_blocks() { return tracked_count + untracked_overflow; }
long live_new_blocks() { return live_new; }
std::size_t last_realloc_size() { return realloc_size; }

}  // namespace allocfail
