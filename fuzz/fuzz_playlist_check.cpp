// The --check analysis and its two outputs: any file gives a status of 0, 1 or 2, JSON that
// parses and agrees with it, and text without a control character but its line ends.

#include "fuzz_support.h"

#include "platform/text_lines.h"
#include "playlist/playlist_check.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Stores the fuzz bytes in a file, runs checkPlayListFile on it first for text and then for JSON,
// and holds the second result against the first, so the file must stay unchanged between the two
// runs.
struct Run
{
    int status = -1;
    QString output;
};

Run check(const QString &path, bool json)
{
    Run run;
    QTextStream out(&run.output);
    run.status = checkPlayListFile(path, json, out);
    out.flush();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Static, so later inputs in the same process reuse the directory and overwrite one file;
    // Truncate drops what a longer earlier input left.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        // The inner scope closes the file, which writes out buffered bytes before the check opens
        // it by path.
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }

    const Run text = check(path, false);
    FUZZ_CHECK(text.status >= 0 && text.status <= 2);
    // A tab or carriage return fails here, while units from 0x80 up pass.
    for (const QChar ch : text.output)
        FUZZ_CHECK(ch == u'\n' || (ch.unicode() >= 0x20 && ch.unicode() != 0x7F));

    const Run json = check(path, true);
    FUZZ_CHECK_EQ(json.status, text.status);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.output.toUtf8(), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonObject object = document.object();
    // A missing or non-numeric key reads as -1, which no status in 0 to 2 can equal.
    FUZZ_CHECK_EQ(object.value(QStringLiteral("exitStatus")).toInt(-1), json.status);
    if (json.status != 2)
        FUZZ_CHECK_EQ(object.value(QStringLiteral("lineCount")).toInteger(-1),
                      qint64(TextLines(bytes).size()));
    return 0;
}
