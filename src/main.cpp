#include "windows/browser.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Ties the windows to the desktop's launcher, and so to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillory"));
    Browser browser;
    browser.show();
    return application.exec();
}
