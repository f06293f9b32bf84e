#include "platform/termination_requests.h"

#include "platform/platform_error.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Signals[] = { SIGTERM, SIGHUP, SIGINT };

// A signal handler may do next to nothing; it writes a byte to a pipe that the
// event loop watches. The write end lives as long as a handler is installed.
volatile sig_atomic_t WriteEnd = -1;

void OnSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    // Nothing can be done here about a full pipe: a request is waiting then.
    if (WriteEnd >= 0 && write(WriteEnd, &byte, 1) < 0) { }
    errno = saved;
}

} // namespace

struct TerminationRequests::Native {
    int pipe[2] = { -1, -1 };
    struct sigaction previous[std::size(Signals)] {};
    QSocketNotifier* notifier = nullptr;
};

TerminationRequests::TerminationRequests(QObject* parent)
    : QObject(parent)
    , m_native(new Native)
{
    if (::pipe2(m_native->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        delete m_native;
        m_native = nullptr;
        throw PlatformError::FromErrno(error, QString());
    }
    WriteEnd = m_native->pipe[1];
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep a signal from failing a save in progress.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &action, &m_native->previous[i]);
    m_native->notifier = new QSocketNotifier(m_native->pipe[0], QSocketNotifier::Read, this);
    connect(m_native->notifier, &QSocketNotifier::activated, this, &TerminationRequests::Receive);
}

TerminationRequests::~TerminationRequests()
{
    if (!m_native)
        return;
    // Only the listener that installed the handlers now in place takes them
    // down again.
    if (WriteEnd == m_native->pipe[1]) {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &m_native->previous[i], nullptr);
        WriteEnd = -1;
    }
    close(m_native->pipe[0]);
    close(m_native->pipe[1]);
    delete m_native;
}

void TerminationRequests::Receive()
{
    char bytes[16];
    bool received = false;
    while (read(m_native->pipe[0], bytes, sizeof bytes) > 0)
        received = true;
    if (received)
        emit Requested();
}
