// Writes the benchmarks' prose (UserText) to a file, for benchmarks that
// give the same page to other programs.
//
// Usage: sample_page BYTES lines|crlf|paragraph PATH
//   lines: LF line breaks; crlf: CR LF; paragraph: one line, every line
//   break a space.

#include "bench_support.h"

#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: sample_page BYTES lines|crlf|paragraph PATH\n");
        return 2;
    }
    const qsizetype size = QByteArray(argv[1]).toLongLong();
    const char* kind = argv[2];
    const QByteArray lineBreak = std::strcmp(kind, "paragraph") == 0 ? QByteArray(" ")
        : std::strcmp(kind, "crlf") == 0                             ? QByteArray("\r\n")
                                                                     : QByteArray("\n");
    QFile file(QString::fromLocal8Bit(argv[3]));
    const QByteArray text = size > 0 ? UserText(size, lineBreak) : QByteArray();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        std::fprintf(stderr, "sample_page: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
