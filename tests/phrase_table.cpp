// Writes the event-log phrases that tools match, as name<TAB>text lines, to the file named by
// its one argument; run by the build, so the table always holds what the program writes.

#include "log_phrase_table.h"

#include <QSaveFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: phrase_table OUTPUT\n", stderr);
        return 2;
    }
    QByteArray text =
        "# Event-log phrases of the program that tools and tests match, one per line:\n"
        "#   name<TAB>text\n"
        "# Written by the build from the program's phrase headers: do not edit.\n"
        "# A text is exact, byte for byte. {name} stands for a variable part: {ip} "
        "stops at the next \";\"\n"
        "# (or at the literal text after it), {port}, {seconds} and {count} are "
        "decimal numbers, any other\n"
        "# part runs to the end of the line. A phrase that ends in a variable part "
        "is matched as a prefix\n"
        "# up to it.\n";
    for (const auto &[name, phrase] : logPhraseTable())
        text += name.toUtf8() + '\t' + phrase.toUtf8() + '\n';
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        std::fprintf(stderr, "phrase_table: cannot write %s: %s\n", argv[1],
                     qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}
