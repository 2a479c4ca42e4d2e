// The status pane's shown text: whatever the texts and whenever the pane takes them, it shows
// no more than its lines, exactly the newest of them as a pane that kept every line and cut it
// to its last ones would, the newest text last, each line one line (no break left in it) of at
// most its shown length; and a shown text shows the same once more.

#include "fuzz_support.h"

#include "core/status_lines.h"

namespace {

// The pane as simply as it can be: every text's lines kept, the newest ones shown.
class Reference
{
public:
    void add(const QString &shown)
    {
        if (!m_blocks.constLast().isEmpty())
            m_blocks.append(QString());
        const QStringList parts = shown.split(u'\n');
        m_blocks.last() = parts.constFirst();
        m_blocks.append(parts.mid(1));
    }
    QStringList shown() const
    {
        QStringList lines = m_blocks;
        if (lines.constLast().isEmpty())
            lines.removeLast();
        return lines.mid(std::max<qsizetype>(0, lines.size() - StatusLines::MaxLines));
    }

private:
    QStringList m_blocks{QString()};
};

QStringList linesOf(QStringList blocks)
{
    if (!blocks.isEmpty() && blocks.constLast().isEmpty())
        blocks.removeLast();
    return blocks;
}

void checkLines(const QStringList &blocks)
{
    FUZZ_CHECK(StatusLines::lineCount(blocks) <= StatusLines::MaxLines);
    for (const QString &line : blocks) {
        FUZZ_CHECK(line.size() <= StatusLines::MaxShownLineLength + 1);
        for (const QChar ch : line)
            FUZZ_CHECK(ch != u'\n' && ch != u'\r' && ch != QChar::LineSeparator &&
                       ch != QChar::ParagraphSeparator);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Reader reader(data, size);
    StatusLines pending;
    QStringList document{QString()};
    Reference reference;
    QString newest;
    while (!reader.atEnd()) {
        const uint8_t op = reader.byte();
        if (op % 4 == 0) {
            // The pane takes what it holds, into a document whose last line is open or not.
            const StatusLines::Edit edit = pending.take(document.constLast().isEmpty());
            StatusLines::applyTo(document, edit);
            FUZZ_CHECK(pending.isEmpty());
            checkLines(document);
            FUZZ_CHECK_EQ(linesOf(document), reference.shown());
            // The newest text's last line is the last line shown.
            if (!newest.isEmpty() && !newest.endsWith(u'\n')) {
                const QStringList lines = linesOf(document);
                FUZZ_CHECK(!lines.isEmpty());
                const QString last = newest.split(u'\n').constLast();
                FUZZ_CHECK_EQ(lines.constLast(), last);
            }
            continue;
        }
        // Long texts are cheap to make: a text repeated.
        QString text = reader.text(512);
        if (op % 4 == 3 && !text.isEmpty())
            text = text.repeated(1 + reader.byte());
        const QString shown = StatusLines::shownText(text);
        FUZZ_CHECK_EQ(StatusLines::shownText(shown), shown);
        pending.add(text);
        FUZZ_CHECK(pending.lineCount() <= StatusLines::MaxLines);
        reference.add(shown);
        newest = shown;
    }
    StatusLines::applyTo(document, pending.take(document.constLast().isEmpty()));
    checkLines(document);
    FUZZ_CHECK_EQ(linesOf(document), reference.shown());

    // A stamp: two digits each for the hours, minutes and seconds, three for the milliseconds.
    const QString separator = reader.text(4);
    const QString stamped =
        StatusLines::stampedLine(QTime(13, 5, 9, 7), separator, QStringLiteral("text"));
    FUZZ_CHECK_EQ(stamped, QStringLiteral("13") + separator + QStringLiteral("05") + separator +
                               QStringLiteral("09") + separator + QStringLiteral("007:  text"));
    return 0;
}
