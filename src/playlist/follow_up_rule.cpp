/*
 * Derives the command that follows a play list line: the first field is cut from the text, read as
 * a number and matched against the rule. The only memory is the caller's flag, raised by a 7 and
 * cleared by the 8 that uses it.
 */
#include "follow_up_rule.h"

#include "platform/failure.h"
#include "platform/integer_text.h"

namespace {
bool isBlankOrControl(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}
} // namespace

QString FollowUpRule::firstField(const QString &line)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlankOrControl(line.at(i)))
        ++i;
    if (i == n)
        throw Failure(QStringLiteral("The line has no first field"));

    QString field;
    if (line.at(i) == QLatin1Char('"')) {
        for (++i; i < n; ++i) {
            if (line.at(i) == QLatin1Char('"')) {
                // A doubled quote is text: "7""a" yields 7"a. Without a closing quote the field
                // runs to the line's end.
                if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                    continue;
                }
                break;
            }
            field += line.at(i);
        }
        return field;
    }
    qsizetype end = i;
    while (end < n && line.at(end) != QLatin1Char(',') && line.at(end).unicode() > 32)
        ++end;
    return line.mid(i, end - i);
}

int FollowUpRule::protocolOf(const QString &line)
{
    return parseInteger(firstField(line)).value_or(0);
}

QString FollowUpRule::followUpFor(int protocol, bool &followUp200Outstanding)
{
    if (protocol == 7) {
        followUp200Outstanding = true;
        return QStringLiteral("200");
    }
    if (protocol == 8 && followUp200Outstanding) {
        followUp200Outstanding = false;
        return QStringLiteral("201");
    }
    return QString();
}

QString FollowUpRule::followUp(const QString &line, bool &followUp200Outstanding)
{
    return followUpFor(protocolOf(line), followUp200Outstanding);
}
