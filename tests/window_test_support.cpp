#include "window_test_support.h"

#include "browser.h"
#include "platform/rich_text_box.h"

#include <QFile>
#include <QLabel>
#include <QTest>

void WritePage(const QString& pagesFolder, const QString& name, const QByteArray& content)
{
    QFile file(pagesFolder + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QByteArray ReadPage(const QString& pagesFolder, const QString& name)
{
    if (Browser* browser = Browser::Instance())
        browser->FinishSaves();
    QFile file(pagesFolder + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<Browser> Start()
{
    auto browser = std::make_unique<Browser>();
    browser->show();
    if (!QTest::qWaitForWindowExposed(browser.get()))
        qWarning("main window not exposed");
    return browser;
}

RichTextBox* Editor(Browser& browser)
{
    return browser.findChild<RichTextBox*>(QStringLiteral("RichTextBox1"));
}

QLabel* HintLine(Browser& browser)
{
    browser.FinishSaves();
    return browser.findChild<QLabel*>(QStringLiteral("Label1"));
}

void PlaceCaret(RichTextBox* editor, int position)
{
    editor->SetSelStart(position);
    editor->SetSelLength(0);
}
