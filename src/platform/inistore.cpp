/*
 * Gives typed access to the settings of an ini file held in memory between open() and close().
 * Integers and Booleans are written as text through writeString(), which sets m_modified; close()
 * goes to the disk only when that flag is set. Text that the code page cannot hold is stored as
 * prefixed UTF-7, which readString() turns back.
 */
#include "inistore.h"

#include "codepage.h"
#include "failure.h"
#include "textint.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString Utf7Prefix = QStringLiteral("UTF7-coded:");

} // namespace

IniStore::IniStore(const QString &fileName) : m_fileName(fileName) {}

void IniStore::open()
{
    QFile file(m_fileName);
    m_file.setContents(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    m_modified = false;
}

void IniStore::close()
{
    if (!m_modified)
        return;
    const Failure failure(QStringLiteral("Unable to write to ") + m_fileName + u'.');
    // Renaming over a read-only file would succeed here; such a file must stay as it is.
    const QFileInfo info(m_fileName);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        throw failure;
    // QSaveFile collects the bytes in a temporary file and replaces the old one at commit(), so a
    // throw before that leaves the old content in place.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw failure;
    const QByteArray bytes = m_file.contents();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw failure;
    // Cleared only after the commit, so a close() that threw can be tried again.
    m_modified = false;
}

QString IniStore::readString(const QString &section, const QString &key,
                             const QString &defaultValue) const
{
    QString value = m_file.readString(section, key, defaultValue);
    // A value equal to the default comes back undecoded, even if it starts with the prefix.
    if (value != defaultValue && value.startsWith(Utf7Prefix))
        return Utf7::decode(QStringView(value).mid(Utf7Prefix.size()).toLatin1());
    return value;
}

int IniStore::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const std::optional<QString> value = m_file.value(section, key);
    return value ? textToInt(*value).value_or(defaultValue) : defaultValue;
}

bool IniStore::readBoolean(const QString &section, const QString &key, bool defaultValue) const
{
    const std::optional<QString> value = m_file.value(section, key);
    // Only the first character counts: "10" is true, while "true" or an empty value is false
    // rather than the default.
    return value ? value->startsWith(u'1') : defaultValue;
}

void IniStore::writeString(const QString &section, const QString &key, const QString &value)
{
    // A plain value that happens to start with the prefix is coded too, or reading it back
    // would decode it.
    const bool plain = AnsiCodePage::canEncode(value) && !value.startsWith(Utf7Prefix);
    m_file.writeString(section, key,
                       plain ? value : Utf7Prefix + QString::fromLatin1(Utf7::encode(value)));
    m_modified = true;
}

void IniStore::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniStore::writeBoolean(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
