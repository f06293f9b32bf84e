#include "store/page_scan.h"

#include "platform/file_system.h"
#include "platform/platform_error.h"
#include "platform/processor.h"
#include "store/conflict_copy_name.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Files a thread takes at a time, the fewest files worth a thread of their
// own, and the threads per core. A thread of a scan that is not in the page
// cache waits on the disk most of the time, so more threads than cores keep
// more reads in flight; with the files cached, the extra threads cost next to
// nothing.
constexpr size_t FilesPerTurn = 16;
constexpr size_t FilesPerThread = 256;
constexpr size_t ThreadsPerCore = 4;

// The files listed before the first hand-over to the threads, and the most
// between two. Few at first, so that reading starts soon; many later, as
// waking the threads costs the listing's thread time.
constexpr size_t FirstListing = 256;
constexpr size_t MostListing = 4096;

// What became of one file of the listing.
enum Outcome : char { NotPassed, Passed, NotOpened };

// A part of the listing, and what became of each of its files.
struct Part {
    size_t first;
    std::vector<File> files;
    std::vector<char> outcomes;
};

// What the threads of one scan share. The listing grows at the back while
// the threads take turns from the front; the place of each file's outcome
// never moves, so the result keeps the listing's order.
class Scan {
public:
    Scan(const QString& folder, const PageFileTest& test, std::stop_token stop)
        : m_folder(folder)
        , m_test(test)
        , m_stop(std::move(stop))
    {
    }

    // Lists the folder on the calling thread, starting threads to read the
    // files as the listing grows, then reads with them until all is read.
    QStringList Run(QStringList* unopened)
    {
        FolderListing listing(m_folder);
        // A sync tool's conflicting copy of a page is merged into the page
        // (see conflict_copies.h): it is no page of its own.
        const QString hostName = ThisHostName();
        const size_t cores = UsableCores();
        const size_t mostThreads = cores == 1 ? 1 : cores * ThreadsPerCore;
        std::vector<std::thread> helpers;
        // A thread that could not be kept would end the program.
        helpers.reserve(mostThreads);
        std::exception_ptr listingFailure;
        try {
            size_t listed = 0;
            size_t part = FirstListing;
            std::vector<File> files;
            while (!m_stop.stop_requested() && listing.Next(files, part)) {
                std::erase_if(files, [&](const File& file) {
                    return IsConflictCopyIn(m_folder, file.Name(), hostName);
                });
                listed += files.size();
                if (!files.empty())
                    Hand(std::move(files));
                files = std::vector<File>();
                part = std::min(part * 2, MostListing);
                const size_t wanted
                    = std::min(mostThreads, (listed + FilesPerThread - 1) / FilesPerThread);
                // The calling thread is one of the wanted threads once the
                // listing is over.
                while (helpers.size() + 1 < wanted) {
                    try {
                        helpers.push_back(StartFileThread([this] { Read(); }));
                    } catch (...) {
                        // Fewer threads only make the scan slower.
                        break;
                    }
                }
            }
        } catch (...) {
            // The listing comes before any read in a scan in order, so its
            // failure is the one raised.
            listingFailure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_listed = true;
            if (listingFailure)
                m_abandoned = true;
        }
        m_more.notify_all();
        if (!listingFailure)
            Read();
        for (std::thread& helper : helpers)
            helper.join();

        QStringList names;
        if (m_stop.stop_requested())
            return names;
        if (listingFailure)
            std::rethrow_exception(listingFailure);
        if (m_threadFailure)
            std::rethrow_exception(m_threadFailure);
        if (m_failure)
            std::rethrow_exception(m_failure);
        for (const Part& part : m_parts) {
            for (size_t i = 0; i < part.files.size(); ++i) {
                if (part.outcomes[i] == Passed)
                    names.append(part.files[i].Name());
                else if (part.outcomes[i] == NotOpened && unopened)
                    unopened->append(part.files[i].Name());
            }
        }
        return names;
    }

private:
    // Adds files to the listing the threads take their turns from, and wakes
    // one waiting thread, which wakes the others: waking them all here would
    // hold up the listing.
    void Hand(std::vector<File> files)
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            const size_t first
                = m_parts.empty() ? 0 : m_parts.back().first + m_parts.back().files.size();
            const size_t count = files.size();
            m_parts.push_back({ first, std::move(files), std::vector<char>(count, NotPassed) });
            wake = m_waiting > 0;
        }
        if (wake)
            m_more.notify_one();
    }

    // A thread's turn: files [from, to) of one part.
    struct Turn {
        Part* part = nullptr;
        size_t from = 0;
        size_t to = 0;
    };

    // The next files to read, waiting while the listing has none yet; false
    // when there are none left worth reading.
    bool Take(Turn& turn)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            if (m_abandoned || m_stop.stop_requested())
                return false;
            if (m_nextPart < m_parts.size()) {
                Part& part = m_parts[m_nextPart];
                // Files after a failure are of no use: the failure is raised.
                if (part.first + m_nextFile > m_firstFailure)
                    return false;
                turn
                    = { &part, m_nextFile, std::min(part.files.size(), m_nextFile + FilesPerTurn) };
                m_nextFile = turn.to;
                if (m_nextFile == part.files.size()) {
                    ++m_nextPart;
                    m_nextFile = 0;
                }
                return true;
            }
            if (m_listed)
                return false;
            ++m_waiting;
            m_more.wait(guard);
            --m_waiting;
            if (m_waiting > 0 && m_nextPart < m_parts.size()) {
                guard.unlock();
                m_more.notify_all();
                guard.lock();
            }
        }
    }

    // Reads and tests files turn by turn until none are left. What fails
    // outside the reading of a file (no memory for the reader, say) leaves
    // files unread, so it ends the scan and is raised.
    void Read()
    {
        try {
            ReadTurns();
        } catch (...) {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_abandoned = true;
            if (!m_threadFailure)
                m_threadFailure = std::current_exception();
        }
    }

    void ReadTurns()
    {
        FileReader reader(m_folder);
        Turn turn;
        while (Take(turn)) {
            for (size_t i = turn.from; i < turn.to; ++i) {
                if (m_stop.stop_requested())
                    return;
                const File& file = turn.part->files[i];
                try {
                    const std::optional<QByteArrayView> bytes = reader.Read(file);
                    if (!bytes)
                        turn.part->outcomes[i] = NotOpened;
                    else if (m_test(file.Name(), *bytes))
                        turn.part->outcomes[i] = Passed;
                } catch (...) {
                    // A failure ends the scan for the files after it only, so
                    // the failure raised is the one a scan in order would
                    // meet first.
                    const std::lock_guard<std::mutex> guard(m_lock);
                    if (turn.part->first + i < m_firstFailure) {
                        m_firstFailure = turn.part->first + i;
                        m_failure = std::current_exception();
                    }
                    break;
                }
            }
        }
    }

    const QString& m_folder;
    const PageFileTest& m_test;
    const std::stop_token m_stop;

    std::mutex m_lock;
    std::condition_variable m_more;
    // Guarded by m_lock, but for each file's outcome, which only the thread
    // that read the file writes, and which is read once all threads are done.
    std::deque<Part> m_parts;
    size_t m_nextPart = 0;
    size_t m_nextFile = 0;
    bool m_listed = false;
    // Threads waiting for the listing to grow.
    size_t m_waiting = 0;
    bool m_abandoned = false;
    size_t m_firstFailure = size_t(-1);
    std::exception_ptr m_failure;
    std::exception_ptr m_threadFailure;
};

} // namespace

QStringList ScanPageFiles(
    const QString& Folder, const PageFileTest& Test, std::stop_token Stop, QStringList* Unopened)
{
    return Scan(Folder, Test, std::move(Stop)).Run(Unopened);
}
