#pragma once

#include "code_page.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// An ini file with the semantics of the private-profile functions: section and key names
// match without regard to case, the first of duplicate sections or keys wins, values are read
// trimmed, without one pair of enclosing quotes and at most 2047 characters long. Writing a
// key replaces its value in place, or adds it at the end of its section (a missing section at
// the end of the file); every other line stays byte for byte as it was. Never crashes or hangs
// on any input.
class IniFile
{
public:
    static constexpr int MaxValueLength = 2047;

    // Parses file contents (BOM-aware: UTF-8, UTF-16 LE/BE, else windows-1252).
    void setContents(const QByteArray &bytes);
    // The file as it would be written: in the encoding it was read in (windows-1252 for a new
    // file), original line ends kept, new lines ending in CR LF.
    QByteArray contents() const;

    // The key's value, or nothing when the section or key is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Returns defaultValue when the section or key is missing.
    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    bool hasKey(const QString &section, const QString &key) const;
    // Refuses (returns false, changing nothing) a section, key or value holding a line break:
    // written out it would end the line and start a section or key of its own.
    [[nodiscard]] bool writeString(const QString &section, const QString &key,
                                   const QString &value);

private:
    enum class Kind { Other, Section, Key };
    // One line as read: its bytes and line end are kept so that contents() gives them back
    // unchanged; only written lines are encoded anew.
    struct Line
    {
        QByteArray bytes;
        QByteArray end; // empty for a last line without a line end
        Kind kind = Kind::Other;
        QString name; // section or key name, trimmed
        // Where a key line's value starts in its decoded text: the value is decoded again
        // when asked for rather than kept, which would double the memory of a file of keys.
        qsizetype valueAt = 0;
    };

    static void parse(Line &line, const QString &text);
    QString decodeText(const QByteArray &bytes) const;
    QByteArray encodeText(const QString &text) const;
    qsizetype findSection(const QString &section) const;
    qsizetype findKey(qsizetype sectionLine, const QString &key) const;
    void insertLine(qsizetype at, const QString &text);

    QList<Line> m_lines;
    QByteArray m_bom;
    QByteArray m_tail; // a dangling odd byte of UTF-16, kept after everything else
    TextEncoding m_encoding = TextEncoding::Ansi;
};
