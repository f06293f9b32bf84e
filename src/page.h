#pragma once

#include "platform/file_system.h"
#include "platform/platform_error.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// One wiki word found in a text: where it starts (0-based, in UTF-16 code
// units, the unit the editor counts in), how long it is, and the word itself.
class Match {
public:
    // A match whose word is Value.
    Match(qint32 firstIndex, qint32 length, QString value)
        : m_firstIndex(firstIndex)
        , m_length(length)
        , m_text(std::move(value))
    {
    }

    // The match of the Length units of Text from FirstIndex on. It shares
    // Text instead of copying the word, so that a long list of matches costs
    // no string per match. Never throws.
    static Match In(const QString& Text, qint32 FirstIndex, qint32 Length)
    {
        Match match(FirstIndex, Length, Text);
        match.m_offset = FirstIndex;
        return match;
    }

    qint32 FirstIndex() const { return m_firstIndex; }
    qint32 Length() const { return m_length; }
    // The word itself, made when asked for.
    QString Value() const { return m_offset < 0 ? m_text : m_text.mid(m_offset, m_length); }

private:
    qint32 m_firstIndex;
    qint32 m_length;
    // Where the word starts in m_text, or -1 when m_text is the word.
    qint32 m_offset = -1;
    QString m_text;
};

// The wiki words of a text, in text order.
using MatchList = std::vector<Match>;

// The wiki words of any text, such as the editor's, in text order. Never
// throws.
MatchList WikiWordsIn(const QString& Text);

// Page names in the order of the pages folder's listing. Callers count
// positions from 1, as the dialog shows them; QStringList is 0-based.
using PageNames = QStringList;

// The page file on disk is no longer the version this page last read or wrote
// (changed, created or deleted outside the program, or it exists but could not
// be read), so nothing was written. Description() says so in a sentence for the
// user, e.g. "it changed outside Quillory and was not overwritten" or
// "its file could not be read, so it was not overwritten".
class PageChangedOutside : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The model: the name and text of one wiki page, kept in step with the page's
// file in the pages folder beside the program. Setting the name loads the
// file; setting the text writes it at once, or deletes it when the text is
// empty or exactly "delete". Shared by reference (std::shared_ptr<Page>).
class Page {
public:
    // The names of the pages whose files hold this page's name as a wiki word,
    // in the order of the folder's listing, each once. The files are read on
    // all cores; the scan is over when it returns. Throws PlatformError when
    // the pages folder is missing or cannot be listed, or a page file that
    // was opened cannot be read (the first such file in the listing's order).
    PageNames Backlinks() const;

    // The wiki words of the page text. Only the part of the text that changed
    // since the last call is searched again. Never throws.
    MatchList WikiWords() const;

    // Whether the whole of Text is one wiki word. Never throws.
    bool WikiWord(const QString& Text) const;

    // The name last set. Never throws.
    QString GetName() const;

    // Names the page and loads its file; a file that cannot be opened, or a
    // name that is no valid page name, gives the placeholder text. Writes
    // nothing. Throws PlatformError when an opened file cannot be read; the
    // page then keeps its previous name, text and file version.
    void SetName(const QString& Value);

    // The text last loaded or set. Never throws.
    QString GetText() const;

    // Stores the text and writes the page file at once (deleting it for "" and
    // "delete"), making the pages folder when it is missing. A page reached
    // through a symbolic link is written where the link leads. Throws
    // PageChangedOutside when the file is not the version this page last read
    // or wrote, and PlatformError when the file cannot be written or deleted
    // (a read-only file, a full disk, a character the code page cannot hold, a
    // name that is no valid page name); the text in memory is set all the same
    // and the file keeps its previous content.
    void SetText(const QString& Value);

    // Whether the page file is still the version this page last read or wrote
    // (a file still missing counts when the page last found or left it missing).
    // A file that exists but could not be read counts while it stays as it
    // was, though a save over it is refused. Never throws.
    bool IsCurrent() const;

    // What to watch for changes made outside: the pages folder and the page
    // file, as QFileSystemWatcher takes paths; a file whose name Qt cannot
    // encode faithfully is left out, and an invalid name gives only the
    // folder. Never throws.
    QStringList WatchPaths() const;

private:
    void Save();
    std::unique_ptr<TextStream> OpenForWriting() const;
    void Delete() const;
    QString FilePath() const;
    void Load();
    std::unique_ptr<TextStream> OpenForReading(FileVersion& Version) const;
    FileSystemObject FileSystem() const;
    QString PagesFolder() const;

    QString m_text;
    QString m_name;
    // The version of the page file that m_text was read from or written to.
    FileVersion m_version;
    // The text WikiWords searched last and what it found there.
    mutable QString m_scannedText;
    mutable MatchList m_scannedMatches;
};
