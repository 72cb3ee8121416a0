// Allocation failures on demand, for the out-of-memory paths of the control
// table. The test executable is linked with --wrap=realloc,strdup,free, so
// every call to those from code linked into it (the control table included)
// goes through the wrappers in alloc_fail.cpp; it also replaces the global
// operator new and delete, which std::string allocates through.
#pragma once

#include <cstddef>

namespace allocfail {

enum Source : unsigned { kRealloc = 1u, kStrdup = 2u, kNew = 4u, kAll = 7u };

// Starts counting the allocation calls of the given sources; the call with
// index fail_at (0 is the next one) fails, all others succeed.
void arm(unsigned sources, int fail_at);

// Stops counting; returns how many calls were counted, the failed one included.
int disarm();

// Blocks from realloc and strdup not yet freed, and blocks from operator new
// not yet deleted, over the whole process; compare before and after.
long live_c_blocks();
long live_new_blocks();

// Size passed to the last successful realloc.
std::size_t last_realloc_size();

// Disarms when it goes out of scope, so a failed expectation cannot leave
// allocations failing for the rest of the run.
struct Armed {
    Armed(unsigned sources, int fail_at) { arm(sources, fail_at); }
    ~Armed() { disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

}  // namespace allocfail
