#include "session/controller.h"

#include "editor/rich_text.h"
#include "editor/virtual_key.h"
#include "session/main_window.h"
#include "store/page.h"
#include "store/page_completion.h"
#include "store/page_links.h"
#include "store/page_rename.h"
#include "store/text_merge.h"

#include <QScopeGuard>

namespace {

// Where position (0-based) in before stands in after: after the same text
// around it, at the place nearest to where the rest of the change puts it.
// Without such text, the common start and end of the two texts tell: a
// change above the position moves it along, a change below leaves it, and
// one around it keeps it as far in as the new text reaches.
qint32 FollowChange(const QString& before, const QString& after, qint32 position)
{
    const qsizetype shorter = qMin(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before.at(prefix) == after.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix
        && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    if (position <= prefix)
        return position;
    if (position >= before.size() - suffix)
        return qint32(position + after.size() - before.size());
    const qsizetype guess = qMin(qsizetype(position), after.size() - suffix);

    // Enough of the text on both sides of the position to find it again.
    constexpr qsizetype Context = 24;
    const qsizetype from = qMax(qsizetype(0), position - Context);
    const qsizetype to = qMin(before.size(), position + Context);
    const QStringView around = QStringView(before).sliced(from, to - from);
    if (around.size() < 8)
        return qint32(guess);
    // Of the places that text stands in after, the nearest to the guess.
    const qsizetype lead = position - from;
    const qsizetype expected = qMax(qsizetype(0), guess - lead);
    const qsizetype ahead = after.indexOf(around, expected);
    const qsizetype behind = expected > 0 ? after.lastIndexOf(around, expected - 1) : -1;
    qsizetype found = ahead;
    if (behind >= 0 && (ahead < 0 || expected - behind <= ahead - expected))
        found = behind;
    return qint32(found >= 0 ? found + lead : guess);
}

} // namespace

void Controller::SetView(std::shared_ptr<RichText> view)
{
    m_view = std::move(view);
}

void Controller::SetModel(std::shared_ptr<Page> model)
{
    m_model = std::move(model);
}

void Controller::SetWindow(MainWindow* window)
{
    m_window = window;
}

void Controller::Change()
{
    Save();
    MarkLinks();
}

void Controller::Save()
{
    const QString text = m_view->GetText();
    m_model->SetText(text);
}

void Controller::MarkLinks()
{
    m_view->ClearFormatting();
    m_view->ShowHyperlinks(m_model->WikiWords());
}

bool Controller::IsSaving() const
{
    return m_model->IsSaving();
}

bool Controller::WaitForSaves(int Milliseconds) const
{
    return m_model->WaitForSaves(Milliseconds);
}

std::optional<SaveReport> Controller::TakeSaveReport()
{
    return m_model->TakeSaveReport();
}

quint64 Controller::LastTextNumber() const
{
    return m_model->LastTextNumber();
}

void Controller::ShowLinks()
{
    m_view->ShowHyperlinks(m_model->WikiWords());
}

void Controller::MarkEditorLinks()
{
    m_view->ClearFormatting();
    m_view->ShowHyperlinks(WikiWordsIn(m_view->GetText()));
}

Controller::MergeOutcome Controller::MergeChangeOutside()
{
    // Another change may come between the read and the save: the edit is
    // then put into that one too, a few times at most.
    constexpr int MostTries = 5;
    for (int tries = 1;; ++tries) {
        const QString base = m_model->KnownText();
        const bool hadFile = m_model->HasFile();
        const QString mine = m_view->GetText();
        const ::Range selection = m_view->Selection();
        const TextChange edit
            = EditBetween(base, mine, selection.GetStart() - 1 + selection.GetLength());
        m_model->SetName(m_model->GetName());
        // A file that cannot be read now is never written over: the save
        // says so.
        if (m_model->IsUnreadable())
            m_model->SetText(mine);
        try {
            if (hadFile && !m_model->HasFile()) {
                // Deleted outside: the edit makes the page again.
                m_model->SetText(mine);
            } else {
                // Text typed over the placeholder was made on no file's text.
                const std::optional<MergedEdit> merged
                    = hadFile ? MergeEdit(base, edit, m_model->GetText()) : std::nullopt;
                if (!merged)
                    return MergeOutcome::Conflict;
                for (const TextChange& change : merged->outside)
                    m_view->ReplaceOutside(
                        m_view->Range(change.position + 1, change.length), change.text);
                m_view->SelectRange(m_view->Range(merged->caret + 1, 0));
                m_model->SetText(m_view->GetText());
            }
        } catch (const PageChangedOutside&) {
            if (tries == MostTries || m_model->IsUnreadable())
                throw;
            continue;
        }
        return MergeOutcome::Saved;
    }
}

void Controller::OpenPage(const QString& name)
{
    NoteWhereLeft();
    m_model->SetName(name);
    m_view->SetText(m_model->GetText());
    // The editor reports no change for the program's own writes, so an opened
    // page would show its links unmarked until the first edit. Mark them now,
    // at the places of the text as the editor holds it, without saving
    // anything.
    m_view->ShowHyperlinks(WikiWordsIn(m_view->GetText()));
    if (m_goingTo)
        ShowWhereLeft(*m_goingTo);
    else
        AddStep(name);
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
    Open(m_history[step].name);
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
    if (m_history.empty() || m_history[m_step].name != m_model->GetName())
        return;
    Step& shown = m_history[m_step];
    const ::Range selection = m_view->Selection();
    shown.selectionStart = selection.GetStart();
    shown.selectionLength = selection.GetLength();
    shown.scrollTop = m_view->GetScrollTop();
}

void Controller::AddStep(const QString& name)
{
    // Opening the page shown again (a link to itself, a reload) is no step.
    if (!m_history.empty() && m_history[m_step].name == name)
        return;
    if (!m_history.empty())
        m_history.resize(m_step + 1);
    m_history.push_back(Step { name });
    m_step = m_history.size() - 1;
}

void Controller::ShowWhereLeft(std::size_t step)
{
    m_step = step;
    const Step& place = m_history[step];
    // The text may have changed since: the editor keeps the selection within
    // it, and the scroll within its lines.
    m_view->SelectRange(m_view->Range(place.selectionStart, place.selectionLength));
    m_view->SetScrollTop(place.scrollTop);
}

bool Controller::ReloadIfChanged()
{
    if (m_model->IsCurrent())
        return false;
    Reload();
    return true;
}

bool Controller::IsPageCurrent()
{
    return m_model->IsCurrent();
}

bool Controller::IsPageUnreadable() const
{
    return m_model->IsUnreadable();
}

QStringList Controller::WatchPaths() const
{
    return m_model->WatchPaths();
}

QString Controller::PageFileLocation() const
{
    return m_model->FileLocation();
}

void Controller::Reload()
{
    const QString before = m_view->GetText();
    m_model->SetName(m_model->GetName());
    ShowTextKeepingPlace(before);
}

// Shows the page's text in place of before, the editor's.
void Controller::ShowTextKeepingPlace(const QString& before)
{
    const ::Range saved = m_view->Selection();
    m_view->SetText(m_model->GetText());
    // The caret stays with the text around it; the editor keeps its scroll
    // position then.
    const QString after = m_view->GetText();
    const qint32 start = FollowChange(before, after, saved.GetStart() - 1);
    const qint32 end = FollowChange(before, after, saved.GetStart() - 1 + saved.GetLength());
    m_view->SelectRange(m_view->Range(start + 1, qMax(0, end - start)));
    m_view->ShowHyperlinks(WikiWordsIn(after));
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
    const PageNames list = m_model->Backlinks();
    if (m_window)
        m_window->ShowBacklinks(list);
}

void Controller::ShowHistory()
{
    if (!m_window)
        return;
    const std::optional<QString> chosen
        = m_window->ShowHistory(m_model->GetName(), m_view->GetText());
    if (!chosen)
        return;
    m_model->KeepVersion(m_view->GetText(), VersionReason::Restore);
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
    if (m_model->WikiWord(word))
        Open(word);
}

QString Controller::RenamePage(const QString& NewName)
{
    const QString oldName = m_model->GetName();
    if (NewName == oldName)
        return QString();
    // The page file must hold what the editor shows: it is the text renamed.
    if (m_model->IsSaving())
        throw RenameRefused(QStringLiteral("The page is still being saved"));
    PageRename rename(oldName, NewName);
    std::exception_ptr unfinished;
    try {
        rename.Carry();
    } catch (const RenameUnfinished&) {
        // The page has its new name all the same.
        unfinished = std::current_exception();
    }
    NoteWhereLeft();
    for (Step& step : m_history) {
        if (step.name == oldName)
            step.name = NewName;
    }
    const QString before = m_view->GetText();
    m_model->SetName(NewName);
    // Only a page that links to itself has a new text; another keeps the
    // editor's, with its undo history and its place.
    if (m_model->GetText() != before)
        ShowTextKeepingPlace(before);
    if (unfinished)
        std::rethrow_exception(unfinished);
    return rename.HistoryTrouble();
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
