#include "controller.h"

#include "backlinks.h"
#include "browser.h"
#include "page.h"
#include "rich_text.h"

namespace {

constexpr qint16 BackspaceKey = 8;
constexpr qint16 EnterKey = 13;
constexpr qint16 EscapeKey = 27;
constexpr qint16 CtrlOnly = 2;
constexpr qint16 RightButton = 2;

} // namespace

void Controller::SetView(std::shared_ptr<RichText> view)
{
    m_view = std::move(view);
}

void Controller::SetModel(std::shared_ptr<Page> model)
{
    m_model = std::move(model);
}

void Controller::Change()
{
    const QString text = m_view->GetText();
    m_model->SetText(text);
    m_view->ClearFormatting();
    m_view->ShowHyperlinks(m_model->WikiWords());
}

void Controller::OpenPage(const QString& name)
{
    m_model->SetName(name);
    m_view->SetText(m_model->GetText());
    // The editor reports no change for the program's own writes, so an opened
    // page would show its links unmarked until the first edit. Mark them now,
    // at the places of the text as the editor holds it, without saving
    // anything.
    m_view->ShowHyperlinks(WikiWordsIn(m_view->GetText()));
}

bool Controller::ReloadIfChanged()
{
    if (m_model->IsCurrent())
        return false;
    Reload();
    return true;
}

bool Controller::IsPageCurrent() const
{
    return m_model->IsCurrent();
}

QStringList Controller::WatchPaths() const
{
    return m_model->WatchPaths();
}

void Controller::Reload()
{
    const ::Range saved = m_view->Selection();
    m_model->SetName(m_model->GetName());
    m_view->SetText(m_model->GetText());
    // The caret stays where it was, as far as the new text reaches; the
    // editor keeps its scroll position when the caret does not move.
    const qint32 length = qint32(m_view->GetText().size());
    const qint32 start = qMin(saved.GetStart(), length + 1);
    const qint32 end = qMin(saved.GetStart() + saved.GetLength(), length + 1);
    m_view->SelectRange(m_view->Range(start, end - start));
    m_view->ShowHyperlinks(WikiWordsIn(m_view->GetText()));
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
    if (IsExitKey(KeyCode, Shift))
        Browser::Instance()->Unload();
}

void Controller::Click()
{
    FollowLink();
}

void Controller::MouseDown(qint16& Button, qint16& /*Shift*/, float& /*x*/, float& /*y*/)
{
    if (Button == RightButton) {
        Button = 0;
        ShowBacklinks();
    }
}

void Controller::ShowBacklinks()
{
    const PageNames list = m_model->Backlinks();
    Backlinks& dialog = Backlinks::Instance();
    dialog.SetLinks(list);
    dialog.ShowModal(Browser::Instance());
}

bool Controller::IsFollowLinkKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == EnterKey && Shift == CtrlOnly;
}

bool Controller::IsShowBacklinksKey(qint16 KeyCode, qint16 Shift)
{
    return KeyCode == BackspaceKey && Shift == CtrlOnly;
}

bool Controller::IsExitKey(qint16 KeyCode, qint16 /*Shift*/)
{
    return KeyCode == EscapeKey;
}

void Controller::FollowLink()
{
    const QString word = m_view->SelectedWord();
    if (m_model->WikiWord(word))
        Browser::Instance()->OpenPage(word);
}
