// Work in a forked child, for the tests of what a process's own limits do.

#pragma once

#include <functional>

// The exit code a child uses to say that what it needs is not there.
inline constexpr int ChildSkips = 77;

// Runs body in a forked child and gives its exit code (128 and the signal's
// number when a signal ended it); a child never returns into the test
// framework, and an exception it throws is written to standard error.
int RunInChild(const std::function<int()>& body);
