#include "platform/file_writers.h"

#include <QTimer>

void FileWriters::MakeCheckTimer(int Interval)
{
    m_checks = new QTimer(this);
    m_checks->setInterval(Interval);
    connect(m_checks, &QTimer::timeout, this, &FileWriters::Check);
}

bool FileWriters::IsBeingWritten()
{
    const bool busy = Busy();
    if (busy && !m_owed) {
        m_owed = true;
        m_checks->start();
    }
    return busy;
}

void FileWriters::Check()
{
    // Asked first in any case: where the system tells of writes, asking also
    // takes in what it told, the notice that may have called this.
    const bool busy = Busy();
    if (!m_owed || busy)
        return;
    m_owed = false;
    m_checks->stop();
    emit Done();
}
