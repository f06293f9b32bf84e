// The fonts of the windows on Windows: their own controls are drawn in the
// system's message font, in the face that the system's own programs get for
// it, and the editor in Courier New or, where the system lacks it, a font of
// fixed pitch.

#include "editor/rich_text_box.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "window_test_support.h"
#include "windows/backlinks.h"
#include "windows/browser.h"
#include "windows/search.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <map>
#include <memory>

#include <windows.h>

namespace {

struct SystemFont {
    QString face;
    qreal pointSize = 0;
};

// The message font as a program of the system draws it: the face that a
// device context reports for it, which is never a name that only stands for
// another, and its size in points.
SystemFont MessageFont()
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return {};
    HDC screen = GetDC(nullptr);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HGDIOBJ previous = SelectObject(screen, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, face);
    SelectObject(screen, previous);
    DeleteObject(font);
    const int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return { QString::fromWCharArray(face),
        qAbs(metrics.lfMessageFont.lfHeight) * 72.0 / dotsPerInch };
}

int CALLBACK CountFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count)
{
    ++*reinterpret_cast<int*>(count);
    return 1;
}

// Whether the system has fonts of this face, rather than only a name that the
// registry's font substitutes turn into another.
bool HasFontsOfFace(const QString& face)
{
    LOGFONTW wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.left(LF_FACESIZE - 1).toWCharArray(wanted.lfFaceName);
    int count = 0;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, CountFont, reinterpret_cast<LPARAM>(&count), 0);
    ReleaseDC(nullptr, screen);
    return count > 0;
}

} // namespace

class WindowFontWinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyLabelIsDrawnInTheMessageFace();
    void controlsUseMessageFont();
    void editorUsesFixedPitch();
    void windowIsLaidOutInTheFontItIsDrawnIn();

private:
    QTemporaryDir m_settings;
    QTemporaryDir m_root;
    const QString m_store
        = QStringLiteral("QuilloryTest-%1")
              .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
};

void WindowFontWinTest::initTestCase()
{
    QVERIFY(m_settings.isValid());
    QVERIFY(m_root.isValid());
    QStandardPaths::setTestModeEnabled(true);
    SetSettingsStoreForTesting(m_store);
    SetProgramFolderForTesting(m_root.path());
    QApplication::setQuitOnLastWindowClosed(false);
}

void WindowFontWinTest::cleanupTestCase()
{
    SetProgramFolderForTesting(QString());
    RemoveSettingsStoreForTesting(m_store);
    SetSettingsStoreForTesting(QString());
}

void WindowFontWinTest::controlsUseMessageFont()
{
    const SystemFont message = MessageFont();
    QVERIFY(!message.face.isEmpty());
    QVERIFY2(HasFontsOfFace(message.face), qPrintable(message.face));

    auto browser = Start();
    Backlinks dialog(*browser, browser.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillory"), QStringLiteral("A question"),
        QMessageBox::Ok, browser.get());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // The labels take the message font's face at the size that their layouts
    // were made for; the other controls take it whole.
    const std::map<QString, std::pair<QFont, bool>> controls = {
        { QStringLiteral("hint line"),
            { browser->findChild<QLabel*>(QStringLiteral("Label1"))->font(), false } },
        { QStringLiteral("backlinks list"),
            { dialog.findChild<QListWidget*>(QStringLiteral("Links"))->font(), true } },
        { QStringLiteral("Jump button"),
            { dialog.findChild<QPushButton*>(QStringLiteral("Jump"))->font(), true } },
        { QStringLiteral("Cancel button"),
            { dialog.findChild<QPushButton*>(QStringLiteral("Cancel"))->font(), true } },
        { QStringLiteral("backlinks label"),
            { dialog.findChild<QLabel*>(QStringLiteral("Label1"))->font(), false } },
        { QStringLiteral("message box text"),
            { box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font(), true } },
        { QStringLiteral("message box button"), { box.button(QMessageBox::Ok)->font(), true } },
        { QStringLiteral("tooltip"), { QToolTip::font(), true } },
    };
    for (const auto& [control, font] : controls) {
        QVERIFY2(font.first.family() == message.face,
            qPrintable(control + QStringLiteral(": ") + font.first.family()));
        if (font.second)
            QVERIFY2(qAbs(font.first.pointSizeF() - message.pointSize) < 0.01,
                qPrintable(
                    control + QStringLiteral(": ") + QString::number(font.first.pointSizeF())));
    }
    box.close();
    dialog.reject();
}

void WindowFontWinTest::everyLabelIsDrawnInTheMessageFace()
{
    // What a label is asked to draw in can differ from the face it is drawn
    // in: a label styled red with no font of its own was drawn in the first
    // family of Qt's list, a serif face. So the face drawn is asked for, of
    // every label of every window, in each of the states that restyle one.
    // This runs first, in the first window of the test program as of the
    // program: a later window's label was drawn right.
    const QString face = MessageFont().face;
    // A page that cannot be saved puts its error on the hint line, in red.
    const QString pages = m_root.path() + QStringLiteral("/pages/");
    QVERIFY(QDir().mkpath(pages));
    WritePage(pages, QStringLiteral("FrontPage"), "Read only");
    const std::wstring page
        = QDir::toNativeSeparators(pages + QStringLiteral("FrontPage")).toStdWString();
    QVERIFY(SetFileAttributesW(page.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto writable
        = qScopeGuard([&] { SetFileAttributesW(page.c_str(), FILE_ATTRIBUTE_NORMAL); });
    auto browser = Start();
    QTest::keyClick(Editor(*browser), Qt::Key_X);
    QLabel* hint = HintLine(*browser);
    QVERIFY2(hint->text().startsWith(QStringLiteral("Could not save")), qPrintable(hint->text()));
    QTest::keyClick(Editor(*browser), Qt::Key_F, Qt::ControlModifier);
    auto* findText = browser->findChild<QLineEdit*>(QStringLiteral("FindText"));
    QVERIFY(findText);
    QTest::keyClicks(findText, QStringLiteral("no such words"));
    auto* status = browser->findChild<QLabel*>(QStringLiteral("FindStatus"));
    QTRY_VERIFY(status->isVisible() && status->text().startsWith(QStringLiteral("Not found")));
    Search search(*browser, browser.get());
    search.show();
    QVERIFY(QTest::qWaitForWindowExposed(&search));
    Backlinks backlinks(*browser, browser.get());
    backlinks.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backlinks));

    QList<QLabel*> labels = browser->findChildren<QLabel*>();
    labels += search.findChildren<QLabel*>();
    labels += backlinks.findChildren<QLabel*>();
    QVERIFY(labels.contains(status));
    for (const QLabel* label : std::as_const(labels)) {
        const QString drawn = QFontInfo(label->font()).family();
        QVERIFY2(drawn == face,
            qPrintable(label->objectName() + QStringLiteral(" \"") + label->text()
                + QStringLiteral("\" is drawn in ") + drawn));
    }
    search.reject();
    backlinks.reject();
}

void WindowFontWinTest::editorUsesFixedPitch()
{
    auto browser = Start();
    const QFont font = browser->findChild<RichTextBox*>(QStringLiteral("RichTextBox1"))->font();
    QCOMPARE(font.pointSizeF(), 8.25);
    QVERIFY(font.family() != MessageFont().face);
    if (QFontDatabase::hasFamily(QStringLiteral("Courier New")))
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Courier New"));
    const QFontMetrics metrics(font);
    QVERIFY2(
        metrics.horizontalAdvance(QLatin1Char('i')) == metrics.horizontalAdvance(QLatin1Char('W')),
        qPrintable(QFontInfo(font).family()));
}

// A window made while the application's font is still Qt's own, as the first
// window is: its labels are fitted to their texts in the message font they are
// drawn in, not in the font the application had before. Where the system's
// message face is a name that stands for another (wine without Tahoma), Qt's
// own font is a narrower face, and the hint fitted in it was cut short.
void WindowFontWinTest::windowIsLaidOutInTheFontItIsDrawnIn()
{
    const QString face = MessageFont().face;
    QFont before(QStringLiteral("Courier New"));
    if (QFontInfo(before).family() == face)
        before = QFont(QStringLiteral("DejaVu Serif"));
    QVERIFY(QFontInfo(before).family() != face);
    QApplication::setFont(before);
    QCoreApplication::processEvents();

    // Looked at as it is made, before the events that follow.
    Browser browser;
    const auto* hint = browser.findChild<QLabel*>(QStringLiteral("Label1"));
    QCOMPARE(QFontInfo(hint->font()).family(), face);
    const int needed = QFontMetrics(hint->font()).horizontalAdvance(hint->text());
    QVERIFY2(hint->width() >= needed,
        qPrintable(QStringLiteral("%1 of %2 pixels").arg(hint->width()).arg(needed)));
    // And as it is shown.
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    QCOMPARE(QFontInfo(hint->font()).family(), face);
    QVERIFY(hint->width() >= QFontMetrics(hint->font()).horizontalAdvance(hint->text()));
}

QTEST_MAIN(WindowFontWinTest)
#include "window_font_win_test.moc"
