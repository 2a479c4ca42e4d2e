#include "platform/safe_write.h"
#include "tmpfs_mount.h"

#include <QDateTime>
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
    void refusesWhatItMayNotReplace_data();
    void refusesWhatItMayNotReplace();
    void removesStaleTemporariesOfItsOwn();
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
    QVERIFY(!writeFileSafely(path, NewBytes, &message));
    QVERIFY2(message.endsWith(qt_error_string(EROFS)), qPrintable(message));
    QCOMPARE(readFile(path), OldBytes);
}

// clang-format off
void TestSafeWrite::refusesWhatItMayNotReplace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("read-only file") << "read-only" << false;
    QTest::newRow("someone else's link in a shared folder") << "shared-other" << false;
    QTest::newRow("own link in a shared folder") << "shared-own" << true;
    QTest::newRow("the folder owner's link in a shared folder") << "shared-folder-owner" << true;
    QTest::newRow("someone else's link in a private folder") << "private-other" << true;
}
// clang-format on

// A report written into a shared /tmp through a planted link, or over a file the user marked
// read-only, leaves everything as it was.
void TestSafeWrite::refusesWhatItMayNotReplace()
{
    QFETCH(QString, kind);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target.json"));
    QVERIFY(writePlainly(target, OldBytes));
    QString path = target;
    if (kind == QLatin1String("read-only")) {
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
    } else {
        if (::geteuid() != 0)
            QSKIP("links of other users need root to make");
        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        const bool shared = kind.startsWith(QLatin1String("shared"));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), shared ? 01777 : 0755) == 0);
        // The folder belongs to one user, the link to another or to the folder's owner.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 65533, 65533) == 0);
        path = folder + QStringLiteral("/r.json");
        const QByteArray link = QFile::encodeName(path);
        QVERIFY(::symlink(QFile::encodeName(target).constData(), link.constData()) == 0);
        const uid_t owner = kind == QLatin1String("shared-own")            ? ::geteuid()
                            : kind == QLatin1String("shared-folder-owner") ? 65533
                                                                           : 65534;
        QVERIFY(::lchown(link.constData(), owner, owner) == 0);
    }
    QString error;
    QCOMPARE(writeFileSafely(path, NewBytes, &error), replaced);
    QCOMPARE(readFile(target), replaced ? NewBytes : OldBytes);
    if (!replaced)
        QVERIFY(!error.isEmpty());
    QCOMPARE(entriesOf(dir.path()).filter(QStringLiteral(".tmp")), QStringList());
}

// What a crash left of earlier safe writes of the same file goes; anything else stays.
void TestSafeWrite::removesStaleTemporariesOfItsOwn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    auto makeFile = [&](const QString &name, bool stale) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (stale)
            QVERIFY(file.setFileTime(anHourAgo, QFileDevice::FileModificationTime));
    };
    makeFile(QStringLiteral("r.json.1orhgaf.tmp"), true);      // ours, stale: removed
    makeFile(QStringLiteral("r.json.zz.tmp"), false);          // ours, a write under way
    makeFile(QStringLiteral("other.json.1orhgaf.tmp"), true);  // another file's
    makeFile(QStringLiteral("r.json.1orhgaf.tmp.keep"), true); // not our pattern
    makeFile(QStringLiteral("r.json.NOT-BASE36.tmp"), true);   // not our pattern
    QString error;
    QVERIFY2(writeFileSafely(dir.filePath(QStringLiteral("r.json")), NewBytes, &error),
             qPrintable(error));
    QStringList expected{QStringLiteral("other.json.1orhgaf.tmp"), QStringLiteral("r.json"),
                         QStringLiteral("r.json.1orhgaf.tmp.keep"),
                         QStringLiteral("r.json.NOT-BASE36.tmp"), QStringLiteral("r.json.zz.tmp")};
    expected.sort();
    QStringList entries = entriesOf(dir.path());
    entries.sort();
    QCOMPARE(entries, expected);
}

QTEST_GUILESS_MAIN(TestSafeWrite)
#include "tst_safe_write.moc"
