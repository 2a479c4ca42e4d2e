/*
 * Cleans address text one UTF-16 unit at a time: one function cuts and strips it, another trims
 * both ends.
 */
#include "address_text.h"

namespace AddressText {

bool isStripped(QChar ch)
{
    switch (ch.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString taken(QString text)
{
    // The cut comes first, so characters stripped afterwards count towards the limit.
    text.truncate(MaxLength);
    text.removeIf(isStripped);
    return text;
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace AddressText
