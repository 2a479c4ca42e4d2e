#include "ini_store.h"

#include "code_page.h"
#include "failure.h"
#include "integer_text.h"
#include "safe_write.h"
#include "whole_file.h"

#include <QFileInfo>

namespace {

constexpr QLatin1String Utf7Prefix("UTF7-coded:");

} // namespace

IniStore::IniStore(const QString &fileName, DiskWrites &disk) : m_fileName(fileName), m_disk(&disk)
{
}

void IniStore::open()
{
    const WholeFile file = readRegularFile(m_fileName, MaxFileBytes);
    m_status = file.status;
    m_problem = file.status == WholeFile::Status::Missing ? QString() : file.problem();
    // Lines end at CR LF, CR or LF; in UTF-16 a byte of another character may count too,
    // which only errs on the side of refusing.
    if (m_status == WholeFile::Status::Read &&
        file.bytes.count('\n') + file.bytes.count('\r') - file.bytes.count("\r\n") > MaxLines)
        m_status = WholeFile::Status::TooLarge;
    m_file.setContents(m_status == WholeFile::Status::Read ? file.bytes : QByteArray());
    // What was there but could not be read is not ours to replace with the few keys we know.
    m_replaceable = m_status == WholeFile::Status::Read || m_status == WholeFile::Status::Missing;
    m_modified = false;
}

void IniStore::close()
{
    if (!m_modified)
        return;
    const Failure failure(QStringLiteral("Unable to write to ") + m_fileName + u'.');
    if (!m_replaceable)
        throw failure;
    // Renaming over a read-only file would succeed here; such a file must stay as it is. A
    // file without any write permission bit counts as read-only also for root, who may write
    // to it regardless.
    const QFileInfo info(m_fileName);
    constexpr QFile::Permissions AnyWrite =
        QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (info.exists() && (!info.isFile() || !info.isWritable() || !(info.permissions() & AnyWrite)))
        throw failure;
    if (!writeFileSafely(m_fileName, m_file.contents(), nullptr, *m_disk))
        throw failure;
    m_modified = false;
}

QString IniStore::readString(const QString &section, const QString &key,
                             const QString &defaultValue) const
{
    QString value = m_file.readString(section, key, defaultValue);
    if (value != defaultValue && value.startsWith(Utf7Prefix))
        return Utf7::decode(QStringView(value).mid(Utf7Prefix.size()).toLatin1());
    return value;
}

int IniStore::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const std::optional<QString> value = m_file.value(section, key);
    return value ? parseInteger(*value).value_or(defaultValue) : defaultValue;
}

bool IniStore::readBoolean(const QString &section, const QString &key, bool defaultValue) const
{
    const std::optional<QString> value = m_file.value(section, key);
    return value ? value->startsWith(u'1') : defaultValue;
}

void IniStore::writeString(const QString &section, const QString &key, const QString &value)
{
    // A plain value that happens to start with the prefix is coded too, or reading it back
    // would decode it.
    const bool plain = Windows1252::canEncode(value) && !value.startsWith(Utf7Prefix);
    if (!m_file.writeString(section, key,
                            plain ? value : Utf7Prefix + QString::fromLatin1(Utf7::encode(value))))
        throw Failure(QStringLiteral("Unable to write to ") + m_fileName + u'.');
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
