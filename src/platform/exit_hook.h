#pragma once

#include <functional>

// Work to do when the process ends through exit(), as Qt ends it when it
// loses its display: run on the thread that calls exit, before the objects
// of the libraries loaded earlier go, and not at all once the hook is gone.
// One hook at a time; a second replaces the first.
class ExitHook {
public:
    // Job runs at exit while the hook lives.
    explicit ExitHook(std::function<void()> Job);
    ~ExitHook();
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;
};
