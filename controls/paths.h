// Path names of controls, private to the control registry.
//
// A path is a "/"-separated sequence of segments. Every full path that the
// table records begins with "/" and never holds "//"; the control messages
// rely on that form. These functions keep no state and never modify their
// arguments; they throw only what std::string throws (std::bad_alloc).
#pragma once

#include <string>

// One label as one path segment: alphanumeric bytes (isalnum on the unsigned
// byte, current locale) are kept in their own case, every run of other bytes
// becomes a single "-", dropped at the start and the end. A null label gives "".
std::string mangle(const char* label);

// "/" in front, then every run of "/" reduced to one. Nothing else changes:
// a trailing "/" stays, "." and ".." are ordinary segments. "" gives "/".
std::string normpath(std::string path);

// The canonical join of a group path and a segment; an empty part is left
// out rather than joined, so ("", "") gives "/".
std::string pathcat(std::string first, std::string second);
