#pragma once

#include <QObject>

// The system's requests that the program end: on Linux the signals SIGTERM
// (a logout, a shutdown, kill), SIGHUP (a closed terminal) and SIGINT
// (Ctrl+C); on Windows the console's close, logoff and shutdown events and
// Ctrl+C. Instead of ending the process at once, each request is turned into
// Requested, delivered on the user-interface thread through the event loop,
// so that the program can close as it would for the user. One object may
// listen at a time; destroying it gives the requests back to the system's
// default handling.
class TerminationRequests : public QObject {
    Q_OBJECT

public:
    // Starts listening. Throws PlatformError when the requests cannot be
    // caught.
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

signals:
    void Requested();

private:
    void Receive();

    struct Native;
    Native* m_native = nullptr;
};
