#include "session/controller.h"

#include "editor/rich_text.h"
#include "editor/virtual_key.h"
#include "session/main_window.h"
#include "session/page_session.h"
#include "store/page.h"
#include "store/page_completion.h"
#include "store/page_links.h"
#include "store/page_rename.h"
#include "store/rename_log.h"
#include "store/text_merge.h"

#include <QScopeGuard>

void Controller::SetView(std::shared_ptr<RichText> view)
{
    m_view = std::move(view);
}

void Controller::SetSession(std::shared_ptr<PageSession> session)
{
    m_session = std::move(session);
}

Page& Controller::ShownPage() const
{
    return *m_session->ShownPage();
}

void Controller::SetWindow(MainWindow* window)
{
    m_window = window;
}

void Controller::OpenPage(const QString& name)
{
    NoteWhereLeft();
    // The page opened is the step from now on, also while it goes into the
    // editor; one that cannot be read takes no step. The caret and the view
    // of a page gone back to are put back once it is whole.
    const std::vector<Step> history = m_history;
    const std::size_t step = m_step;
    const std::optional<std::size_t> goingTo = m_goingTo;
    if (goingTo)
        m_step = *goingTo;
    else
        AddStep(name);
    m_session->Open(
        name,
        [this, goingTo] {
            if (goingTo)
                ShowWhereLeft(*goingTo);
        },
        [this, history, step] {
            m_history = history;
            m_step = step;
        });
}

void Controller::GoBack()
{
    if (!m_history.empty() && m_step > 0)
        GoToStep(m_step - 1);
}

void Controller::GoForward()
{
    if (m_step + 1 < m_history.size())
        GoToStep(m_step + 1);
}

void Controller::GoToStep(std::size_t step)
{
    // The main window opens the page, so that its caption, its questions and
    // its watch of the file are those of any opening.
    m_goingTo = step;
    const auto done = qScopeGuard([this] { m_goingTo.reset(); });
    TakeRenameElsewhere(m_history[step].name);
    Open(m_history[step].name);
}

// A page left for another, and renamed since in another window, has no file
// under its old name: the steps that showed it take the name it has now, so
// that going back shows it, not an empty page that typing would make again.
void Controller::TakeRenameElsewhere(QString name)
{
    const FileSystemObject fileSystem;
    if (fileSystem.VersionOf(PagesFolder() + name).kind != FileVersion::Kind::Missing)
        return;
    const std::optional<QString> newName = RenameLog::NewNameOf(name);
    if (!newName
        || fileSystem.VersionOf(PagesFolder() + *newName).kind == FileVersion::Kind::Missing)
        return;
    for (Step& step : m_history) {
        if (step.name == name)
            step.name = *newName;
    }
}

void Controller::Open(const QString& name)
{
    if (m_window)
        m_window->OpenPage(name);
    else
        OpenPage(name);
}

void Controller::NoteWhereLeft()
{
    if (m_history.empty() || m_history[m_step].name != ShownPage().GetName())
        return;
    Step& shown = m_history[m_step];
    const ::Range selection = m_view->Selection();
    shown.selectionStart = selection.GetStart();
    shown.selectionLength = selection.GetLength();
    shown.scrollTop = m_view->GetScrollTop();
    shown.text = m_view->GetText();
}

void Controller::AddStep(const QString& name)
{
    // Opening the page shown again (a link to itself, a reload) is no step.
    if (!m_history.empty() && m_history[m_step].name == name) {
        m_history[m_step].text = QString();
        return;
    }
    if (!m_history.empty())
        m_history.resize(m_step + 1);
    m_history.push_back(Step { name, 1, 0, 0, QString() });
    m_step = m_history.size() - 1;
}

void Controller::ShowWhereLeft(std::size_t step)
{
    m_step = step;
    Step& place = m_history[step];
    // The text may have changed since: the selection stays after the same
    // text, and the editor keeps the scroll within the lines.
    const qint32 start = place.selectionStart - 1;
    const std::vector<qint32> places = PositionsAfterSameText(
        place.text, m_view->GetText(), { start, start + place.selectionLength });
    m_view->SelectRange(m_view->Range(places[0] + 1, qMax(0, places[1] - places[0])));
    m_view->SetScrollTop(place.scrollTop);
    // The page as it was is no longer needed once it is shown again.
    place.text = QString();
}

void Controller::KeyDown(qint16& KeyCode, qint16& Shift)
{
    // Each test sees the key code as the one before left it, so one key runs
    // at most one action.
    if (IsFollowLinkKey(KeyCode, Shift)) {
        KeyCode = 0;
        FollowLink();
    }
    if (IsShowBacklinksKey(KeyCode, Shift)) {
        KeyCode = 0;
        ShowBacklinks();
    }
    if (IsBackKey(KeyCode, Shift)) {
        KeyCode = 0;
        GoBack();
    }
    if (IsForwardKey(KeyCode, Shift)) {
        KeyCode = 0;
        GoForward();
    }
    if (IsFindKey(KeyCode, Shift)) {
        KeyCode = 0;
        if (m_window)
            m_window->ShowFindLine();
    }
    if (IsFindAgainKey(KeyCode, Shift)) {
        const bool forward = Shift == Modifier::None;
        KeyCode = 0;
        if (m_window)
            m_window->FindAgain(forward);
    }
    if (IsSearchKey(KeyCode, Shift)) {
        KeyCode = 0;
        ShowSearch();
    }
    if (IsHistoryKey(KeyCode, Shift)) {
        KeyCode = 0;
        ShowHistory();
    }
    if (IsRenameKey(KeyCode, Shift)) {
        KeyCode = 0;
        if (m_window)
            m_window->ShowRename();
    }
    if (IsCompleteKey(KeyCode, Shift)) {
        KeyCode = 0;
        Complete();
    }
    if (IsPageLinksKey(KeyCode, Shift)) {
        const bool orphans = KeyCode == Key::O;
        KeyCode = 0;
        ShowPageLinks(orphans);
    }
    if (IsExitKey(KeyCode, Shift) && m_window)
        m_window->Close();
}

std::optional<qint32> Controller::FindFrom(const QString& What, qint32 From)
{
    const QString text = m_view->GetText();
    const qsizetype from = qBound(qsizetype(0), qsizetype(From), text.size());
    qsizetype at = -1;
    if (!What.isEmpty()) {
        at = text.indexOf(What, from, Qt::CaseInsensitive);
        if (at < 0)
            at = text.indexOf(What, 0, Qt::CaseInsensitive);
    }
    if (at < 0) {
        // Typing on finds from where the search began, not from a match
        // that a shorter text had.
        m_view->SelectRange(m_view->Range(qint32(from) + 1, 0));
        return std::nullopt;
    }
    SelectMatch(qint32(at), qint32(What.size()));
    return qint32(at);
}

std::optional<qint32> Controller::FindNext(const QString& What, bool Forward)
{
    if (What.isEmpty())
        return std::nullopt;
    const QString text = m_view->GetText();
    const ::Range selection = m_view->Selection();
    const qsizetype start = qBound(qsizetype(0), qsizetype(selection.GetStart() - 1), text.size());
    qsizetype at = -1;
    if (Forward) {
        const bool onMatch = selection.GetLength() == What.size()
            && QStringView(text).mid(start, What.size()).compare(What, Qt::CaseInsensitive) == 0;
        at = text.indexOf(What, onMatch ? start + 1 : start, Qt::CaseInsensitive);
        if (at < 0)
            at = text.indexOf(What, 0, Qt::CaseInsensitive);
    } else {
        if (start > 0)
            at = text.lastIndexOf(What, start - 1, Qt::CaseInsensitive);
        if (at < 0)
            at = text.lastIndexOf(What, -1, Qt::CaseInsensitive);
    }
    if (at < 0)
        return std::nullopt;
    SelectMatch(qint32(at), qint32(What.size()));
    return qint32(at);
}

void Controller::SelectMatch(qint32 start, qint32 length)
{
    // The editor scrolls the end of the selection into view.
    m_view->SelectRange(m_view->Range(start + 1, length));
}

void Controller::Click()
{
    FollowLink();
}

void Controller::MouseDown(qint16& Button, qint16& /*Shift*/, float& /*x*/, float& /*y*/)
{
    if (Button == Button::Right) {
        Button = 0;
        ShowBacklinks();
    } else if (Button == Button::Back) {
        Button = 0;
        GoBack();
    } else if (Button == Button::Forward) {
        Button = 0;
        GoForward();
    }
}

void Controller::ShowSearch()
{
    if (m_window)
        m_window->ShowSearch();
}

void Controller::ShowBacklinks()
{
    const PageNames list = ShownPage().Backlinks();
    if (m_window)
        m_window->ShowBacklinks(list);
}

void Controller::ShowHistory()
{
    if (!m_window)
        return;
    const std::optional<QString> chosen
        = m_window->ShowHistory(ShownPage().GetName(), m_view->GetText());
    if (!chosen)
        return;
    ShownPage().KeepVersion(m_view->GetText(), VersionReason::Restore);
    m_view->ReplaceAllAsEdit(*chosen);
}

bool Controller::IsHistoryKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::H && Shift == Modifier::Ctrl;
}

bool Controller::IsFollowLinkKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::Enter && Shift == Modifier::Ctrl;
}

bool Controller::IsShowBacklinksKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::Backspace && Shift == Modifier::Ctrl;
}

bool Controller::IsExitKey(qint16 KeyCode, qint16 /*Shift*/)
{
    return KeyCode == Key::Escape;
}

bool Controller::IsFindKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::F && Shift == Modifier::Ctrl;
}

bool Controller::IsFindAgainKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::F3 && (Shift == Modifier::None || Shift == Modifier::Shift);
}

bool Controller::IsSearchKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::F && Shift == (Modifier::Ctrl | Modifier::Shift);
}

bool Controller::IsRenameKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::F2 && Shift == Modifier::None;
}

bool Controller::IsCompleteKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::Space && Shift == Modifier::Ctrl;
}

bool Controller::IsPageLinksKey(qint16 KeyCode, qint16 Shift)
{
    return (KeyCode == Key::W || KeyCode == Key::O) && Shift == (Modifier::Ctrl | Modifier::Shift);
}

bool Controller::IsBackKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::Left && Shift == Modifier::Alt;
}

bool Controller::IsForwardKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == Key::Right && Shift == Modifier::Alt;
}

void Controller::FollowLink()
{
    const QString word = m_view->SelectedWord();
    if (ShownPage().WikiWord(word))
        Open(word);
}

QString Controller::RenamePage(const QString& NewName, const std::function<void()>& Renamed)
{
    const QString oldName = ShownPage().GetName();
    if (NewName == oldName)
        return QString();
    // The page's file is renamed with the text shown: every text typed is on
    // the disk first, and text that could not be saved stops the rename.
    m_session->FinishSaves();
    if (m_session->GetState() != PageSession::State::InStep)
        throw RenameRefused(QStringLiteral("The last changes to %1 are not saved yet")
                                .arg(Shortened(DisplayFileName(oldName))));
    PageRename rename(oldName, NewName);
    std::exception_ptr unfinished;
    try {
        rename.Carry(Renamed);
    } catch (const RenameUnfinished&) {
        // The page has its new name all the same.
        unfinished = std::current_exception();
    }
    TakeNewName(oldName, NewName);
    if (unfinished)
        std::rethrow_exception(unfinished);
    return rename.HistoryTrouble();
}

std::optional<QString> Controller::FollowRenameElsewhere()
{
    const Page& page = ShownPage();
    if (!page.HasFile() || page.IsSaving() || m_session->GetState() != PageSession::State::InStep)
        return std::nullopt;
    // The file has gone from its name; or, where file names ignore case, a
    // file is still found under the name, but not the one known, as after a
    // rename that changes only the case of the name (the renames tell which).
    const FileSystemObject fileSystem;
    const FileVersion known = page.KnownVersion();
    const FileVersion now = fileSystem.VersionOf(page.FileLocation());
    const bool gone = now.kind == FileVersion::Kind::Missing;
    if (!gone && now == known)
        return std::nullopt;
    const QString oldName = page.GetName();
    const std::optional<QString> newName = RenameLog::NewNameOf(oldName, known);
    if (!newName || (!gone && newName->compare(oldName, Qt::CaseInsensitive) != 0)
        || fileSystem.VersionOf(PagesFolder() + *newName).kind == FileVersion::Kind::Missing)
        return std::nullopt;
    TakeNewName(oldName, *newName);
    return newName;
}

// The page shown has the name newName now: the steps of the history that
// showed it take it, and the session reads the page under it.
void Controller::TakeNewName(const QString& oldName, const QString& newName)
{
    NoteWhereLeft();
    for (Step& step : m_history) {
        if (step.name == oldName)
            step.name = newName;
    }
    m_session->Renamed(newName);
}

std::optional<std::pair<qint32, qint32>> Controller::WordAtCaret() const
{
    const ::Range selection = m_view->Selection();
    if (selection.GetLength() != 0)
        return std::nullopt;
    const QString text = m_view->GetText();
    const qint32 caret = qBound(0, selection.GetStart() - 1, qint32(text.size()));
    qint32 from = caret;
    while (from > 0 && IsWordCharacter(text.at(from - 1)))
        --from;
    qint32 to = caret;
    while (to < text.size() && IsWordCharacter(text.at(to)))
        ++to;
    return std::make_pair(from, to);
}

QString Controller::WordBeforeCaret() const
{
    const std::optional<std::pair<qint32, qint32>> word = WordAtCaret();
    if (!word)
        return QString();
    const qint32 caret = m_view->Selection().GetStart() - 1;
    return m_view->GetText().mid(word->first, caret - word->first);
}

void Controller::CompleteWord(const QString& Name)
{
    const std::optional<std::pair<qint32, qint32>> word = WordAtCaret();
    if (word)
        m_view->ReplaceAsTyped(m_view->Range(word->first + 1, word->second - word->first), Name);
}

void Controller::Complete()
{
    if (m_view->Selection().GetLength() != 0)
        return;
    const QString prefix = WordBeforeCaret();
    const PageCompletion names(PagesFolder());
    const PageNames matching = names.Matching(prefix);
    if (matching.size() == 1)
        CompleteWord(matching.front());
    else if (m_window)
        m_window->ShowCompletion(names, prefix);
}

void Controller::ShowPageLinks(bool Orphans)
{
    const PageLinks links = FindPageLinks(PagesFolder());
    if (m_window)
        m_window->ShowPageLinks(links, Orphans);
}
