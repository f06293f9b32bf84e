#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

// A test of one page file: Name is the file's name as the folder's listing
// gives it (the name that opens it again), Bytes its whole content, raw, in
// the code page, valid only during the call. It runs on many threads at once,
// so it must keep nothing shared between calls that is not safe to share.
// Whatever it throws counts as a failure to read that file.
using PageFileTest = std::function<bool(const QString& Name, QByteArrayView Bytes)>;

// Reads every page file in the folder Folder (a path that ends in a
// separator) on all cores, and gives the names of those that pass Test, each
// once, in the order of the folder's listing. Only regular files directly in
// the folder are pages, and of those not the sync tools' conflicting copies
// (IsConflictCopyIn); a file that cannot be opened is a page not yet
// created and is passed over without a call of Test. Writes nothing.
//
// Throws PlatformError when the folder is missing or cannot be listed, or
// when a page file that was opened cannot be read; of several such files the
// error is that of the first in the listing's order, as a scan one file after
// the other would meet it, and a throw of Test counts the same way.
//
// Stop abandons the scan: each thread ends with the file it is reading, and
// the call returns an empty list, raising nothing found before or after.
// Any number of scans may run at once, each on threads of its own.
//
// With Unopened, the names of the listed files that could not be opened are
// put there, in the listing's order, for a caller that must not pass over a
// page it cannot read.
QStringList ScanPageFiles(const QString& Folder, const PageFileTest& Test,
    std::stop_token Stop = std::stop_token(), QStringList* Unopened = nullptr);
