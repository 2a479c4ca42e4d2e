#include "comma_text.h"

namespace {

bool needsQuotes(const QString &item)
{
    if (item.isEmpty())
        return true;
    for (const QChar ch : item) {
        if (ch.unicode() <= ' ' || ch == u',' || ch == u'"')
            return true;
    }
    return false;
}

bool isSeparatorBlank(QChar ch)
{
    return ch.unicode() >= 1 && ch.unicode() <= 32;
}

} // namespace

namespace StringList {

// An empty list joins to "" and a list of one empty item to "\"\"": empty items are always
// quoted, so the two stay apart.
QString toCommaText(const QStringList &items)
{
    QString result;
    qsizetype length = items.size();
    for (const QString &item : items)
        length += item.size() + 2;
    result.reserve(length);

    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += u',';
        const QString &item = items.at(i);
        if (!needsQuotes(item)) {
            result += item;
            continue;
        }
        result += u'"';
        for (const QChar ch : item) {
            if (ch == u'"')
                result += u'"';
            result += ch;
        }
        result += u'"';
    }
    return result;
}

QStringList fromCommaText(const QString &text)
{
    QStringList items;
    const qsizetype size = text.size();
    qsizetype pos = 0;
    const auto skipBlanks = [&] {
        while (pos < size && isSeparatorBlank(text.at(pos)))
            ++pos;
    };

    skipBlanks();
    while (pos < size) {
        QString item;
        if (text.at(pos) == u'"') {
            ++pos;
            // Runs between quotes are copied whole; an unclosed quote runs to the end.
            while (pos < size) {
                qsizetype quote = text.indexOf(u'"', pos);
                if (quote < 0)
                    quote = size;
                item += QStringView(text).mid(pos, quote - pos);
                pos = quote + 1;
                if (quote == size || pos >= size || text.at(pos) != u'"')
                    break;
                item += u'"';
                ++pos;
            }
            pos = qMin(pos, size);
        } else {
            const qsizetype begin = pos;
            while (pos < size && text.at(pos) != u',' && !isSeparatorBlank(text.at(pos)))
                ++pos;
            item = text.mid(begin, pos - begin);
        }
        items.append(item);

        skipBlanks();
        if (pos < size && text.at(pos) == u',') {
            ++pos;
            skipBlanks();
            // A comma at the very end still separates: an empty item follows it.
            if (pos == size)
                items.append(QString());
        }
    }
    return items;
}

} // namespace StringList
