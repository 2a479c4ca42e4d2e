/*
 * Checks that a safe write leaves either the complete new content or the old file as it was, and
 * no temporary beside it. A typical case puts OldBytes in place with a plain write, calls
 * writeFileSafely, then compares the content, the error text and the folder's listing. Failures
 * come from a fault armed for one step, from a DiskWrites object handed to the call, or from a
 * real tmpfs. Where canWriteFileSafely is asked too, it has to foretell what the write then does.
 */
#include "faulty_disk.h"
#include "file_fixtures.h"
#include "platform/safe_write.h"
#include "tmpfs_mount.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

namespace {

// Prepares files without the code under test. It succeeds only when every byte was taken and
// flushed; the file closes as the QFile goes out of scope.
bool writePlainly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A file that cannot be opened gives a marker instead of empty bytes, so a missing file never
// compares equal to one that was written empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden and System are asked for as well, so that a leftover temporary cannot escape the listing
// and, on Unix, FIFOs are in it too.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

const QByteArray OldBytes("[S]\r\nk=old\r\n");
// 10009 bytes against the 12 of OldBytes: the size alone tells the two apart, and a write cut off
// after 100 bytes leaves most of it unwritten.
const QByteArray NewBytes = "[S]\r\nk=" + QByteArray(10000, 'n') + "\r\n";

} // namespace

class TestSafeWrite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaces();
    void flushesTheNewFileBeforeTheRename();
    void keepsLinkAndPermissions();
    void failedStepKeepsOldFile_data();
    void failedStepKeepsOldFile();
    void notRegularTargetStays_data();
    void notRegularTargetStays();
    void fullFileSystem_data();
    void fullFileSystem();
    void readOnlyFileSystem_data();
    void readOnlyFileSystem();
    void refusesWhatItMayNotReplace_data();
    void refusesWhatItMayNotReplace();
    void removesStaleTemporariesOfItsOwn();
    void probeBeforeTheWrite();
};

// Three writes to one path: creating the file, replacing it with longer content, and replacing
// that with nothing.
void TestSafeWrite::replaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QString error;
    QVERIFY2(writeFileSafely(path, OldBytes, &error), qPrintable(error));
    QCOMPARE(readFile(path), OldBytes);
    // A new file gets what the umask leaves of 0666, like any other (Windows has no modes).
    QCOMPARE(FileFixtures::modeOf(path), FileFixtures::newFileMode());

    QVERIFY2(writeFileSafely(path, NewBytes, &error), qPrintable(error));
    QCOMPARE(readFile(path), NewBytes);
    // Empty content is a valid write: the file stays, with 0 bytes.
    QVERIFY2(writeFileSafely(path, QByteArray(), &error), qPrintable(error));
    QCOMPARE(readFile(path), QByteArray());
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("s.ini")});
}

void TestSafeWrite::keepsLinkAndPermissions()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoLinks);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The real file lives in a folder of its own, so the listing at the end shows whether a
    // temporary was left beside the target rather than beside the link.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString target = dir.filePath(QStringLiteral("real/s.ini"));
    const QString link = dir.filePath(QStringLiteral("s.ini"));
    QVERIFY(writePlainly(target, OldBytes));
    // A mode that a new file would not normally get: with the common umask 022 that would be 0644.
    // Finding 0640 afterwards shows that the old mode was carried over.
    QVERIFY(FileFixtures::setMode(target, 0640));
    QVERIFY(QFile::link(target, link));

    QString error;
    QVERIFY2(writeFileSafely(link, NewBytes, &error), qPrintable(error));
    // A rename onto the link's own path would have put a regular file in its place.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), NewBytes);
    QCOMPARE(FileFixtures::modeOf(target), 0640);
    QCOMPARE(entriesOf(dir.filePath(QStringLiteral("real"))), QStringList{"s.ini"});
}

// clang-format off
void TestSafeWrite::failedStepKeepsOldFile_data()
{
    QTest::addColumn<SafeWriteStep>("step");
    QTest::addColumn<int>("error");
    // Which content the path holds after the failure: true only for a step that comes after the
    // rename.
    QTest::addColumn<bool>("newInPlace");
    QTest::newRow("create") << SafeWriteStep::CreateTemporary << EACCES << false;
    QTest::newRow("short write, then full") << SafeWriteStep::Write << ENOSPC << false;
    QTest::newRow("flush") << SafeWriteStep::Sync << EIO << false;
    QTest::newRow("close") << SafeWriteStep::Close << FileFixtures::QuotaExceeded << false;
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

    // Armed after the old file is in place and just before the call, so that this write is the one
    // that meets the fault.
    failNextSafeWrite(step, error);
    QString message;
    QVERIFY(!writeFileSafely(path, NewBytes, &message));
    // The caller gets the system's text for the very error the step met, at the end of the
    // message.
    QVERIFY2(message.endsWith(qt_error_string(error)), qPrintable(message));
    QCOMPARE(readFile(path), newInPlace ? NewBytes : OldBytes);
    // A failed write also cleans up its temporary, whichever step failed.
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
    // A null reason means this kind can be made here; otherwise the row is skipped with the reason
    // given.
    if (const char *reason = FileFixtures::unavailable(kind))
        QSKIP(reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("s.ini")));
    } else {
        // The FIFO is made under its own name, then either renamed to s.ini or linked from it. In
        // the link case the folder therefore holds two entries.
        QVERIFY(FileFixtures::makeFifo(fifo));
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
    // The target is judged by listing and file type, not by reading it: opening a FIFO for reading
    // would block until a writer came.
    QCOMPARE(entriesOf(dir.path()), before);
    const QFileInfo info(path);
    QCOMPARE(info.isDir(), kind == u"folder");
    // isSymLink looks at the link itself while isFile follows it, so a link to a FIFO is a symlink
    // and still no regular file.
    QCOMPARE(info.isSymLink(), kind == u"link to a FIFO");
    QVERIFY(!info.isFile());
}

// The new file is flushed to the disk while the old one is still in place: a crash between
// the rename and the disk's own flush would otherwise leave an empty file behind.
void TestSafeWrite::flushesTheNewFileBeforeTheRename()
{
    if (!FileFixtures::Posix)
        QSKIP(SafeWritePastDiskWrites);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QVERIFY(writePlainly(path, OldBytes));

    // Passes each flush on to the real disk and notes, just before it, what the target path holds
    // at that moment.
    class Watch final : public DiskWrites
    {
    public:
        explicit Watch(const QString &path) : m_path(path) {}
        int sync(int fd) override
        {
            struct stat st = {};
            // Only regular files are recorded, so a flush of the folder adds no entry. An entry is
            // true when the path still reads as OldBytes and the file being flushed already has
            // its full 10009 bytes.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                fileSyncs.append(readFile(m_path) == OldBytes && st.st_size == NewBytes.size());
            return DiskWrites::sync(fd);
        }
        QList<bool> fileSyncs; // per flush of a file: the old file was still in place

    private:
        const QString m_path;
    } watch(path);
    QVERIFY(writeFileSafely(path, NewBytes, nullptr, watch));
    // One entry, and true: the new file is flushed exactly once, complete, before it takes the old
    // one's place.
    QCOMPARE(watch.fileSyncs, QList<bool>{true});
    QCOMPARE(readFile(path), NewBytes);
}

// A small file system as root; otherwise, and also as root, disk writes that fail as one does.
// clang-format off
void TestSafeWrite::fullFileSystem_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("tmpfs") << true;
    QTest::newRow("writes that find the disk full") << false;
}
// clang-format on

void TestSafeWrite::fullFileSystem()
{
    QFETCH(bool, tmpfs);
    if (!tmpfs && !FileFixtures::Posix)
        QSKIP(SafeWritePastDiskWrites);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FaultyDisk faulty;
    std::unique_ptr<TmpfsMount> mount;
    if (tmpfs) {
        mount = std::make_unique<TmpfsMount>();
        if (!mount->isMounted())
            QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + mount->error()));
    }
    // The same steps run against the real disk calls on the tmpfs or against the simulated faults
    // in the temporary folder.
    DiskWrites &disk = tmpfs ? DiskWrites::system() : static_cast<DiskWrites &>(faulty);
    const QString path =
        tmpfs ? mount->filePath(QStringLiteral("s.ini")) : dir.filePath(QStringLiteral("s.ini"));
    const auto entries = [&] { return tmpfs ? mount->entries() : entriesOf(dir.path()); };
    // The old file has to be written before the space is used up, or there would be nothing to
    // keep.
    QVERIFY(writePlainly(path, OldBytes));
    if (tmpfs)
        QVERIFY(mount->fill());
    else
        faulty.setFault(FaultyDisk::Fault::Full, 100); // a short write first
    // Taken after filling, so the filler file is part of the expected listing.
    const QStringList before = entries();

    // A large write and one of 10 bytes: small content must not slip through on a full disk, and
    // the second attempt must find the folder as the first did.
    for (const QByteArray &bytes : {NewBytes, QByteArray("[S]\r\nk=v\r\n")}) {
        QString message;
        QVERIFY(!writeFileSafely(path, bytes, &message, disk));
        QVERIFY2(message.endsWith(qt_error_string(ENOSPC)), qPrintable(message));
        QCOMPARE(readFile(path), OldBytes);
        QCOMPARE(entries(), before);
    }

    // With room again, the same write goes through.
    if (tmpfs)
        QVERIFY(QFile::remove(mount->filePath(QStringLiteral("filler"))));
    else
        faulty.setFault(FaultyDisk::Fault::None);
    // Goes through the same disk object as the failed attempts, which shows that they left nothing
    // behind that blocks a later write.
    QVERIFY(writeFileSafely(path, NewBytes, nullptr, disk));
    QCOMPARE(readFile(path), NewBytes);
}

// clang-format off
void TestSafeWrite::readOnlyFileSystem_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("tmpfs") << true;
    QTest::newRow("writes that find the disk read-only") << false;
}
// clang-format on

void TestSafeWrite::readOnlyFileSystem()
{
    QFETCH(bool, tmpfs);
    if (!tmpfs && !FileFixtures::Posix)
        QSKIP(SafeWritePastDiskWrites);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FaultyDisk faulty;
    std::unique_ptr<TmpfsMount> mount;
    if (tmpfs) {
        mount = std::make_unique<TmpfsMount>();
        if (!mount->isMounted())
            QSKIP(qPrintable(QStringLiteral("no small file system to mount: ") + mount->error()));
    }
    const QString path =
        tmpfs ? mount->filePath(QStringLiteral("s.ini")) : dir.filePath(QStringLiteral("s.ini"));
    // Comes before the switch to read-only, since afterwards even this plain write would fail on
    // the tmpfs.
    QVERIFY(writePlainly(path, OldBytes));
    if (!tmpfs)
        faulty.setFault(FaultyDisk::Fault::ReadOnly);
    else if (!mount->remountReadOnly())
        QSKIP(qPrintable(QStringLiteral("cannot remount read-only: ") + mount->error()));
    QString message;
    DiskWrites &disk = tmpfs ? DiskWrites::system() : static_cast<DiskWrites &>(faulty);
    // The probe at start-up finds the same.
    QVERIFY(!canWriteFileSafely(path, &message, disk));
    // Probe and write must both name the read-only file system as the cause, not merely fail.
    QVERIFY2(message.endsWith(qt_error_string(EROFS)), qPrintable(message));
    QVERIFY(!writeFileSafely(path, NewBytes, &message, disk));
    QVERIFY2(message.endsWith(qt_error_string(EROFS)), qPrintable(message));
    QCOMPARE(readFile(path), OldBytes);
}

// clang-format off
void TestSafeWrite::refusesWhatItMayNotReplace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("read-only file") << "read-only" << false;
    // In a shared folder a link is followed only if it belongs to the writing user or to the
    // folder's owner; the next two rows are those exceptions.
    QTest::newRow("someone else's link in a shared folder") << "shared-other" << false;
    QTest::newRow("own link in a shared folder") << "shared-own" << true;
    QTest::newRow("the folder owner's link in a shared folder") << "shared-folder-owner" << true;
    // The same foreign link is followed here, because with mode 0755 only the folder's owner and
    // root can place links in it.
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
    // The read-only case writes straight to the target; the others replace this with the path of a
    // link to it.
    QString path = target;
    if (kind == QLatin1String("read-only")) {
        // No write bit for anyone; on Windows the read-only attribute.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadUser |
                                                  QFile::ReadGroup | QFile::ReadOther));
    } else {
        if (!FileFixtures::Posix)
            QSKIP(FileFixtures::NoOtherUsersLinks);
        // Giving files to other users takes root, so all link cases are skipped for an ordinary
        // user.
        if (!FileFixtures::runsAsRoot())
            QSKIP("links of other users need root to make");
        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        const bool shared = kind.startsWith(QLatin1String("shared"));
        // 01777 is world-writable with the sticky bit, as /tmp usually is.
        QVERIFY(FileFixtures::setMode(folder, shared ? 01777 : 0755));
        // The folder belongs to one user, the link to another or to the folder's owner.
        QVERIFY(FileFixtures::setOwner(folder, 65533));
        path = folder + QStringLiteral("/r.json");
        QVERIFY(FileFixtures::makeSymlink(target, path));
        // "shared-own" gives the link to the user running the test and "shared-folder-owner" to
        // 65533, who owns the folder. "shared-other" and "private-other" give it to 65534, who is
        // neither.
        const int owner = kind == QLatin1String("shared-own") ? FileFixtures::effectiveUser()
                          : kind == QLatin1String("shared-folder-owner") ? 65533
                                                                         : 65534;
        QVERIFY(FileFixtures::setOwner(path, owner, true));
    }
    QString error;
    // The probe a run makes at start-up answers as the write will.
    QCOMPARE(canWriteFileSafely(path), replaced);
    QCOMPARE(writeFileSafely(path, NewBytes, &error), replaced);
    // Read through the target's own path: a permitted write changes the file behind the link, a
    // refused one leaves it alone.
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
    // Makes an empty file whose age is the only thing that varies; a file that is not stale keeps
    // the current time. The time is set while the file is open, as setFileTime requires.
    auto makeFile = [&](const QString &name, bool stale) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (stale)
            QVERIFY(file.setFileTime(anHourAgo, QFileDevice::FileModificationTime));
    };
    makeFile(QStringLiteral("r.json.1orhgaf.tmp"), true);      // ours, stale: removed
    // Matches the pattern just as the removed file does; only its recent time saves it, since
    // another write may still be using it.
    makeFile(QStringLiteral("r.json.zz.tmp"), false);          // ours, a write under way
    makeFile(QStringLiteral("other.json.1orhgaf.tmp"), true);  // another file's
    makeFile(QStringLiteral("r.json.1orhgaf.tmp.keep"), true); // not our pattern
    // The middle part has capitals and a hyphen, so it is no lower-case base-36 number.
    makeFile(QStringLiteral("r.json.NOT-BASE36.tmp"), true);   // not our pattern
    QString error;
    QVERIFY2(writeFileSafely(dir.filePath(QStringLiteral("r.json")), NewBytes, &error),
             qPrintable(error));
    QStringList expected{QStringLiteral("other.json.1orhgaf.tmp"), QStringLiteral("r.json"),
                         QStringLiteral("r.json.1orhgaf.tmp.keep"),
                         QStringLiteral("r.json.NOT-BASE36.tmp"), QStringLiteral("r.json.zz.tmp")};
    // Both lists are sorted the same way, because QDir's own order ignores case and would place
    // "NOT-BASE36" differently.
    expected.sort();
    QStringList entries = entriesOf(dir.path());
    entries.sort();
    QCOMPARE(entries, expected);
}

// The probe a run makes at start-up leaves the folder as it found it.
void TestSafeWrite::probeBeforeTheWrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.json"));
    QVERIFY(canWriteFileSafely(path));
    // Probing a path that does not exist yet must not leave an empty report behind.
    QCOMPARE(entriesOf(dir.path()), QStringList());
    QVERIFY(writePlainly(path, OldBytes));
    // With a file already there, the probe must leave its content alone as well as the listing.
    QVERIFY(canWriteFileSafely(path));
    QCOMPARE(entriesOf(dir.path()), QStringList{"report.json"});
    QCOMPARE(readFile(path), OldBytes);

    QString message;
    // A missing parent folder is reported, not created, and the message names the folder rather
    // than the file.
    QVERIFY(!canWriteFileSafely(dir.filePath(QStringLiteral("missing/report.json")), &message));
    QCOMPARE(message, QStringLiteral("Cannot create a file in ") + dir.filePath("missing") +
                          QStringLiteral(": ") + qt_error_string(FileFixtures::NoSuchFolder));
}

QTEST_GUILESS_MAIN(TestSafeWrite)
#include "tst_safe_write.moc"
