/*
 * Checks a play list without playing it and reports what would go out changed, stall the list or
 * miss its follow-up. The file's bytes go through checkPlayList, which gathers the findings in one
 * PlayListCheck; the text, JSON and one-line reports only read that result. A file that cannot be
 * read or holds too long a line leaves by a Failure, which the reporting functions turn into text
 * or exit status 2. The warning texts and the details printed under them go through the findings
 * in the same order, and the two have to stay in step.
 */
#include "playlist_check.h"

#include "platform/escaped_text.h"
#include "platform/failure.h"
#include "platform/text_lines.h"
#include "platform/whole_file.h"
#include "playlist/follow_up_rule.h"
#include "playlist/line_length_limit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTextStream>

#include <algorithm>
#include <utility>

namespace {

// Reads only a regular file (a link counts by its target), so that a FIFO or a device never
// blocks the check or feeds it without end.
QByteArray readListFile(const QString &fileName)
{
    // A line too long to play is found first, a piece at a time and no further than that line,
    // so that a file of one giant line (gigabytes of it) is refused without holding it.
    WholeFile file;
    // The scan only decides whether the file may be read whole; its other result is the status it
    // leaves in file.
    if (const std::optional<QString> refusal = LineLengthLimit::refusalOfFile(fileName, file))
        throw Failure(*refusal);
    // A list too large to play is refused before it is read.
    if (file.status == WholeFile::Status::Read)
        file = readRegularFile(fileName, TextLines::MaxFileBytes);
    // file holds the scan's result where the scan failed, otherwise that of the whole read, which
    // can fail on its own when the file changes in between.
    if (file.status == WholeFile::Status::TooLarge)
        throw Failure(TextLines::tooLargeText());
    if (file.status != WholeFile::Status::Read)
        throw Failure(file.problem());
    return std::move(file.bytes);
}

// Pure ASCII reads the same in windows-1252 and UTF-8, so only a line with a code from 0x80 up can
// tell the two apart.
bool hasNonAscii(const QString &line)
{
    for (const QChar ch : line) {
        if (ch.unicode() >= 0x80)
            return true;
    }
    return false;
}

// A tab counts as ordinary text. NUL is a control character here, DEL (0x7F) is not.
bool isControl(QChar ch)
{
    return ch.unicode() < 0x20 && ch != u'\t';
}

// The control characters a line holds, each once, in the order they first come.
QStringList controlsIn(const QString &line)
{
    QStringList found;
    for (const QChar ch : line) {
        // At most 31 different characters can match, so searching the list stays cheap even on a
        // very long line.
        if (isControl(ch) && !found.contains(QString(ch)))
            found.append(QString(ch));
    }
    return found;
}

// One character (a surrogate pair too) is one byte on the wire.
qsizetype wireLength(const QString &line)
{
    qsizetype length = line.size();
    // Each surrogate pair takes one off the count and its second half is skipped: a letter, an
    // emoji and a letter are 4 units but 3 bytes. A lone surrogate keeps its one byte. The bound i
    // + 1 also covers the empty line.
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        if (line.at(i).isHighSurrogate() && line.at(i + 1).isLowSurrogate()) {
            --length;
            ++i;
        }
    }
    return length;
}

// The line as the server reads it: every character windows-1252 lacks is "?". Collects
// the characters it replaced, each once.
QString wireText(const QString &line, QStringList *lacks)
{
    QString result;
    result.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        QString ch(line.at(i));
        // A pair is tested as one character, so it becomes a single "?", which agrees with the one
        // byte wireLength counts for it.
        if (line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate())
            ch += line.at(++i);
        if (Windows1252::canEncode(ch)) {
            result += ch;
            continue;
        }
        result += QLatin1Char('?');
        // lacks may be null when the caller wants only the text.
        if (lacks && !lacks->contains(ch))
            lacks->append(ch);
    }
    return result;
}

// The head of a text for a report, not cutting a surrogate pair.
QString head(const QString &text)
{
    qsizetype length = qMin(text.size(), qsizetype(PlayListCheck::MaxShownCharacters));
    // If the cut would fall between the halves of a pair, the first half goes too and the head is
    // one unit shorter than the maximum.
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

void addLine(PlayListCheck::Finding &finding, qsizetype line)
{
    finding.lines.append(line);
}

// Asked before an example is built. Line numbers are recorded without this limit, so a finding can
// hold far more lines than examples.
bool wantsExample(const PlayListCheck::Finding &finding)
{
    return finding.examples.size() < PlayListCheck::MaxExamples;
}

// The count comes first and only 1 takes the singular: "1 line is", "0 lines are", "2 lines are".
QString plural(qsizetype count, const char *one, const char *many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// Follow-ups of one pass over the lines from the outstanding state given, by the rule the
// runner uses. Protocol-8 lines that get no "201" are noted where asked.
PlayListCheck::FollowUps followUpPass(const TextLines &lines, bool &outstanding,
                                      PlayListCheck::Finding *eightWithoutSeven)
{
    // outstanding is read and changed in place, so after the loop the caller knows whether this
    // pass ended with a "200" still open. Line numbers are stored counted from 1.
    PlayListCheck::FollowUps pass;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        int protocol = 0;
        try {
            protocol = FollowUpRule::protocolOf(lines.at(i));
        } catch (const Failure &) {
            continue; // no first field: no follow-up (the runner logs the rule's failure)
        }
        const QString followUp = FollowUpRule::followUpFor(protocol, outstanding);
        // An 8 that matches neither text found no "200" outstanding; it is noted only where the
        // caller passed a finding to fill.
        if (followUp == QLatin1String("200"))
            pass.lines200.append(i + 1);
        else if (followUp == QLatin1String("201"))
            pass.lines201.append(i + 1);
        else if (protocol == 8 && eightWithoutSeven)
            addLine(*eightWithoutSeven, i + 1);
    }
    return pass;
}

QString encodingName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::Utf16Le:
        return QStringLiteral("UTF-16LE");
    case TextEncoding::Utf16Be:
        return QStringLiteral("UTF-16BE");
    // Ansi stands for a file without a mark, which is read as windows-1252.
    case TextEncoding::Ansi:
        break;
    }
    return QStringLiteral("windows-1252");
}

} // namespace

// Takes the bytes of a whole file and throws Failure when a line is over the play limit. The loop
// over the lines gathers what depends on one line alone; the follow-ups come after it, since they
// depend on the order of the lines and on the pass before.
PlayListCheck checkPlayList(const QByteArray &fileBytes)
{
    const TextLines lines(fileBytes);
    // Play refuses such a file whole; the check says so instead of decoding the giant line.
    if (const std::optional<QString> refusal = LineLengthLimit::refusal(lines))
        throw Failure(*refusal);
    PlayListCheck check;
    check.encoding = byteOrderMarkOf(fileBytes).encoding;
    check.fileBytes = fileBytes.size();
    check.lineCount = lines.size();
    // A UTF-16 file with an odd number of bytes leaves half a unit over; it is reported for the
    // file and belongs to no line number.
    check.oddByteAtEnd = lines.droppedOddByte();

    // Line ends are ASCII, so the whole file is valid UTF-8 exactly when every line is.
    bool allUtf8 = true;
    // Collected on trial: whether these lines count is known only when the last line has been
    // seen.
    PlayListCheck::Finding utf8Lines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i);
        const qsizetype number = i + 1;
        if (line.isEmpty())
            addLine(check.emptyLines, number);
        // The tests up to the encoding are independent of each other, so one line can stand in
        // several findings.
        if (std::any_of(line.begin(), line.end(), isControl)) {
            // In this finding the example's lacks holds the control characters met, not characters
            // that windows-1252 is missing; both reports read it that way.
            if (wantsExample(check.controlCharacters))
                check.controlCharacters.examples.append(
                    {number, head(line), head(wireText(line, nullptr)), controlsIn(line), 0,
                     line.size() > PlayListCheck::MaxShownCharacters});
            addLine(check.controlCharacters, number);
        }
        // Measured in bytes as sent, not in the file's bytes: an accented letter that takes two
        // bytes in a UTF-8 file counts once.
        if (const qsizetype bytes = wireLength(line); bytes > PlayListCheck::LongLineBytes) {
            if (wantsExample(check.longLines))
                check.longLines.examples.append({number, {}, {}, {}, bytes, false});
            addLine(check.longLines, number);
        }
        if (check.encoding == TextEncoding::Ansi) {
            // An ASCII line proves nothing, and after the first line that is not UTF-8 the
            // question is settled for the whole file.
            if (!allUtf8 || !hasNonAscii(line))
                continue;
            // Every character of a windows-1252 reading encodes back to its own byte.
            const QByteArray raw = Windows1252::encode(line);
            // Stateless makes a sequence cut off at the end of the line an error, instead of
            // keeping it for a next call. The bytes C3 A9 decode to one accented letter and pass;
            // a lone E9 fails.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString meant = utf8.decode(raw);
            if (utf8.hasError()) {
                // Never set back to true, so a single such line discards the whole trial
                // collection below.
                allUtf8 = false;
                continue;
            }
            // text is what the file means, received is the windows-1252 reading that goes out.
            if (wantsExample(utf8Lines))
                utf8Lines.examples.append({number,
                                           head(meant),
                                           head(line),
                                           {},
                                           0,
                                           line.size() > PlayListCheck::MaxShownCharacters});
            addLine(utf8Lines, number);
        } else if (!Windows1252::canEncode(line)) {
            if (wantsExample(check.notInCodePage)) {
                // Built as a named object because wireText fills its lacks. The whole line is
                // converted before the head is taken, so characters beyond the shown part are
                // listed too.
                PlayListCheck::Example example{
                    number, head(line), {}, {}, 0, line.size() > PlayListCheck::MaxShownCharacters};
                example.received = head(wireText(line, &example.lacks));
                check.notInCodePage.examples.append(example);
            }
            addLine(check.notInCodePage, number);
        }
    }
    // A file of ASCII lines or one with a mark also gets here with allUtf8 true, but its
    // collection is empty and so is the finding.
    if (allUtf8)
        check.utf8WithoutMark = utf8Lines;

    // The first pass starts with nothing outstanding.
    bool outstanding = false;
    check.firstPass = followUpPass(lines, outstanding, &check.eightWithoutSeven);
    check.laterPasses = outstanding ? followUpPass(lines, outstanding, nullptr) : check.firstPass;
    // Every line a follow-up goes out after, in the first pass or any later one.
    QList<qsizetype> followed = check.firstPass.lines200 + check.firstPass.lines201 +
                                check.laterPasses.lines200 + check.laterPasses.lines201;
    // The passes mostly name the same lines, and std::unique removes only neighbours, so the sort
    // has to come first. In the example above 2, 2, 1 becomes 1, 2.
    std::sort(followed.begin(), followed.end());
    followed.resize(std::unique(followed.begin(), followed.end()) - followed.begin());
    for (const qsizetype line : followed)
        addLine(check.followedUp, line);
    return check;
}

// Has to test the same conditions as warnings(): the exit status comes from here, the printed
// warnings from there. Follow-ups count only in acknowledgement mode, where the answers to them
// matter.
bool PlayListCheck::hasWarnings(bool acknowledgementMode) const
{
    return (acknowledgementMode && !followedUp.isEmpty()) || lineCount == 0 ||
           !utf8WithoutMark.isEmpty() || !notInCodePage.isEmpty() || !controlCharacters.isEmpty() ||
           !emptyLines.isEmpty() || !longLines.isEmpty() || !eightWithoutSeven.isEmpty() ||
           oddByteAtEnd;
}

// One text for each kind of finding present. writeText takes them by position, so a text added,
// removed or moved here needs the same change there.
QStringList PlayListCheck::warnings(bool acknowledgementMode) const
{
    QStringList result;
    if (lineCount == 0)
        result.append(QStringLiteral(
            "The list holds no lines: nothing is sent, and every tick reports an error"));
    if (!utf8WithoutMark.isEmpty())
        result.append(plural(utf8WithoutMark.lines.size(), "line is", "lines are") +
                      QStringLiteral(" UTF-8 in a file without a byte-order mark: they are read "
                                     "as windows-1252, so the server receives other characters"));
    if (!notInCodePage.isEmpty())
        result.append(plural(notInCodePage.lines.size(), "line holds", "lines hold") +
                      QStringLiteral(" characters windows-1252 lacks: they go out as \"?\""));
    if (!controlCharacters.isEmpty())
        result.append(plural(controlCharacters.lines.size(), "line holds", "lines hold") +
                      QStringLiteral(" NUL or other control characters: they go out as they "
                                     "are, and a server may cut the line short at them or "
                                     "refuse it"));
    // The singular and plural sentences differ in more than the counted noun, so plural() is not
    // enough and both are written out.
    if (emptyLines.lines.size() == 1)
        result.append(QStringLiteral("1 line is empty: nothing goes on the wire for it, so in "
                                     "acknowledgement mode no \"*\" comes and the list stops "
                                     "there for good"));
    else if (!emptyLines.isEmpty())
        result.append(QString::number(emptyLines.lines.size()) +
                      QStringLiteral(" lines are empty: nothing goes on the wire for them, so in "
                                     "acknowledgement mode no \"*\" comes and the list stops at "
                                     "the first of them for good"));
    if (!longLines.isEmpty())
        result.append(plural(longLines.lines.size(), "line is", "lines are") +
                      QStringLiteral(" longer than %1 bytes").arg(LongLineBytes));
    if (eightWithoutSeven.lines.size() == 1)
        result.append(QStringLiteral("1 protocol-8 line has no unanswered protocol-7 line before "
                                     "it: no \"201\" follows it"));
    else if (!eightWithoutSeven.isEmpty())
        result.append(QString::number(eightWithoutSeven.lines.size()) +
                      QStringLiteral(" protocol-8 lines have no unanswered protocol-7 line before "
                                     "them: no \"201\" follows them"));
    if (oddByteAtEnd)
        result.append(QStringLiteral("The file ends in an odd byte, half a UTF-16 character: "
                                     "it is left out"));
    // Appended last, after the odd byte, as writeText prints it.
    if (acknowledgementMode && !followedUp.isEmpty())
        result.append(plural(followedUp.lines.size(), "line is", "lines are") +
                      QStringLiteral(" followed by a \"200\" or \"201\": the server may answer "
                                     "both, and two \"*\" that arrive together as \"**\" are no "
                                     "acknowledgement, so the list stops there for good"));
    return result;
}

namespace {
// Declared ahead for the summary below. Unnamed namespaces within one source file are the same
// namespace, so this is the lineList defined further down.
QString lineList(const QList<qsizetype> &lines);
} // namespace

QString playListWarningSummary(const PlayListCheck &check)
{
    QStringList parts;
    // Each with its line numbers, so that the lines can be found in the table.
    const auto add = [&parts](const PlayListCheck::Finding &finding, const char *one,
                              const char *many, const QString &what) {
        if (!finding.isEmpty())
            parts.append(plural(finding.lines.size(), one, many) + what + QStringLiteral(": ") +
                         lineList(finding.lines));
    };
    if (check.lineCount == 0)
        parts.append(QStringLiteral("no lines"));
    add(check.utf8WithoutMark, "line", "lines",
        QStringLiteral(" of UTF-8 without a byte-order mark (sent as windows-1252)"));
    add(check.notInCodePage, "line", "lines", QStringLiteral(" with characters sent as \"?\""));
    add(check.controlCharacters, "line", "lines",
        QStringLiteral(" with NUL or other control characters"));
    add(check.emptyLines, "empty line", "empty lines",
        QStringLiteral(" (acknowledgement mode stops there)"));
    add(check.longLines, "line", "lines",
        QStringLiteral(" over %1 bytes").arg(PlayListCheck::LongLineBytes));
    add(check.eightWithoutSeven, "protocol-8 line", "protocol-8 lines",
        QStringLiteral(" without an unanswered 7 before"));
    if (check.oddByteAtEnd)
        parts.append(QStringLiteral("an odd byte at the end (left out)"));
    // Empty when there is nothing to warn of, so the prefix does not appear on its own.
    return parts.isEmpty() ? QString() : QStringLiteral("Play list: ") + parts.join(u"; ");
}

// The lines named by the summary above, ascending and each once. An empty list and the odd byte at
// the end have no line number and add nothing.
QList<qsizetype> playListWarnedLines(const PlayListCheck &check)
{
    QList<qsizetype> lines;
    // Pointers, so that the findings with their examples are not copied into the loop's list.
    for (const PlayListCheck::Finding *finding :
         {&check.utf8WithoutMark, &check.notInCodePage, &check.controlCharacters, &check.emptyLines,
          &check.longLines, &check.eightWithoutSeven})
        lines += finding->lines;
    // A line can stand in several findings; sorting brings its repeats together for std::unique.
    std::sort(lines.begin(), lines.end());
    lines.resize(std::unique(lines.begin(), lines.end()) - lines.begin());
    return lines;
}

QString playListWarningSummary(const QByteArray &fileBytes)
{
    // A list that is refused gives its reason in place of the summary, so a caller needs no
    // handler for Failure.
    try {
        return playListWarningSummary(checkPlayList(fileBytes));
    } catch (const Failure &failure) {
        return QStringLiteral("Play list: ") + failure.message();
    }
}

namespace {

// A text quoted for a terminal: control characters, other invisible ones, backslashes and
// quotes escaped; a text cut to its head ends in "...".
QString quoted(const QString &text, bool cut)
{
    QString result = QStringLiteral("\"");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t code = ch.unicode();
        // The backslash is escaped as well as the quote; otherwise a backslash in the line could
        // not be told from an escape made here.
        if (ch == u'\\' || ch == u'"') {
            result += u'\\';
            result += ch;
        } else if (EscapedText::isControl(code)) {
            EscapedText::appendControl(result, code);
        } else if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Both halves are judged as one code point, since neither half alone is printable. An
            // invisible one takes eight hexadecimal digits: U+E0001 is written \U000e0001.
            const char32_t point = QChar::surrogateToUcs4(ch, text.at(i + 1));
            if (QChar::isPrint(point)) {
                result += ch;
                result += text.at(++i);
            } else {
                result += QStringLiteral("\\U%1").arg(uint(point), 8, 16, QLatin1Char('0'));
                ++i;
            }
        } else if (!ch.isPrint() || ch.isSurrogate()) {
            result += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        } else {
            result += ch;
        }
    }
    result += u'"';
    // The dots stand outside the closing quote, so they cannot be taken for text of the line.
    if (cut)
        result += QStringLiteral("...");
    return result;
}

// Expects exactly one character, of one unit or a surrogate pair; an empty text has no first unit
// to read.
QString codePointName(const QString &ch)
{
    const char32_t point =
        ch.size() == 2 ? QChar::surrogateToUcs4(ch.at(0), ch.at(1)) : char32_t(ch.at(0).unicode());
    // At least four digits, more where needed: NUL gives U+0000, a character beyond the first
    // plane U+1F600.
    return QStringLiteral("U+%1").arg(uint(point), 4, 16, QLatin1Char('0')).toUpper();
}

QString lineList(const QList<qsizetype> &lines)
{
    // Keeps a list with thousands of hits readable: 23 lines show the first 20 and "and 3 more".
    constexpr int Shown = 20;
    QStringList numbers;
    for (qsizetype i = 0; i < lines.size() && i < Shown; ++i)
        numbers.append(QString::number(lines.at(i)));
    QString text = (lines.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) +
                   numbers.join(QStringLiteral(", "));
    if (lines.size() > Shown)
        text += QStringLiteral(" and %1 more").arg(lines.size() - Shown);
    return text;
}

QString moreThanShown(const PlayListCheck::Finding &finding)
{
    // lines holds each hit and examples only the first ones, so 12 lines with 5 examples leave 7
    // to mention.
    const qsizetype more = finding.lines.size() - finding.examples.size();
    return more > 0 ? QStringLiteral("  and %1 more\n").arg(more) : QString();
}

// Where acknowledgement mode would stop the list for good, the way out.
QString stallHint(const PlayListCheck &check, bool acknowledgementMode)
{
    // Only these two findings stop the list for good, and only while it waits for "*"; without
    // either there is nothing to get past.
    if (!acknowledgementMode || (check.emptyLines.isEmpty() && check.followedUp.isEmpty()))
        return QString();
    return QStringLiteral("--ack-timeout S (or AckTimeoutSeconds=S in the [Rehearsal] section "
                          "of Brevanto_DI.ini) plays on after S seconds without \"*\"");
}

// Prints the figures, then each warning with its details, the hint and the closing count. The
// blocks below have to come in the order of PlayListCheck::warnings(), each under the same
// condition as its text there.
void writeText(const QString &fileName, const PlayListCheck &check, QTextStream &out,
               bool acknowledgementMode)
{
    out << "Play list: " << fileName << '\n';
    out << "Lines: " << check.lineCount << " (" << check.fileBytes << " bytes)\n";
    out << "Encoding: " << encodingName(check.encoding)
        << (check.encoding == TextEncoding::Ansi ? " (no byte-order mark)\n"
                                                 : " (byte-order mark)\n");
    out << "Follow-ups in one pass: " << check.firstPass.lines200.size() << " \"200\", "
        << check.firstPass.lines201.size() << " \"201\"\n";
    // A "200" left open need not make a difference: a list with a 7 and no 8 has equal passes, and
    // this line is not printed.
    if (check.laterPasses != check.firstPass)
        out << "Follow-ups in every later pass: " << check.laterPasses.lines200.size()
            << " \"200\", " << check.laterPasses.lines201.size()
            << " \"201\" (a \"200\" is still outstanding at the end)\n";

    if (acknowledgementMode)
        out << "Checked for acknowledgement mode (--wait-ack)\n";
    const QStringList warnings = check.warnings(acknowledgementMode);
    // Index of the next unused warning text. Each heading() takes one, so a block that is out of
    // order prints another finding's text, and one too many reads past the end of the list.
    int next = 0;
    const auto heading = [&] { out << "Warning: " << warnings.at(next++) << '\n'; };
    if (check.lineCount == 0)
        heading();
    if (!check.utf8WithoutMark.isEmpty()) {
        heading();
        for (const auto &example : check.utf8WithoutMark.examples)
            out << "  line " << example.line << ": the server receives "
                << quoted(example.received, example.cut) << " where the file means "
                << quoted(example.text, example.cut) << '\n';
        out << moreThanShown(check.utf8WithoutMark);
    }
    if (!check.notInCodePage.isEmpty()) {
        heading();
        for (const auto &example : check.notInCodePage.examples) {
            QStringList lacking;
            // Shows the character and its code point, since the character alone may not be visible
            // in the terminal.
            for (const QString &ch : example.lacks)
                lacking.append(quoted(ch, false) + QStringLiteral(" (") + codePointName(ch) +
                               QLatin1Char(')'));
            out << "  line " << example.line << ": " << lacking.join(QStringLiteral(", "))
                << "; the server receives " << quoted(example.received, example.cut) << '\n';
        }
        out << moreThanShown(check.notInCodePage);
    }
    if (!check.controlCharacters.isEmpty()) {
        heading();
        for (const auto &example : check.controlCharacters.examples) {
            QStringList names;
            // Here lacks holds control characters, which are given by code point only.
            for (const QString &ch : example.lacks)
                names.append(codePointName(ch));
            out << "  line " << example.line << ": " << names.join(QStringLiteral(", ")) << " in "
                << quoted(example.text, example.cut) << '\n';
        }
        out << moreThanShown(check.controlCharacters);
    }
    if (!check.emptyLines.isEmpty()) {
        heading();
        out << "  " << lineList(check.emptyLines.lines) << '\n';
    }
    if (!check.longLines.isEmpty()) {
        heading();
        for (const auto &example : check.longLines.examples)
            out << "  line " << example.line << ": " << example.bytes << " bytes\n";
        out << moreThanShown(check.longLines);
    }
    if (!check.eightWithoutSeven.isEmpty()) {
        heading();
        out << "  " << lineList(check.eightWithoutSeven.lines) << '\n';
    }
    // This warning has no lines to list, but its heading must still be taken before the
    // follow-ups, or they would print its text.
    if (check.oddByteAtEnd)
        heading();
    if (acknowledgementMode && !check.followedUp.isEmpty()) {
        heading();
        out << "  " << lineList(check.followedUp.lines) << '\n';
    }
    if (const QString hint = stallHint(check, acknowledgementMode); !hint.isEmpty())
        out << "Hint: " << hint << '\n';
    // The count comes from the texts themselves, so it matches the headings printed above.
    out << (warnings.isEmpty() ? QStringLiteral("Nothing would change or stall.\n")
                               : plural(warnings.size(), "warning.", "warnings.") + u'\n');
}

QJsonArray jsonLines(const QList<qsizetype> &lines)
{
    QJsonArray array;
    // JSON numbers are doubles here; whole numbers up to 2 to the power of 53 stay exact, far
    // beyond any line number.
    for (const qsizetype line : lines)
        array.append(double(line));
    return array;
}

// Count and lines are written in full for each finding. The examples, at most MaxExamples of them,
// come only with the flags: withTexts for findings about characters, withBytes for long lines.
QJsonObject jsonFinding(const PlayListCheck::Finding &finding, bool withTexts, bool withBytes)
{
    QJsonObject object{{QStringLiteral("count"), double(finding.lines.size())},
                       {QStringLiteral("lines"), jsonLines(finding.lines)}};
    // A finding without examples worth showing has no "examples" key, rather than an empty array.
    if (!withTexts && !withBytes)
        return object;
    QJsonArray examples;
    for (const auto &example : finding.examples) {
        QJsonObject item{{QStringLiteral("line"), double(example.line)}};
        if (withTexts) {
            item.insert(QStringLiteral("text"), example.text);
            item.insert(QStringLiteral("received"), example.received);
            if (!example.lacks.isEmpty())
                item.insert(QStringLiteral("characters"),
                            QJsonArray::fromStringList(example.lacks));
            item.insert(QStringLiteral("truncated"), example.cut);
        }
        if (withBytes)
            item.insert(QStringLiteral("bytes"), double(example.bytes));
        examples.append(item);
    }
    object.insert(QStringLiteral("examples"), examples);
    return object;
}

// The counts, and the lines each follow-up comes after.
QJsonObject jsonFollowUps(const PlayListCheck::FollowUps &pass)
{
    return QJsonObject{
        {QStringLiteral("200"), double(pass.lines200.size())},
        {QStringLiteral("201"), double(pass.lines201.size())},
        {QStringLiteral("lines"), QJsonObject{{QStringLiteral("200"), jsonLines(pass.lines200)},
                                              {QStringLiteral("201"), jsonLines(pass.lines201)}}}};
}

// status is passed in and not worked out again, so the "exitStatus" in the object is the number
// checkPlayListFile returns.
QJsonObject toJson(const QString &fileName, const PlayListCheck &check, int status,
                   bool acknowledgementMode)
{
    QJsonObject object{
        {QStringLiteral("version"), PlayListCheck::JsonVersion},
        {QStringLiteral("file"), fileName},
        {QStringLiteral("readable"), true},
        {QStringLiteral("lineCount"), double(check.lineCount)},
        {QStringLiteral("bytes"), double(check.fileBytes)},
        {QStringLiteral("encoding"), encodingName(check.encoding)},
        {QStringLiteral("byteOrderMark"), check.encoding != TextEncoding::Ansi},
        {QStringLiteral("utf8WithoutByteOrderMark"),
         jsonFinding(check.utf8WithoutMark, true, false)},
        {QStringLiteral("notInWindows1252"), jsonFinding(check.notInCodePage, true, false)},
        {QStringLiteral("controlCharacters"), jsonFinding(check.controlCharacters, true, false)},
        {QStringLiteral("emptyLines"), jsonFinding(check.emptyLines, false, false)},
        {QStringLiteral("longLines"), jsonFinding(check.longLines, false, true)},
        {QStringLiteral("longLineBytes"), double(PlayListCheck::LongLineBytes)},
        {QStringLiteral("eightWithoutSeven"), jsonFinding(check.eightWithoutSeven, false, false)},
        {QStringLiteral("oddByteAtEnd"), check.oddByteAtEnd},
        {QStringLiteral("followUps"),
         QJsonObject{{QStringLiteral("firstPass"), jsonFollowUps(check.firstPass)},
                     {QStringLiteral("laterPasses"), jsonFollowUps(check.laterPasses)}}},
        {QStringLiteral("warnings"),
         QJsonArray::fromStringList(check.warnings(acknowledgementMode))},
        {QStringLiteral("exitStatus"), status},
    };
    // These keys exist only in acknowledgement mode; their absence tells a reader that the check
    // was made without it.
    if (acknowledgementMode) {
        object.insert(QStringLiteral("acknowledgementMode"), true);
        object.insert(QStringLiteral("gluedAcknowledgements"),
                      jsonFinding(check.followedUp, false, false));
        if (const QString hint = stallHint(check, acknowledgementMode); !hint.isEmpty())
            object.insert(QStringLiteral("hint"), hint);
    }
    return object;
}

} // namespace

// Returns 0 without warnings, 1 with warnings and 2 when the list cannot be read or is refused. In
// text form the reason for a 2 goes to unreadable if that is given, otherwise to out.
int checkPlayListFile(const QString &fileName, bool json, QTextStream &out, QString *unreadable,
                      bool acknowledgementMode)
{
    PlayListCheck check;
    try {
        check = checkPlayList(readListFile(fileName));
    } catch (const Failure &failure) {
        constexpr int Unreadable = 2;
        if (json) {
            // This object has neither counts nor findings, so a reader has to look at "readable"
            // before anything else. In this form unreadable is left untouched.
            const QJsonObject object{{QStringLiteral("version"), PlayListCheck::JsonVersion},
                                     {QStringLiteral("file"), fileName},
                                     {QStringLiteral("readable"), false},
                                     {QStringLiteral("error"), failure.message()},
                                     {QStringLiteral("exitStatus"), Unreadable}};
            out << QJsonDocument(object).toJson();
        } else {
            const QString text = QStringLiteral("Cannot read the play list ") + fileName +
                                 QStringLiteral(": ") + failure.message();
            if (unreadable)
                *unreadable = text;
            else
                out << text << '\n';
        }
        // QTextStream buffers what it is given; flushing on both ways out hands the report on
        // before the caller acts on the status.
        out.flush();
        return Unreadable;
    }
    // The mode given here is the one the report uses too, so status and printed warnings agree.
    const int status = check.hasWarnings(acknowledgementMode) ? 1 : 0;
    if (json)
        out << QJsonDocument(toJson(fileName, check, status, acknowledgementMode)).toJson();
    else
        writeText(fileName, check, out, acknowledgementMode);
    out.flush();
    return status;
}
