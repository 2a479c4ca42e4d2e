#pragma once

#include "file_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// A folder nobody can write to, root included: as root a small tmpfs mounted read-only (a
// folder's permissions do not stop root), otherwise a folder without write permission. Files
// go in before seal(); the mount is always undone. On Windows a folder's read-only attribute
// does not stop writing in it, so ok() is false there (FileFixtures::NoReadOnlyFolders).
class ReadOnlyFolder
{
public:
    ReadOnlyFolder()
    {
        m_path = m_base.filePath(QStringLiteral("app"));
        if (!FileFixtures::Posix || !QDir().mkdir(m_path))
            return;
        if (FileFixtures::runsAsRoot()) {
            m_mounted =
                mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                       QStringLiteral("size=64m,mode=0755"), QStringLiteral("tmpfs"), m_path});
            m_ok = m_mounted;
        } else {
            m_ok = true;
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted && !mount({}, QStringLiteral("umount")))
            mount({QStringLiteral("-l")}, QStringLiteral("umount")); // still busy: detach it
        else if (!m_mounted)
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool ok() const { return m_ok; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return QDir(m_path).filePath(name); }

    bool addFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    bool copyFile(const QString &from, const QString &name) const
    {
        return QFile::copy(from, filePath(name));
    }

    // From here on the folder cannot be written to.
    bool seal()
    {
        if (m_mounted)
            return mount({QStringLiteral("-o"), QStringLiteral("remount,ro"), m_path});
        return QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::ExeOther);
    }

private:
    bool mount(QStringList arguments, const QString &program = QStringLiteral("mount")) const
    {
        if (program == QStringLiteral("umount"))
            arguments.append(m_path);
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir m_base;
    QString m_path;
    bool m_mounted = false;
    bool m_ok = false;
};
