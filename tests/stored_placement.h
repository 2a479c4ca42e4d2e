#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTest>

#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#endif

// The window placement as the system keeps it, seen from outside the store: on Linux the ini
// file in the configuration folder, on Windows the registry key under the current user (Wine's
// registry in the test prefix there).
class StoredPlacement
{
public:
    explicit StoredPlacement(const QString &configFolder)
        : m_file(QDir(configFolder).filePath(QStringLiteral("Brevanto_DI/Brevanto_DI.conf")))
    {
    }

    bool exists() const
    {
#if defined(_WIN32)
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        DWORD values = 0;
        const bool read =
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return read && values > 0;
#else
        return QFileInfo::exists(m_file);
#endif
    }

    // Everything stored, as one text to compare.
    QByteArray content() const
    {
#if defined(_WIN32)
        QSettings registry(QString::fromWCharArray(L"HKEY_CURRENT_USER\\") +
                               QString::fromWCharArray(KeyPath),
                           QSettings::NativeFormat);
        QByteArray all;
        const QStringList keys = registry.allKeys();
        for (const QString &name : keys)
            all += name.toUtf8() + '=' + registry.value(name).toString().toUtf8() + '\n';
        return all;
#else
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
#endif
    }

    // Marks the stored placement, so that rewritten() tells whether it was written since.
    bool markOld()
    {
#if defined(_WIN32)
        // Wine leaves a key's last-write time alone when a value is written again unchanged, so
        // the mark is in the values: each is stored again in another form QSettings reads as the
        // same (a number as a 64-bit one, a text as an expandable one); a rewrite brings back
        // the forms QSettings writes.
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath, 0, KEY_READ | KEY_WRITE, &key) !=
            ERROR_SUCCESS)
            return false;
        bool marked = true;
        for (const auto &[name, type] : values(key)) {
            BYTE data[512];
            DWORD size = sizeof data;
            if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, data, &size) !=
                ERROR_SUCCESS) {
                marked = false;
            } else if (type == REG_DWORD) {
                qint32 number = 0; // QSettings keeps an int as a DWORD, sign and all
                memcpy(&number, data, sizeof number);
                const qint64 wide = number;
                marked &= RegSetValueExW(key, name.c_str(), 0, REG_QWORD,
                                         reinterpret_cast<const BYTE *>(&wide),
                                         sizeof wide) == ERROR_SUCCESS;
            } else if (type == REG_SZ) {
                marked &= RegSetValueExW(key, name.c_str(), 0, REG_EXPAND_SZ, data, size) ==
                          ERROR_SUCCESS;
            } else {
                marked = false;
            }
        }
        RegCloseKey(key);
        return marked;
#else
        // A time long past: a rewrite, which replaces the file, stamps it with the present.
        m_mark = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        QFile file(m_file);
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(m_mark, QFileDevice::FileModificationTime);
#endif
    }

    bool rewritten() const
    {
#if defined(_WIN32)
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return true;
        bool written = false;
        for (const auto &[name, type] : values(key))
            written |= type != REG_QWORD && type != REG_EXPAND_SZ;
        RegCloseKey(key);
        return written;
#else
        return QFileInfo(m_file).lastModified().toUTC() != m_mark;
#endif
    }

private:
#if defined(_WIN32)
    // The key's values: name and type.
    static std::vector<std::pair<std::wstring, DWORD>> values(HKEY key)
    {
        std::vector<std::pair<std::wstring, DWORD>> all;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD length = 256;
            DWORD type = 0;
            if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            all.emplace_back(std::wstring(name, length), type);
        }
        return all;
    }

    static constexpr const wchar_t *KeyPath = L"Software\\Brevanto_DI\\Brevanto_DI\\Brevanto_DI";
#endif
    QString m_file;
    QDateTime m_mark;
};
