#include "paths.h"

#include <cctype>
#include <utility>

std::string mangle(const char* label) {
    std::string segment;
    if (!label) return segment;
    const unsigned char* const first = reinterpret_cast<const unsigned char*>(label);
    const unsigned char* p = first;
    while (*p) {
        if (std::isalnum(*p)) {
            segment += char(*p++);
            continue;
        }
        const bool leading = (p == first);
        while (*p && !std::isalnum(*p)) ++p;
        if (!leading && *p) segment += '-';
    }
    return segment;
}

std::string normpath(std::string path) {
    // Deleting one "/" of the first "//" until none is left reduces each run
    // of "/" to one; compacting in place does the same in one pass.
    path.insert(path.begin(), '/');
    std::size_t kept = 1;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && path[kept - 1] == '/') continue;
        path[kept++] = path[i];
    }
    path.resize(kept);
    return path;
}

std::string pathcat(std::string first, std::string second) {
    if (first.empty()) return normpath(std::move(second));
    if (second.empty()) return normpath(std::move(first));
    first += '/';
    first += second;
    return normpath(std::move(first));
}
