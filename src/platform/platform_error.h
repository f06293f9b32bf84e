#pragma once

#include <QString>

#include <stdexcept>

// The one kind of error the platform layer raises: the operating system's own
// description of what went wrong ("No space left on device"), and the path it
// went wrong on, when there is one.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& description, const QString& path = QString());

    // Makes the error for the current value of errno.
    static PlatformError FromErrno(int error, const QString& path);

    // Makes the error for a code that the system's own calls report, as
    // libraries pass it on: errno on POSIX systems, GetLastError on Windows.
    static PlatformError FromSystemCode(int error, const QString& path);

    QString Description() const { return m_description; }
    QString Path() const { return m_path; }

private:
    QString m_description;
    QString m_path;
};
