#pragma once

#include "disk_writes.h"
#include "ini_file.h"
#include "whole_file.h"

#include <QString>

// The settings-file store: opens an ini file, reads and writes texts, integers and Booleans
// in the stored forms the settings use, and writes the file back on close.
//
// Text values the code page cannot hold are written as "UTF7-coded:" + UTF-7; a read value
// that differs from the default and starts with "UTF7-coded:" is decoded. Integers are written
// in decimal and read with parseInteger (anything else gives the default). Booleans are written
// "1"/"0" and read as true exactly when the first character is "1".
class IniStore
{
public:
    // A settings file larger than this is not read (every key gives its default) and is
    // never replaced: no settings file written by hand or by the program comes near it, and
    // reading more would hold hundreds of MiB in memory.
    static constexpr qint64 MaxFileBytes = qint64(64) * 1024 * 1024;
    // Nor is one of more lines than this: each line costs the parsed file about a hundred
    // bytes, so 64 MiB of line ends alone would take gigabytes.
    static constexpr qint64 MaxLines = qint64(1) << 20;

    // disk: through which close() writes; it must outlive the store.
    explicit IniStore(const QString &fileName, DiskWrites &disk = DiskWrites::system());

    QString fileName() const { return m_fileName; }

    // Reads the file; a missing or unreadable file reads as empty (every key gives its default).
    // Only a regular file (or a link to one) of at most MaxFileBytes and MaxLines is read: a
    // FIFO, a device or a folder in its place is never opened.
    void open();
    // What open() found: Read, Missing, or why the file there was not read (TooLarge also for
    // too many lines).
    WholeFile::Status openStatus() const { return m_status; }
    // Why the file there was not read, in the system's words; empty when it was read.
    QString openProblem() const { return m_problem; }
    // Writes the file if anything was written since open(), through writeFileSafely, so a
    // failed write leaves the old file intact. A file that was there but could not be read
    // (too large, not a regular file, an error) is not replaced. Throws
    // Failure("Unable to write to " + fileName() + ".") when it cannot write.
    void close();

    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    bool readBoolean(const QString &section, const QString &key, bool defaultValue) const;

    // Throws Failure("Unable to write to " + fileName() + ".") for a value with a line break,
    // which the file cannot hold (UTF-7 keeps CR and LF as they are); nothing is written then.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBoolean(const QString &section, const QString &key, bool value);

private:
    QString m_fileName;
    DiskWrites *m_disk;
    IniFile m_file;
    bool m_modified = false;
    bool m_replaceable = true;
    WholeFile::Status m_status = WholeFile::Status::Missing;
    QString m_problem;
};
