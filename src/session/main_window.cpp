#include "session/main_window.h"

#include "platform/platform_error.h"

bool MainWindow::OpenPageOrReport(const QString& name)
{
    try {
        return OpenPage(name);
    } catch (const std::exception& error) {
        ReportError(Action::Open,
            QStringLiteral("Could not open ") + name + QStringLiteral(": ")
                + ErrorDescription(error));
    }
    return false;
}

QString ErrorDescription(const std::exception& error)
{
    if (const auto* platform = dynamic_cast<const PlatformError*>(&error))
        return platform->Description();
    return QString::fromStdString(error.what());
}

QString Shortened(const QString& text, qsizetype Longest)
{
    if (text.size() <= Longest)
        return text;
    return text.left(Longest * 2 / 3) + QStringLiteral("\u2026") + text.right(Longest / 3);
}
