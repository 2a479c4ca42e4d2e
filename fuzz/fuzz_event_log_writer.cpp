// The event log's append: any text, long enough to cross the writer's pieces at any
// character, reaches the file as its code-page bytes, after whatever the file held and a line
// end for a torn last line.

#include "fuzz_support.h"

#include "eventlog/event_log_writer.h"
#include "platform/code_page.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// The writer encodes 256 KiB at a time: more than one piece.
constexpr qsizetype ContentBytes = qsizetype(300) * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EventLog.txt"));
    Fuzz::Reader reader(data, size);
    const QByteArray before = reader.bytes(reader.byte() % 8);
    QString text = reader.text();
    if (text.isEmpty())
        text = QStringLiteral("x");
    // Whole lines, as the queue hands them over.
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString line = text + QStringLiteral("\r\n");
    const QString all = line.repeated(ContentBytes / line.toUtf8().size() + 1);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(before) == before.size());
    }

    WriteOutcome outcome;
    EventLogWriter::writeEvent(path, all.toUtf8(), outcome);
    FUZZ_CHECK(outcome.written);

    QByteArray expected = before;
    if (!before.isEmpty() && !before.endsWith("\r\n"))
        expected += before.endsWith('\r') ? "\n" : "\r\n";
    expected += Windows1252::encode(decodeUtf8Text(all.toUtf8().constData(), all.toUtf8().size()));
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    FUZZ_CHECK(written == expected);
    return 0;
}
