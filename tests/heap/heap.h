// The heap monitor of the tests: it counts and fails the allocations of the
// code under test. An executable that links zv_test_heap gets the linker's
// --wrap for malloc, calloc, realloc, strdup and free, and this monitor's
// global operator new and delete, so every allocation of its objects passes
// through here.
#pragma once

#include <cstddef>

namespace testheap {

// The kinds of allocation, to fail only some of them.
enum Kind : unsigned { kMalloc = 1u, kCalloc = 2u, kRealloc = 4u, kStrdup = 8u, kNew = 16u, kAll = 31u };
// What C code obtains, as against operator new.
constexpr unsigned kC = kMalloc | kCalloc | kRealloc | kStrdup;

void start();             // clears the counts and starts counting and tracking blocks
void stop();
long allocations();       // blocks obtained while counting
long releases();          // of those, released again
long live();              // allocations() - releases()
long live(unsigned kinds);  // the same for blocks of those kinds
long foreign_releases();  // releases of blocks not obtained while counting (double frees show here)

// The n-th allocation attempt of those kinds from now fails (1 = the next);
// 0: none. An attempt that fails obtains nothing.
void fail_at(long n, unsigned kinds = kAll);
bool failed();            // whether an armed failure has happened since fail_at
long attempts();          // attempts of the armed kinds since fail_at armed them, the failed one included

std::size_t last_realloc_size();  // the size of the last realloc that succeeded

// While one lives on a thread, that thread's allocations are neither counted
// nor failed: for a stand-in's own bookkeeping.
struct Uncounted {
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;
};

// Fails the allocation attempt with index `index` (0: the next) of `kinds`
// and disarms when it goes out of scope, so that a failed expectation cannot
// leave allocations failing for the rest of the run.
struct Armed {
    Armed(unsigned kinds, long index) { fail_at(index + 1, kinds); }
    ~Armed() { fail_at(0); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

}  // namespace testheap
