// Comma texts: any list must survive joining and splitting unchanged, and splitting any text
// must agree with a plain reference of the splitting rules.

#include "fuzz_support.h"

#include "platform/comma_text.h"

namespace {

bool isSkipped(QChar ch)
{
    return ch.unicode() >= 1 && ch.unicode() <= 32;
}

// Skip codes 1..32; a quoted item runs to the next undoubled quote (or the end), a bare one to
// the next comma or code 1..32; after an item skip codes 1..32, one comma and codes 1..32.
// A comma with nothing after it still separates an empty last item.
QStringList referenceSplit(const QString &text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isSkipped(text[i]))
        ++i;
    while (i < n) {
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < n && text[i] != u',' && !isSkipped(text[i]))
                item += text[i++];
        }
        items += item;
        while (i < n && isSkipped(text[i]))
            ++i;
        if (i < n && text[i] == u',') {
            ++i;
            while (i < n && isSkipped(text[i]))
                ++i;
            if (i == n)
                items += QString();
        }
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The items are the input's texts between FF bytes; no input is the empty list.
    Fuzz::Reader reader(data, size);
    QStringList items;
    while (!reader.atEnd())
        items += reader.text();

    const QString joined = StringList::toCommaText(items);
    FUZZ_CHECK_EQ(StringList::fromCommaText(joined), items);

    // The same input read as one comma text, as it might come from a damaged batch.
    const QString text = items.join(u',');
    const QStringList split = StringList::fromCommaText(text);
    FUZZ_CHECK_EQ(split, referenceSplit(text));
    FUZZ_CHECK_EQ(StringList::fromCommaText(StringList::toCommaText(split)), split);
    return 0;
}
