#include "platform/safe_write.h"
#include "tmpfs_mount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writePlainly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

const QByteArray OldBytes("[S]\r\nk=old\r\n");
const QByteArray NewBytes = "[S]\r\nk=" + QByteArray(10000, 'n') + "\r\n";

} // namespace

class TestSafeWrite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaces();
    void keepsLinkAndPermissions();
    void failedStepKeepsOldFile_data();
    void failedStepKeepsOldFile();
    void notRegularTargetStays_data();
    void notRegularTargetStays();
    void fullFileSystem();
    void readOnlyFileSystem();
    void probeBeforeTheWrite();
};

void TestSafeWrite::replaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QString error;
    QVERIFY2(writeFileSafely(path, OldBytes, &error), qPrintable(error));
    QCOMPARE(readFile(path), OldBytes);
    // A new file gets what the umask leaves of 0666, like any other.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    QCOMPARE(modeOf(path), mode_t(0666 & ~mask));

    QVERIFY2(writeFileSafely(path, NewBytes, &error), qPrintable(error));
    QCOMPARE(readFile(path), NewBytes);
    QVERIFY2(writeFileSafely(path, QByteArray(), &error), qPrintable(error));
    QCOMPARE(readFile(path), QByteArray());
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("s.ini")});
}

void TestSafeWrite::keepsLinkAndPermissions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString target = dir.filePath(QStringLiteral("real/s.ini"));
    const QString link = dir.filePath(QStringLiteral("s.ini"));
    QVERIFY(writePlainly(target, OldBytes));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    QVERIFY(QFile::link(target, link));

    QString error;
    QVERIFY2(writeFileSafely(link, NewBytes, &error), qPrintable(error));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), NewBytes);
    QCOMPARE(modeOf(target), mode_t(0640));
    QCOMPARE(entriesOf(dir.filePath(QStringLiteral("real"))), QStringList{"s.ini"});
}

// clang-format off
void TestSafeWrite::failedStepKeepsOldFile_data()
{
    QTest::addColumn<SafeWriteStep>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("newInPlace");
    QTest::newRow("create") << SafeWriteStep::CreateTemporary << EACCES << false;
    QTest::newRow("short write, then full") << SafeWriteStep::Write << ENOSPC << false;
    QTest::newRow("flush") << SafeWriteStep::Sync << EIO << false;
    QTest::newRow("close") << SafeWriteStep::Close << EDQUOT << false;
    QTest::newRow("rename") << SafeWriteStep::Rename << EXDEV << false;
    // Too late to keep the old file: the failure is still reported.
    QTest::newRow("folder flush") << SafeWriteStep::SyncFolder << EIO << true;
}
// clang-format on

void TestSafeWrite::failedStepKeepsOldFile()
{
    QFETCH(SafeWriteStep, step);
    QFETCH(int, error);
    QFETCH(bool, newInPlace);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QVERIFY(writePlainly(path, OldBytes));

    failNextSafeWrite(step, error);
    QString message;
    QVERIFY(!writeFileSafely(path, NewBytes, &message));
    QVERIFY2(message.endsWith(qt_error_string(error)), qPrintable(message));
    QCOMPARE(readFile(path), newInPlace ? NewBytes : OldBytes);
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("s.ini")});

    // The fault was for one write only.
    QVERIFY(writeFileSafely(path, OldBytes));
    QCOMPARE(readFile(path), OldBytes);
}

// clang-format off
void TestSafeWrite::notRegularTargetStays_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("FIFO") << "FIFO";
    QTest::newRow("link to a FIFO") << "link to a FIFO";
}
// clang-format on

void TestSafeWrite::notRegularTargetStays()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("s.ini")));
    } else {
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        if (kind == u"FIFO")
            QVERIFY(QFile::rename(fifo, path));
        else
            QVERIFY(QFile::link(fifo, path));
    }
    const QStringList before = entriesOf(dir.path());
    QString message;
    QVERIFY(!canWriteFileSafely(path, &message));
    QVERIFY(message.endsWith(QLatin1String(" is not a regular file")));
    QVERIFY(!writeFileSafely(path, NewBytes, &message));
    QVERIFY(!message.isEmpty());
    QCOMPARE(entriesOf(dir.path()), before);
    const QFileInfo info(path);
    QCOMPARE(info.isDir(), kind == u"folder");
    QCOMPARE(info.isSymLink(), kind == u"link to a FIFO");
    QVERIFY(!info.isFile());
}

void TestSafeWrite::fullFileSystem()
{
    TmpfsMount disk;
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + disk.error()));
    const QString path = disk.filePath(QStringLiteral("s.ini"));
    QVERIFY(writePlainly(path, OldBytes));
    QVERIFY(disk.fill());

    for (const QByteArray &bytes : {NewBytes, QByteArray("[S]\r\nk=v\r\n")}) {
        QString message;
        QVERIFY(!writeFileSafely(path, bytes, &message));
        QVERIFY2(message.endsWith(qt_error_string(ENOSPC)), qPrintable(message));
        QCOMPARE(readFile(path), OldBytes);
        QCOMPARE(disk.entries(), (QStringList{QStringLiteral("filler"), QStringLiteral("s.ini")}));
    }

    // With room again, the same write goes through.
    QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
    QVERIFY(writeFileSafely(path, NewBytes));
    QCOMPARE(readFile(path), NewBytes);
}

void TestSafeWrite::readOnlyFileSystem()
{
    TmpfsMount disk;
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to mount: ") + disk.error()));
    const QString path = disk.filePath(QStringLiteral("s.ini"));
    QVERIFY(writePlainly(path, OldBytes));
    if (!disk.remountReadOnly())
        QSKIP(qPrintable(QStringLiteral("cannot remount read-only: ") + disk.error()));
    QString message;
    QVERIFY(!canWriteFileSafely(path, &message));
    QVERIFY2(message.endsWith(qt_error_string(EROFS)), qPrintable(message));
    QVERIFY(!writeFileSafely(path, NewBytes, &message));
    QVERIFY2(message.endsWith(qt_error_string(EROFS)), qPrintable(message));
    QCOMPARE(readFile(path), OldBytes);
}

// The probe a run makes at start-up leaves the folder as it found it.
void TestSafeWrite::probeBeforeTheWrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.json"));
    QVERIFY(canWriteFileSafely(path));
    QCOMPARE(entriesOf(dir.path()), QStringList());
    QVERIFY(writePlainly(path, OldBytes));
    QVERIFY(canWriteFileSafely(path));
    QCOMPARE(entriesOf(dir.path()), QStringList{"report.json"});
    QCOMPARE(readFile(path), OldBytes);

    QString message;
    QVERIFY(!canWriteFileSafely(dir.filePath(QStringLiteral("missing/report.json")), &message));
    QCOMPARE(message, QStringLiteral("Cannot create a file in ") + dir.filePath("missing") +
                          QStringLiteral(": ") + qt_error_string(ENOENT));
}

QTEST_GUILESS_MAIN(TestSafeWrite)
#include "tst_safe_write.moc"
