#include "platform/exit_hook.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

namespace {

// The C library calls back without any context: the work is kept where its
// handler finds it.
std::function<void()>& Work()
{
    static std::function<void()> work;
    return work;
}

void RunWork()
{
    const std::function<void()> work = std::exchange(Work(), nullptr);
    if (!work)
        return;
    try {
        work();
    } catch (const std::exception& error) {
        std::cerr << "quillory: at the end: " << error.what() << '\n';
    }
}

} // namespace

ExitHook::ExitHook(std::function<void()> Job)
{
    // Registered once, after the libraries have made their own objects, so
    // that it runs before those are destroyed.
    static const bool registered = std::atexit(RunWork) == 0;
    if (!registered)
        std::cerr << "quillory: cannot run the last saves at exit\n";
    Work() = std::move(Job);
}

ExitHook::~ExitHook()
{
    Work() = nullptr;
}
