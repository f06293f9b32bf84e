#include "browser.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Browser browser;
    browser.show();
    return application.exec();
}
