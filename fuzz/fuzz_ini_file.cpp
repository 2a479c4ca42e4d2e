// Ini files: any bytes load and save back unchanged; a written key reads back (also after a
// save and reload) by the reading rules; a write touches only its own line; and the settings
// store gives back any text, using the UTF-7 form where the code page falls short.

#include "fuzz_support.h"

#include "platform/code_page.h"
#include "platform/ini_file.h"
#include "platform/ini_store.h"
#include "platform/text_lines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using Fuzz::Bom;

const QString Missing = QStringLiteral("\x01missing\x01");

bool isBlank(QChar ch)
{
    return ch == u' ' || ch == u'\t';
}

QString trimmed(QString text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// What reading a stored value gives: trimmed, one pair of enclosing quotes removed, at most
// 2047 characters.
QString readRule(const QString &stored)
{
    QString value = trimmed(stored);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(IniFile::MaxValueLength);
}

// The text as it comes back from a file in this encoding.
QString throughFile(const QString &text, Bom bom)
{
    switch (bom) {
    case Bom::None:
        return Windows1252::decode(Windows1252::encode(text));
    case Bom::Utf8:
        return Fuzz::utf8Text(text.toUtf8());
    case Bom::Utf16Le:
    case Bom::Utf16Be:
        break;
    }
    return text;
}

// A section or key name that the file can hold and that reads back as the same name.
QString usableName(const QString &raw, const char16_t *forbidden, Bom bom)
{
    QString name;
    for (const QChar ch : raw) {
        if (ch == u'\r' || ch == u'\n' || QStringView(forbidden).contains(ch))
            continue;
        if (bom != Bom::Utf16Le && bom != Bom::Utf16Be && throughFile(QString(ch), bom) != ch)
            name += u'N';
        else
            name += ch;
    }
    return trimmed(name);
}

struct Names
{
    QStringList sections;
    QStringList keys;
};

// Names already in the file, found roughly, so that writes also hit existing lines.
Names namesIn(const QByteArray &file)
{
    Names names;
    for (const QString &line : StringList::fromTextFile(file)) {
        const QString text = trimmed(line);
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            names.sections += trimmed(text.mid(1, close < 0 ? -1 : close - 1));
        } else if (!text.startsWith(u';') && line.contains(u'=')) {
            names.keys += trimmed(line.left(line.indexOf(u'=')));
        }
    }
    return names;
}

struct Line
{
    QByteArray text;
    QByteArray end;
    bool operator==(const Line &other) const { return text == other.text && end == other.end; }
};

// The lines of file contents in their own code units, without mark and dangling odd byte.
QList<Line> linesOf(const QByteArray &bytes, Bom bom)
{
    const qsizetype skip = Fuzz::bomLength(bom);
    const qsizetype unit = Fuzz::isUtf16(bom) ? 2 : 1;
    const qsizetype units = (bytes.size() - skip) / unit;
    const auto unitAt = [&](qsizetype i) {
        return unit == 2 ? Fuzz::utf16Unit(bytes, bom, i) : unsigned(uchar(bytes.at(skip + i)));
    };
    QList<Line> lines;
    for (const Fuzz::LineSpan &span : Fuzz::splitLines(units, unitAt)) {
        lines += Line{bytes.mid(skip + span.begin * unit, span.length * unit),
                      bytes.mid(skip + (span.begin + span.length) * unit, span.endLength * unit)};
    }
    return lines;
}

QByteArray crLf(Bom bom)
{
    switch (bom) {
    case Bom::Utf16Le:
        return QByteArray("\r\0\n\0", 4);
    case Bom::Utf16Be:
        return QByteArray("\0\r\0\n", 4);
    case Bom::None:
    case Bom::Utf8:
        break;
    }
    return QByteArrayLiteral("\r\n");
}

// One write may replace one line in place, or insert one line (a key) or two at the end (a
// section and its key); every other line keeps its bytes and its line end. The one exception:
// a last line without a line end gets one when a line goes in after it.
void checkOneLineTouched(const QList<Line> &before, const QList<Line> &after, Bom bom)
{
    const qsizetype added = after.size() - before.size();
    FUZZ_CHECK(added >= 0 && added <= 2);
    if (added == 0) {
        qsizetype changed = 0;
        for (qsizetype i = 0; i < before.size(); ++i) {
            FUZZ_CHECK_EQ(after.at(i).end, before.at(i).end);
            changed += after.at(i).text != before.at(i).text;
        }
        FUZZ_CHECK(changed <= 1);
        return;
    }
    qsizetype at = 0;
    while (at < before.size() && after.at(at).text == before.at(at).text)
        ++at;
    if (added == 2)
        FUZZ_CHECK_EQ(at, before.size());
    for (qsizetype i = 0; i < at; ++i) {
        const bool wasOpenLast = i == before.size() - 1 && before.at(i).end.isEmpty();
        FUZZ_CHECK_EQ(after.at(i).end, wasOpenLast ? crLf(bom) : before.at(i).end);
    }
    for (qsizetype i = at; i < at + added; ++i)
        FUZZ_CHECK_EQ(after.at(i).end, crLf(bom));
    for (qsizetype i = at; i < before.size(); ++i)
        FUZZ_CHECK(after.at(i + added) == before.at(i));
}

QString storeFile()
{
    static QTemporaryDir dir(QDir("/dev/shm").exists()
                                 ? QStringLiteral("/dev/shm/brevanto-fuzz-XXXXXX")
                                 : QDir::tempPath() + "/brevanto-fuzz-XXXXXX");
    return dir.filePath(QStringLiteral("store.ini"));
}

// A text the store must give back whole: no line breaks, no blanks at the ends (reading trims
// them) and no enclosing quotes, short enough that even its UTF-7 form stays within 2047.
// Lone surrogates may stay: the UTF-7 form carries them.
QString storeValue(QString value, bool withPrefix)
{
    value.remove(u'\r');
    value.remove(u'\n');
    value = trimmed(value.left(400));
    if (value.startsWith(u'"') || value.startsWith(u'\''))
        value.prepend(u'v');
    return withPrefix ? QStringLiteral("UTF7-coded:") + value : value;
}

void checkStore(const QString &section, const QString &key, const QString &value,
                const QByteArray &file, bool throughDisk)
{
    const QString path = storeFile();
    if (throughDisk) {
        QFile out(path);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK_EQ(out.write(file), qint64(file.size()));
    }
    IniStore store(path);
    if (throughDisk)
        store.open();
    store.writeString(section, key, value);
    FUZZ_CHECK_EQ(store.readString(section, key, Missing), value);
    if (!throughDisk)
        return;
    store.close();
    IniStore reread(path);
    reread.open();
    FUZZ_CHECK_EQ(reread.readString(section, key, Missing), value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Input: flags, section, key, value (FF-separated texts), store value, then the file.
    Fuzz::Reader reader(data, size);
    const uint8_t flags = reader.byte();
    const QString rawSection = reader.text(64);
    const QString rawKey = reader.text(64);
    const QString rawValue = reader.text(3000);
    const QString rawStoreValue = reader.text(400);
    const QByteArray file = reader.rest();
    const Bom bom = Fuzz::bomOf(file);

    IniFile ini;
    ini.setContents(file);
    FUZZ_CHECK_EQ(ini.contents(), file);

    const Names names = namesIn(file);
    QString section = rawSection;
    QString key = rawKey;
    if ((flags & 3) >= 2 && !names.sections.isEmpty()) {
        section = names.sections.at(rawSection.size() % names.sections.size());
        if ((flags & 3) == 3)
            section = section.toUpper();
    }
    if ((flags >> 2 & 3) >= 2 && !names.keys.isEmpty()) {
        key = names.keys.at(rawKey.size() % names.keys.size());
        if ((flags >> 2 & 3) == 3)
            key = key.toLower();
    }
    section = usableName(section, u"]", bom);
    key = usableName(key, u"=", bom);
    if (key.startsWith(u'[') || key.startsWith(u';'))
        key.prepend(u'k');

    // A line break would end the key's line and start one of its own: refused, nothing changed.
    if (rawValue.contains(u'\r') || rawValue.contains(u'\n')) {
        FUZZ_CHECK(!ini.writeString(section, key, rawValue));
        FUZZ_CHECK_EQ(ini.contents(), file);
    }
    QString value = rawValue;
    value.remove(u'\r');
    value.remove(u'\n');

    const QByteArray before = ini.contents();
    FUZZ_CHECK(ini.writeString(section, key, value));
    // A value is read from the file's bytes, as a reload reads it: what the encoding holds.
    FUZZ_CHECK_EQ(ini.readString(section, key, Missing), readRule(throughFile(value, bom)));
    FUZZ_CHECK(ini.hasKey(section, key));

    const QByteArray after = ini.contents();
    FUZZ_CHECK(after.startsWith(file.left(Fuzz::bomLength(bom))));
    if (Fuzz::isUtf16(bom) && (file.size() - 2) % 2 != 0)
        FUZZ_CHECK_EQ(after.back(), file.back()); // the dangling odd byte stays last
    checkOneLineTouched(linesOf(before, bom), linesOf(after, bom), bom);

    IniFile reloaded;
    reloaded.setContents(after);
    FUZZ_CHECK_EQ(reloaded.contents(), after);
    FUZZ_CHECK_EQ(reloaded.readString(section, key, Missing), readRule(throughFile(value, bom)));

    checkStore(section, key, storeValue(rawStoreValue, flags & 0x20), file, flags & 0x10);
    return 0;
}
