#include "platform/platform_error.h"

#include <cstring>

namespace {

std::string Combined(const QString& description, const QString& path)
{
    if (path.isEmpty())
        return description.toStdString();
    return (path + QStringLiteral(": ") + description).toStdString();
}

} // namespace

PlatformError::PlatformError(const QString& description, const QString& path)
    : std::runtime_error(Combined(description, path))
    , m_description(description)
    , m_path(path)
{
}

PlatformError PlatformError::FromErrno(int error, const QString& path)
{
    return PlatformError(QString::fromLocal8Bit(std::strerror(error)), path);
}
