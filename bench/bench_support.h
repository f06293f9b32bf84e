#pragma once

// What the benchmarks share: text like a user's pages, a program folder and
// settings of their own, waiting for the event loop to run dry, the floors a
// page operation is held against (a raw save, a raw read) and the process's
// memory figures.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <vector>

// Prose in lines of about 70 characters, ASCII only, with a wiki word about
// every 25 characters, as people write notes: mostly small words, some
// capitals at the start of sentences and some punctuation. The same size
// always gives the same text. lineBreak goes between lines, and after the
// last one.
QByteArray UserText(qsizetype size, const QByteArray& lineBreak = "\n");

// The median of values (the upper one of an even count); 0 when empty.
double Median(std::vector<double> values);

double Milliseconds(const QElapsedTimer& timer);

// Runs the event loop until nothing is left to do: every posted event
// (including the editor's batched work, layout and painting) has been
// delivered and a zero timer has fired behind them.
void WaitUntilIdle();

// A program folder with an empty pages folder and a settings store of its
// own, both temporary, for as long as it lives. Makes the program's code use
// them; the destructor puts the program folder back.
class BenchFolder {
public:
    BenchFolder();
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    // The program folder, without a trailing separator.
    QString ProgramFolder() const { return m_programFolder; }
    // Where the page of that name lives.
    QString PagePath(const QString& name) const;
    // A folder beside the program folder, on the same file system, for the
    // benchmark's own files; none of the program's code looks into it.
    QString ScratchFolder() const { return m_scratchFolder; }

    // Writes bytes as the file of the named page. The program opens
    // "FrontPage" first, with no last page stored.
    void WritePage(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_root;
    QString m_programFolder;
    QString m_scratchFolder;
};

// Writes bytes to a new file beside path, syncs its data and renames it over
// path: the least a safe save of those bytes costs. Returns its time in ms;
// throws std::runtime_error on a failure.
double RawSaveMs(const QByteArray& bytes, const QString& path);

// Reads the whole file and decodes it from the code page: the least an open
// of that file costs. Returns its time in ms; throws std::runtime_error on a
// failure.
double RawReadMs(const QString& path);

// The whole file, read with the system's own calls; throws
// std::runtime_error on a failure.
QByteArray RawRead(const QString& path);

// The whole file, or throws std::runtime_error. On Windows a rename over the
// file may come while it is read, as the program's saves make one.
QByteArray ReadFile(const QString& path);

// The process's resident memory now and at its peak, in KiB, as the system
// tells (on Linux from /proc/self/status, on Windows the working set); -1
// when it cannot be read.
qint64 ResidentKiB();
qint64 PeakResidentKiB();
// Makes the peak start again from the memory resident now; false when the
// system does not allow it.
bool ResetPeakResident();

// Gives the heap's free memory back to the system where it can be made to
// (malloc_trim), so that what stays resident is what is held.
void TrimHeap();
