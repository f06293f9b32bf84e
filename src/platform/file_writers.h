#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QTimer;

// Whether another program is still writing one file: a version of a file in
// the middle of its writing (a program that empties the file, works, then
// writes it) must not be taken for the file's new text. On Linux the system
// tells when a program that wrote the file closes it; on Windows a file that
// another program holds open for writing cannot be opened without sharing
// the writing. Where the system tells neither (a network folder, a watch the
// system refused), a file counts as written until it has been left alone for
// a while. The program's own saves, which write a new file and rename it into
// place, are no writing of the file.
class FileWriters : public QObject {
    Q_OBJECT

public:
    explicit FileWriters(QObject* parent = nullptr);
    ~FileWriters() override;

    // Watches the file Path from now on, in place of any other; the same path
    // again only takes its present state as the one to compare later states
    // with (after the program's own save, say). Never throws: a file that
    // cannot be watched is judged by how long it has been left alone.
    void Watch(const QString& Path);

    // Whether another program may still be writing the file: it holds it open
    // after writing, or, where that cannot be told, changed it a moment ago.
    // Never throws.
    bool IsBeingWritten();

signals:
    // The file was being written, and no longer is: its writer closed it, or
    // it has been left alone for a while.
    void Done();

private:
    // Whether the file is being written now, as the system tells it.
    bool Busy();
    void MakeCheckTimer(int Interval);
    void Check();

    struct Native;
    std::unique_ptr<Native> m_native;
    // While IsBeingWritten has said so and Done is owed, the file is looked
    // at now and then.
    QTimer* m_checks = nullptr;
    bool m_owed = false;
};

// Whether another program holds the file Path open for writing at this
// moment, as far as the system tells at once: on Linux a read lease, which
// the system refuses while any program has the file open for writing (where
// leases are not to be had, on a network folder, it tells nothing); on
// Windows an open that does not share writing. Never throws; false where it
// cannot tell.
bool HeldForWriting(const QString& Path);

// For tests: every FileWriters made afterwards judges files as where the
// system tells nothing of their writers (a network folder on Linux), by how
// long they have been left alone.
void SetFileWritersUntoldForTesting(bool Untold);
