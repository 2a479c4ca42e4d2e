#pragma once

#include "file_fixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A small tmpfs of its own for one test, unmounted when it goes. Mounting needs root; where
// the machine refuses, isMounted() is false and error() says why, for the test's skip message.
class TmpfsMount
{
public:
    explicit TmpfsMount(const QString &options = QStringLiteral("size=64k"))
    {
        if (!m_folder.isValid()) {
            m_error = QStringLiteral("no temporary folder for the mount point");
        } else if (!FileFixtures::Posix) {
            m_error = QStringLiteral("Windows has no tmpfs to mount");
        } else if (!FileFixtures::runsAsRoot()) {
            m_error = QStringLiteral("mounting a tmpfs needs root");
        } else {
            m_mounted = run(QStringLiteral("mount"),
                            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                             options, QStringLiteral("tmpfs"), m_folder.path()});
        }
    }
    ~TmpfsMount()
    {
        if (m_mounted && !run(QStringLiteral("umount"), {m_folder.path()}))
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder.path()});
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }
    QStringList entries() const
    {
        return QDir(m_folder.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    // Takes all the room that is left, so that the next write finds the file system full.
    // Returns false when it is not full afterwards.
    bool fill()
    {
        QFile file(filePath(QStringLiteral("filler")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(512, 'f');
        for (int i = 0; i < 1 << 16; ++i) {
            if (file.write(block) != block.size())
                return true;
        }
        return false;
    }

    bool remountReadOnly()
    {
        return run(QStringLiteral("mount"),
                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_folder.path()});
    }

private:
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
            m_error = program + QStringLiteral(" did not finish");
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            m_error = program + QStringLiteral(" refused: ") +
                      QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            return false;
        }
        return true;
    }

    QTemporaryDir m_folder;
    bool m_mounted = false;
    QString m_error;
};
