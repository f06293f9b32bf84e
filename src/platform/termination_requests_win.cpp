#include "platform/termination_requests.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>

#include <windows.h>

namespace {

// The console's control handler runs on a thread of its own; it hands the
// request to the listener's thread and lets the process go on.
std::atomic<TerminationRequests*> Listener { nullptr };

BOOL WINAPI OnControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (TerminationRequests* listener = Listener.load()) {
            QMetaObject::invokeMethod(
                listener, [listener] { emit listener->Requested(); }, Qt::QueuedConnection);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

struct TerminationRequests::Native { };

TerminationRequests::TerminationRequests(QObject* parent)
    : QObject(parent)
{
    Listener.store(this);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

TerminationRequests::~TerminationRequests()
{
    SetConsoleCtrlHandler(OnControl, FALSE);
    Listener.store(nullptr);
}

void TerminationRequests::Receive() { }
