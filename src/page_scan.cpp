#include "page_scan.h"

#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/processor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Opens a page file for reading; a file that cannot be opened is a page not
// yet created, and gives nothing.
std::unique_ptr<TextStream> OpenPageFile(const FileSystemObject& fileSystem, const QString& path)
{
    try {
        return fileSystem.OpenTextFile(path, IOMode::ForReading, false, TextFormat::Ascii);
    } catch (const PlatformError&) {
        return nullptr;
    }
}

// Files a thread takes from the shared list at a time, the fewest files
// worth a thread of their own, and the threads per core. A thread of a scan
// that is not in the page cache waits on the disk most of the time, so more
// threads than cores keep more reads in flight; with the files cached, the
// extra threads cost next to nothing.
constexpr size_t FilesPerTurn = 16;
constexpr size_t FilesPerThread = 256;
constexpr size_t ThreadsPerCore = 4;

// Runs work on as many threads as the files and the cores make worth it,
// the calling thread among them, and returns when all are done. On one core
// it runs on the calling thread alone, as a plain loop would.
void RunOnAllCores(size_t fileCount, const std::function<void()>& work)
{
    const size_t cores = UsableCores();
    const size_t threads = std::min(
        cores == 1 ? 1 : cores * ThreadsPerCore, (fileCount + FilesPerThread - 1) / FilesPerThread);
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(std::cref(work));
        } catch (...) {
            // Fewer threads only make the scan slower.
            break;
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

QStringList ScanPageFiles(const QString& Folder, const PageFileTest& Test, std::stop_token Stop)
{
    const std::vector<File> files = FileSystemObject().GetFolder(Folder).Files();

    // Threads take the files in turns from the front of the listing. Each
    // file's outcome has its own place, so the list keeps the listing's
    // order; a failure ends the scan for the files after it only, so the
    // failure raised is the one a scan in order would meet first.
    std::vector<char> passed(files.size(), 0);
    std::atomic<size_t> next = 0;
    std::atomic<size_t> firstFailure = files.size();
    std::mutex failureLock;
    std::exception_ptr failure;
    RunOnAllCores(files.size(), [&] {
        const FileSystemObject fileSystem;
        for (;;) {
            const size_t from = next.fetch_add(FilesPerTurn, std::memory_order_relaxed);
            const size_t to = std::min(files.size(), from + FilesPerTurn);
            if (from >= to || from > firstFailure.load(std::memory_order_relaxed))
                return;
            for (size_t i = from; i < to; ++i) {
                if (Stop.stop_requested())
                    return;
                try {
                    const std::unique_ptr<TextStream> stream
                        = OpenPageFile(fileSystem, Folder + files[i].Name());
                    if (stream && Test(files[i].Name(), stream->ReadAllBytes()))
                        passed[i] = 1;
                } catch (...) {
                    const std::lock_guard<std::mutex> guard(failureLock);
                    if (i < firstFailure) {
                        firstFailure = i;
                        failure = std::current_exception();
                    }
                    break;
                }
            }
        }
    });
    QStringList names;
    if (Stop.stop_requested())
        return names;
    if (failure)
        std::rethrow_exception(failure);
    for (size_t i = 0; i < files.size(); ++i) {
        if (passed[i])
            names.append(files[i].Name());
    }
    return names;
}
