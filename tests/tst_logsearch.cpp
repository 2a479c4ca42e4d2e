// links: brevanto_retention
#include "eventlog/logsearch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Far enough before kCutOff that age is not what keeps a file stamped with it out of a result.
const QDateTime kOld(QDate(2024, 1, 1), QTime(8, 0));
const QDateTime kCutOff(QDate(2024, 3, 10), QTime(12, 0, 8));

// Writes a one-byte file and gives it the wanted last-write time, creating missing parent folders
// on the way. The checks inside return from this helper only, so a test goes on after a failure
// here, already marked as failed.
void makeFile(const QString &path, const QDateTime &lastWrite)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    // Flushed first, or closing would write the byte and stamp the file with now.
    QVERIFY(file.write("x") == 1 && file.flush());
    QVERIFY(file.setFileTime(lastWrite, QFileDevice::FileModificationTime));
}

// Collects the reported paths in the order of the callbacks. Callers that care whether the root
// could be listed pass complete; the others leave it null.
QStringList search(const QString &root, const QDateTime &cutOff, bool *complete = nullptr)
{
    QStringList found;
    const bool ok =
        LogSearch::findOldLogs(root, cutOff, [&found](const QString &path) { found << path; });
    if (complete)
        *complete = ok;
    return found;
}

} // namespace

// Slots ending in _data supply the rows, and Qt Test calls their namesakes once for each row.
class TestLogSearch : public QObject
{
    Q_OBJECT

private slots:
    void roundedCutOff_data();
    void roundedCutOff();
    void lastWriteAroundCutOff_data();
    void lastWriteAroundCutOff();
    void mask_data();
    void mask();
    void depthFirstOrder();
    void symlinksAreNeitherFollowedNorReported();
    void unreadableFolderCountsAsEmpty();
    void rootThatCannotBeListed_data();
    void rootThatCannotBeListed();
};

// Rounding only ever goes down: 12:00:59.001 becomes 12:00:58, not the next full minute.
void TestLogSearch::roundedCutOff_data()
{
    QTest::addColumn<QTime>("cutOff");
    QTest::addColumn<QTime>("expected");
    QTest::newRow("even second") << QTime(12, 0, 8) << QTime(12, 0, 8);
    QTest::newRow("even second, milliseconds dropped") << QTime(12, 0, 8, 999) << QTime(12, 0, 8);
    QTest::newRow("odd second lowered") << QTime(12, 0, 7) << QTime(12, 0, 6);
    QTest::newRow("odd second with milliseconds") << QTime(12, 0, 7, 500) << QTime(12, 0, 6);
    QTest::newRow("odd second 59") << QTime(12, 0, 59, 1) << QTime(12, 0, 58);
}

void TestLogSearch::roundedCutOff()
{
    QFETCH(QTime, cutOff);
    QFETCH(QTime, expected);
    const QDate day(2024, 3, 10);
    QCOMPARE(LogSearch::roundedCutOff(QDateTime(day, cutOff)), QDateTime(day, expected));
}

// The last write is measured against the rounded cut-off, and a file exactly on it is still found.
// With 12:00:07.600 given, the limit is 12:00:06.000, so a file written at 12:00:07 is kept out
// although it is older than the time passed in.
void TestLogSearch::lastWriteAroundCutOff_data()
{
    QTest::addColumn<QTime>("cutOff");
    QTest::addColumn<QTime>("lastWrite");
    QTest::addColumn<bool>("found");
    QTest::newRow("a minute before") << QTime(12, 0, 8) << QTime(11, 59, 8) << true;
    QTest::newRow("at an even cut-off") << QTime(12, 0, 8) << QTime(12, 0, 8) << true;
    QTest::newRow("a millisecond after an even cut-off")
        << QTime(12, 0, 8) << QTime(12, 0, 8, 1) << false;
    QTest::newRow("at the rounded cut-off, cut-off second odd")
        << QTime(12, 0, 7, 600) << QTime(12, 0, 6) << true;
    QTest::newRow("half a second after the rounded cut-off")
        << QTime(12, 0, 7, 600) << QTime(12, 0, 6, 500) << false;
    QTest::newRow("at the odd cut-off second itself")
        << QTime(12, 0, 7, 600) << QTime(12, 0, 7) << false;
    QTest::newRow("a minute after") << QTime(12, 0, 8) << QTime(12, 1, 8) << false;
}

void TestLogSearch::lastWriteAroundCutOff()
{
    QFETCH(QTime, cutOff);
    QFETCH(QTime, lastWrite);
    QFETCH(bool, found);
    QTemporaryDir dir;
    const QDate day(2024, 3, 10);
    // The name fits the mask in every row, which leaves the time stamp as the only thing that
    // decides.
    const QString path = dir.filePath(QStringLiteral("EventLog2024_03_10.txt"));
    makeFile(path, QDateTime(day, lastWrite));
    QCOMPARE(search(dir.path(), QDateTime(day, cutOff)), found ? QStringList{path} : QStringList{});
}

void TestLogSearch::mask_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("dated log") << "EventLog2024_01_01.txt" << true;
    QTest::newRow("nothing between the ends") << "EventLog.txt" << true;
    QTest::newRow("lower case") << "eventlog_old.TXT" << true;
    QTest::newRow("mixed case") << "EVENTlog_x.tXt" << true;
    QTest::newRow("non-ASCII between the ends") << QStringLiteral("EventLog_Zürich.txt") << true;
    QTest::newRow("backup suffix") << "EventLog2024_01_01.txt.bak" << false;
    QTest::newRow("prefix before EventLog") << "MyEventLog.txt" << false;
    QTest::newRow("ends overlap") << "EventLogtxt" << false;
    QTest::newRow("short prefix") << "EventLo.txt" << false;
    QTest::newRow("space in prefix") << "Event Log.txt" << false;
    QTest::newRow("non-ASCII, wrong end") << QStringLiteral("EventLog_Zürich.tx") << false;
}

// The search takes a byte-level shortcut for ASCII names; both must agree with the mask.
void TestLogSearch::mask()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    QCOMPARE(LogSearch::matchesMask(name), found);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    makeFile(path, kOld);
    // The file is old enough, so an empty result can come only from its name.
    QCOMPARE(search(dir.path(), kCutOff), found ? QStringList{path} : QStringList{});
}

// Files directly in a folder are reported before those in its sub-folders, and both are taken in
// name order. The files are created in a different order, so the expected list does not simply
// repeat the order of creation.
void TestLogSearch::depthFirstOrder()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // "A" sorts before the root's own files, yet is searched after them; "EventLog_dir.txt"
    // is a folder: searched, never reported.
    for (const char *relative :
         {"EventLog_b.txt", "EventLog_a.txt", "b/EventLog3.txt", "A/deep/EventLog2.txt",
          "A/EventLog1.txt", "EventLog_dir.txt/EventLog4.txt", "A/notes.txt"})
        makeFile(root + QLatin1Char('/') + QLatin1String(relative), kOld);
    // Too new by a minute, to show that the cut-off also applies inside sub-folders.
    makeFile(root + QStringLiteral("/A/EventLog_new.txt"), kCutOff.addSecs(60));

    const QStringList expected{root + "/EventLog_a.txt",
                               root + "/EventLog_b.txt",
                               root + "/A/EventLog1.txt",
                               root + "/A/deep/EventLog2.txt",
                               root + "/EventLog_dir.txt/EventLog4.txt",
                               root + "/b/EventLog3.txt"};
    bool complete = false;
    QCOMPARE(search(root, kCutOff, &complete), expected);
    QVERIFY(complete);
    // The same root with a slash at its end must give identical paths.
    QCOMPARE(search(root + QLatin1Char('/'), kCutOff), expected);
}

// Only the regular file in the searched folder may be reported. The linked folder holds an old log
// with a matching name, so following the link would add a second path to the result.
void TestLogSearch::symlinksAreNeitherFollowedNorReported()
{
    QTemporaryDir events;
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath(QStringLiteral("EventLog_outside.txt"));
    makeFile(outsideFile, kOld);
    const QString own = events.filePath(QStringLiteral("EventLog_own.txt"));
    makeFile(own, kOld);
    QVERIFY(QFile::link(outside.path(), events.filePath(QStringLiteral("linked_folder"))));
    QVERIFY(QFile::link(outsideFile, events.filePath(QStringLiteral("EventLog_link.txt"))));
    // A link without a target: its name matches, yet it must be passed over.
    QVERIFY(QFile::link(events.filePath(QStringLiteral("gone")),
                        events.filePath(QStringLiteral("EventLog_dangling.txt"))));

    QCOMPARE(search(events.path(), kCutOff), QStringList{own});
}

void TestLogSearch::unreadableFolderCountsAsEmpty()
{
    // Root passes over permission bits, so the locked folder would be listed after all and its
    // hidden log found. The search runs under the test's own identity, which leaves skipping as
    // the way out.
    if (geteuid() == 0)
        QSKIP("root can list any folder");
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("locked/EventLog_hidden.txt")), kOld);
    const QString after = dir.filePath(QStringLiteral("z/EventLog_after.txt"));
    makeFile(after, kOld);
    const QString locked = dir.filePath(QStringLiteral("locked"));
    // Done last, after the file inside has been created, because nothing can be added to the
    // folder from here on.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));

    bool complete = false;
    const QStringList found = search(dir.path(), kCutOff, &complete);
    // Access comes back before the comparisons, which return on failure, so that the temporary
    // folder can be removed either way.
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(found, QStringList{after});
    // A folder that cannot be read below the root does not make the search incomplete;
    // rootThatCannotBeListed shows the contrast.
    QVERIFY(complete);
}

void TestLogSearch::rootThatCannotBeListed_data()
{
    QTest::addColumn<QString>("relativeRoot");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("a file") << "EventLog_file.txt";
}

// A root that is missing or is a plain file gives no paths and an incomplete search, which lets a
// caller tell it from a folder with no old logs.
void TestLogSearch::rootThatCannotBeListed()
{
    QFETCH(QString, relativeRoot);
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("EventLog_file.txt")), kOld);
    // Set to true beforehand so that the check proves the search reported false.
    bool complete = true;
    QCOMPARE(search(dir.filePath(relativeRoot), kCutOff, &complete), QStringList{});
    QVERIFY(!complete);
}

QTEST_GUILESS_MAIN(TestLogSearch)
#include "tst_logsearch.moc"
