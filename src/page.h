#pragma once

#include "platform/platform_error.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class FileSystemObject;
class TextStream;

// One wiki word found in a text: where it starts (0-based, in UTF-16 code
// units, the unit the editor counts in), how long it is, and the word itself.
class Match {
public:
    Match(qint32 firstIndex, qint32 length, QString value)
        : m_firstIndex(firstIndex)
        , m_length(length)
        , m_value(std::move(value))
    {
    }

    qint32 FirstIndex() const { return m_firstIndex; }
    qint32 Length() const { return m_length; }
    QString Value() const { return m_value; }

private:
    qint32 m_firstIndex;
    qint32 m_length;
    QString m_value;
};

// The wiki words of a text, in text order.
using MatchList = std::vector<Match>;

// The wiki words of any text, such as the editor's, in text order. Never
// throws.
MatchList WikiWordsIn(const QString& Text);

// The page file on disk is no longer the version the page last read or wrote
// (changed, created or deleted outside the program, or it exists but could not
// be read), so nothing was written.
class PageChangedOutside : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Page names in the order of the pages folder's listing. Callers count
// positions from 1, as the dialog shows them; QStringList is 0-based.
using PageNames = QStringList;

// The model: the name and text of one wiki page, kept in step with the page's
// file in the pages folder beside the program. Setting the name loads the
// file; setting the text writes it at once, or deletes it when the text is
// empty or exactly "delete". Shared by reference (std::shared_ptr<Page>).
class Page {
public:
    // The names of the pages whose files hold this page's name as a wiki word,
    // in the order of the folder's listing, each once. Throws PlatformError
    // when the pages folder is missing or cannot be listed, or a page file
    // that was opened cannot be read.
    PageNames Backlinks() const;

    // The wiki words of the page text. Never throws.
    MatchList WikiWords() const;

    // Whether the whole of Text is one wiki word. Never throws.
    bool WikiWord(const QString& Text) const;

    // The name last set. Never throws.
    QString GetName() const;

    // Names the page and loads its file; a file that cannot be opened, or a
    // name that is no valid page name, gives the placeholder text. Writes
    // nothing. Throws PlatformError when an opened file cannot be read; the
    // name is set all the same.
    void SetName(const QString& Value);

    // The text last loaded or set. Never throws.
    QString GetText() const;

    // Stores the text and writes the page file at once (deleting it for "" and
    // "delete"), making the pages folder when it is missing. Throws
    // PlatformError when the file cannot be written or deleted (a read-only
    // file, a full disk, a character the code page cannot hold, a name that is
    // no valid page name); the text in memory is set all the same and the file
    // keeps its previous content.
    void SetText(const QString& Value);

    // Whether the page file is still the version this page last read or
    // wrote. Never throws.
    bool IsCurrent() const;

    // What to watch for changes made outside: the pages folder and the page
    // file. Never throws.
    QStringList WatchPaths() const;

private:
    void Save() const;
    std::unique_ptr<TextStream> OpenForWriting() const;
    void Delete() const;
    QString FilePath() const;
    void Load();
    std::unique_ptr<TextStream> OpenForReading() const;
    FileSystemObject FileSystem() const;
    QString PagesFolder() const;

    QString m_text;
    QString m_name;
};
