#include "browser.h"

#include "controller.h"
#include "page.h"
#include "platform/platform_error.h"
#include "platform/program_folder.h"
#include "platform/settings_store.h"
#include "platform/window_layout.h"
#include "rich_text.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <iostream>

namespace {

const QString Application = QStringLiteral("Quillory");
const QString PageKey = QStringLiteral("Page");
const QString FirstPage = QStringLiteral("FrontPage");
const QString Hint
    = QStringLiteral("Use Ctrl-Enter to follow hyperlinks, Ctrl-Backspace to see backlinks.");

Browser* TheBrowser = nullptr;

// Some monospace fonts do not say so; measure instead.
bool IsMonospace(const QFont& font)
{
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QLatin1Char('i'))
        == metrics.horizontalAdvance(QLatin1Char('W'));
}

QFont EditorFont()
{
    QFont font(QStringLiteral("Courier New"));
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    if (IsMonospace(font))
        return font;
    // Without Courier New (or a metric twin), the system's monospace font
    // keeps the page's columns lined up; where the system names none that
    // is, any fixed-pitch family it has.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(8.25);
    if (IsMonospace(fixed))
        return fixed;
    for (const QString& family : QFontDatabase::families()) {
        QFont candidate(family);
        candidate.setPointSizeF(8.25);
        if (QFontDatabase::isFixedPitch(family) && IsMonospace(candidate))
            return candidate;
    }
    return fixed;
}

} // namespace

Browser::Browser()
    : QWidget(nullptr,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    TheBrowser = this;
    MakeControls();
    Load();
    move(screen()->availableGeometry().center() - rect().center());
}

Browser::~Browser()
{
    if (TheBrowser == this)
        TheBrowser = nullptr;
}

Browser* Browser::Instance()
{
    return TheBrowser;
}

void Browser::MakeControls()
{
    setWindowTitle(FirstPage);
    setFixedSize(TwipsToPixels(6255), TwipsToPixels(5790));

    RichTextBox1 = new RichTextBox(this);
    RichTextBox1->setObjectName(QStringLiteral("RichTextBox1"));
    RichTextBox1->setGeometry(TwipsRect(0, 0, 6255, 5535));
    RichTextBox1->setFont(EditorFont());
    RichTextBox1->SetEvents(this);

    Label1 = new QLabel(Hint, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(60, 5580, 4875, 195));
    Label1->setFocusPolicy(Qt::NoFocus);
    FitLabel(Label1, width() - 2 * Label1->x());

    RichTextBox1->setFocus();
}

void Browser::Load()
{
    auto view = std::make_shared<RichText>();
    view->SetRichTextBox(RichTextBox1);
    auto model = std::make_shared<Page>();
    m_controller = std::make_shared<Controller>();
    m_controller->SetView(std::move(view));
    m_controller->SetModel(std::move(model));
    const QString name = GetSetting(Application, SettingsSection(), PageKey, FirstPage);
    Handle(QStringLiteral("Could not open ") + name, [&] { OpenPage(name); });
}

void Browser::OpenPage(const QString& name)
{
    setWindowTitle(name);
    m_controller->OpenPage(name);
}

void Browser::Unload()
{
    close();
}

void Browser::closeEvent(QCloseEvent* event)
{
    // The close always goes on: a setting that cannot be written must not
    // keep the user from quitting.
    try {
        SaveSetting(Application, SettingsSection(), PageKey, windowTitle());
    } catch (const std::exception& error) {
        std::cerr << "quillory: could not store the page shown: " << error.what() << '\n';
    }
    event->accept();
}

QString Browser::SettingsSection()
{
    const QString path = ProgramFolder();
    const qsizetype separator = path.lastIndexOf(PathSeparator());
    return path.mid(separator + 1);
}

void Browser::Change()
{
    Handle(QStringLiteral("Could not save ") + windowTitle(), [this] { m_controller->Change(); });
}

void Browser::Click()
{
    Handle(QStringLiteral("Could not follow the link"), [this] { m_controller->Click(); });
}

void Browser::KeyDown(qint16& KeyCode, qint16& Shift)
{
    // Only two keys do work that can fail; name it for the user.
    const QString failure = KeyCode == 8 ? QStringLiteral("Could not list the backlinks")
                                         : QStringLiteral("Could not follow the link");
    Handle(failure, [&] { m_controller->KeyDown(KeyCode, Shift); });
}

void Browser::MouseDown(qint16& Button, qint16& Shift, float x, float y)
{
    Handle(QStringLiteral("Could not list the backlinks"),
        [&] { m_controller->MouseDown(Button, Shift, x, y); });
}

template <typename Work> void Browser::Handle(const QString& failure, Work&& work)
{
    try {
        work();
        ShowHint();
    } catch (const PlatformError& error) {
        ReportError(failure + QStringLiteral(": ") + error.Description());
    } catch (const std::exception& error) {
        ReportError(failure + QStringLiteral(": ") + QString::fromStdString(error.what()));
    }
}

void Browser::ReportError(const QString& message)
{
    std::cerr << "quillory: " << message.toStdString() << '\n';
    m_showingError = true;
    Label1->setStyleSheet(QStringLiteral("color: red"));
    Label1->setToolTip(message);
    Label1->setText(Label1->fontMetrics().elidedText(message, Qt::ElideRight, Label1->width()));
}

void Browser::ShowHint()
{
    if (!m_showingError)
        return;
    m_showingError = false;
    Label1->setStyleSheet(QString());
    Label1->setToolTip(QString());
    Label1->setText(Hint);
}
