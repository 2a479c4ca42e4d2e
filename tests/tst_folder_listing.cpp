/*
 * Builds small trees in a temporary folder and checks what FolderListing makes of them. A root is
 * opened by path and listed through a name filter, and its subfolder is then opened by name from
 * it, so later steps depend on the earlier ones having returned Listed. Removal is checked against
 * the disk as well as by its result. Regular files and missing names must both be turned away as
 * NotFolder.
 */
#include "platform/folder_listing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// The folder listing on whichever system the test is built for (also under Wine); the event
// log's search and pruning (tst_log_search) cover the links and races on Linux.
class TestFolderListing : public QObject
{
    Q_OBJECT

private slots:
    void listsOpensAndRemoves();
    void refusesWhatIsNoFolder();
};

namespace {

void writeFile(const QString &path)
{
    // Without the Text flag the three bytes reach the disk unchanged on Windows too, so the
    // expected count of 3 holds there.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x\r\n") == 3);
}

std::filesystem::path nativePath(const QString &path)
{
    // A wide string is the native form on Windows, so names outside the code page survive there.
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
}

} // namespace

void TestFolderListing::listsOpensAndRemoves()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("EventLog1.txt")));
    writeFile(dir.filePath(QStringLiteral("other.txt")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    writeFile(dir.filePath(QStringLiteral("sub/EventLog2.txt")));

    FolderListing::OpenFolder root;
    QCOMPARE(FolderListing::OpenFolder::open(nativePath(dir.path()), root),
             FolderListing::Result::Listed);
    QVERIFY(!root.isFileSystemRoot());
    FolderListing::Entries entries;
    // rfind from position 0 can match only at the start of a name. The filter decides about files
    // alone: sub does not match, yet is expected among the folders.
    const auto wanted = [](const std::string &name) { return name.rfind("EventLog", 0) == 0; };
    QCOMPARE(root.list(wanted, entries), FolderListing::Result::Listed);
    QCOMPARE(entries.files.size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(entries.files[0].name), QByteArray("EventLog1.txt"));
    const qint64 modifiedMs =
        QFileInfo(dir.filePath(QStringLiteral("EventLog1.txt"))).lastModified().toMSecsSinceEpoch();
    // Nanoseconds over 1000000 give milliseconds, compared with a margin of two seconds for
    // rounded file times.
    QVERIFY2(qAbs(entries.files[0].lastWriteNs / 1000000 - modifiedMs) < 2000,
             qPrintable(QString::number(entries.files[0].lastWriteNs)));
    QCOMPARE(entries.folders, std::vector<std::string>{"sub"});

    FolderListing::OpenFolder sub;
    QCOMPARE(root.openSubFolder("sub", sub), FolderListing::Result::Listed);
    FolderListing::Entries subEntries;
    QCOMPARE(sub.list(wanted, subEntries), FolderListing::Result::Listed);
    QCOMPARE(subEntries.files.size(), size_t(1));
    QCOMPARE(sub.removeFile("EventLog2.txt"), FolderListing::Removal::Removed);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("sub/EventLog2.txt"))));
    // The same name a second time gives Gone, which a caller can tell from a real removal.
    QCOMPARE(sub.removeFile("EventLog2.txt"), FolderListing::Removal::Gone);
    // A folder by that name is passed over, not removed.
    QCOMPARE(root.removeFile("sub"), FolderListing::Removal::Gone);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub"))).isDir());
    // sub serves as the target again, so checks on the real subfolder belong above.
    QCOMPARE(root.openSubFolder("missing", sub), FolderListing::Result::NotFolder);
}

void TestFolderListing::refusesWhatIsNoFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("file.txt")));
    FolderListing::OpenFolder folder;
    QCOMPARE(FolderListing::OpenFolder::open(nativePath(dir.filePath(QStringLiteral("file.txt"))),
                                             folder),
             FolderListing::Result::NotFolder);
    QCOMPARE(
        FolderListing::OpenFolder::open(nativePath(dir.filePath(QStringLiteral("none"))), folder),
        FolderListing::Result::NotFolder);
    FolderListing::OpenFolder root;
    QCOMPARE(FolderListing::OpenFolder::open(nativePath(dir.path()), root),
             FolderListing::Result::Listed);
    QCOMPARE(root.openSubFolder("file.txt", folder), FolderListing::Result::NotFolder);
}

QTEST_GUILESS_MAIN(TestFolderListing)
#include "tst_folder_listing.moc"
