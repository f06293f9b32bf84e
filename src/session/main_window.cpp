#include "session/main_window.h"

#include "platform/platform_error.h"

#include <exception>

bool MainWindow::OpenPageOrReport(const QString& name)
{
    QString description;
    try {
        return OpenPage(name);
    } catch (const PlatformError& error) {
        description = error.Description();
    } catch (const std::exception& error) {
        description = QString::fromStdString(error.what());
    }
    ReportError(Action::Open,
        QStringLiteral("Could not open ") + name + QStringLiteral(": ") + description);
    return false;
}
