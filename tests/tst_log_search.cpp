/*
 * Exercises the search for old event logs on real files in temporary folders: how the cut-off is
 * rounded and derived from the present, which names match, in what order files are reported, and
 * how links and unlistable folders are treated. Most tests create files with makeFile, which
 * stamps a chosen last-write time, and then call search, which collects the reported paths and
 * passes on whether the search was complete. Two tests call the search functions directly, one to
 * act during the walk and one to receive native paths. Permissions and the time zone are put back
 * before the comparisons, since a failed one leaves the test at once.
 */
#include "eventlog/log_search.h"
#include "file_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// Well before CutOff, so a file stamped with it can be left out only for its name, its place or
// its kind, not for its age.
const QDateTime Old(QDate(2024, 1, 1), QTime(8, 0));
// The second is even, so the rounding that roundedCutOff pins leaves this value as it is.
const QDateTime CutOff(QDate(2024, 3, 10), QTime(12, 0, 8));

// A failed check in here marks the running test as failed but returns only from this function, not
// from its caller.
void makeFile(const QString &path, const QDateTime &lastWrite)
{
    // Creates the parent folders as well, so tests can build a tree just by naming nested files.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    // Flushed first, or closing would write the byte and stamp the file with now.
    QVERIFY(file.write("x") == 1 && file.flush());
    QVERIFY(file.setFileTime(lastWrite, QFileDevice::FileModificationTime));
}

// Returns the paths in the order they were reported, which depthFirstOrder relies on. The flag
// behind complete is false when the root itself cannot be listed, while an unreadable folder
// further down leaves it true.
QStringList search(const QString &root, const QDateTime &cutOff, bool *complete = nullptr)
{
    QStringList found;
    const bool ok =
        LogSearch::findOldLogs(root, cutOff, [&found](const QString &path) { found << path; });
    if (complete)
        *complete = ok;
    return found;
}

// Runs search on a thread whose file-system identity is an unprivileged user: even root then
// meets access bits. The identity is the thread's own, so the rest of the test stays root.
QStringList searchAsNobody(const QString &root, const QDateTime &cutOff, bool *complete)
{
    QStringList found;
    // Capturing by reference is sound because the join below comes before found is read and before
    // the captured variables go out of scope.
    std::thread worker([&] {
        FileFixtures::actAsNobodyOnThisThread();
        found = search(root, cutOff, complete);
    });
    worker.join();
    return found;
}

} // namespace

// Qt Test runs the private slots as tests; one ending in _data is not a test itself but fills the
// table for the slot of the same name without the suffix.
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
    void folderSwappedForALinkIsNotFollowed();
    void unreadableFolderCountsAsEmpty();
    void rootThatCannotBeListed_data();
    void rootThatCannotBeListed();
    void cutOffUsesTheOffsetOfNow_data();
    void cutOffUsesTheOffsetOfNow();
    void nameThatIsNoUtf8();
};

// clang-format off
void TestLogSearch::roundedCutOff_data()
{
    QTest::addColumn<QTime>("cutOff");
    QTest::addColumn<QTime>("expected");
    // The rule behind these rows: milliseconds are dropped and an odd second goes down to the even
    // one before it, so 12:00:07.500 becomes 12:00:06.000.
    QTest::newRow("even second") << QTime(12, 0, 8) << QTime(12, 0, 8);
    QTest::newRow("even second, milliseconds dropped") << QTime(12, 0, 8, 999) << QTime(12, 0, 8);
    QTest::newRow("odd second lowered") << QTime(12, 0, 7) << QTime(12, 0, 6);
    QTest::newRow("odd second with milliseconds") << QTime(12, 0, 7, 500) << QTime(12, 0, 6);
    QTest::newRow("odd second 59") << QTime(12, 0, 59, 1) << QTime(12, 0, 58);
}
// clang-format on

void TestLogSearch::roundedCutOff()
{
    QFETCH(QTime, cutOff);
    QFETCH(QTime, expected);
    const QDate day(2024, 3, 10);
    // QDateTime compares to the millisecond, so a leftover fraction would fail.
    QCOMPARE(LogSearch::roundedCutOff(QDateTime(day, cutOff)), QDateTime(day, expected));
}

// clang-format off
void TestLogSearch::lastWriteAroundCutOff_data()
{
    QTest::addColumn<QTime>("cutOff");
    QTest::addColumn<QTime>("lastWrite");
    QTest::addColumn<bool>("found");
    // A file counts as old when its last write is at or before the rounded cut-off. A cut-off of
    // 12:00:07.600 becomes 12:00:06.000, so a write at 12:00:06.000 is found, while writes at
    // 12:00:06.500 and 12:00:07.000 are not, although both precede the cut-off as given.
    QTest::newRow("a minute before") << QTime(12, 0, 8) << QTime(11, 59, 8) << true;
    QTest::newRow("at an even cut-off") << QTime(12, 0, 8) << QTime(12, 0, 8) << true;
    QTest::newRow("a millisecond after an even cut-off") << QTime(12, 0, 8) << QTime(12, 0, 8, 1) << false;
    QTest::newRow("at the rounded cut-off, cut-off second odd") << QTime(12, 0, 7, 600) << QTime(12, 0, 6) << true;
    QTest::newRow("half a second after the rounded cut-off") << QTime(12, 0, 7, 600) << QTime(12, 0, 6, 500) << false;
    QTest::newRow("at the odd cut-off second itself") << QTime(12, 0, 7, 600) << QTime(12, 0, 7) << false;
    QTest::newRow("a minute after") << QTime(12, 0, 8) << QTime(12, 1, 8) << false;
}
// clang-format on

void TestLogSearch::lastWriteAroundCutOff()
{
    QFETCH(QTime, cutOff);
    QFETCH(QTime, lastWrite);
    QFETCH(bool, found);
    QTemporaryDir dir;
    const QDate day(2024, 3, 10);
    const QString path = dir.filePath(QStringLiteral("EventLog2024_03_10.txt"));
    makeFile(path, QDateTime(day, lastWrite));
    QCOMPARE(search(dir.path(), QDateTime(day, cutOff)), found ? QStringList{path} : QStringList{});
}

// clang-format off
void TestLogSearch::mask_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("dated log") << "EventLog2024_01_01.txt" << true;
    QTest::newRow("nothing between the ends") << "EventLog.txt" << true;
    QTest::newRow("lower case") << "eventlog_old.TXT" << true;
    QTest::newRow("mixed case") << "EVENTlog_x.tXt" << true;
    // Together with the last row this takes a non-ASCII name through a match and a mismatch.
    QTest::newRow("non-ASCII between the ends") << QStringLiteral("EventLog_Zürich.txt") << true;
    QTest::newRow("backup suffix") << "EventLog2024_01_01.txt.bak" << false;
    QTest::newRow("prefix before EventLog") << "MyEventLog.txt" << false;
    // Starts with EventLog and ends in txt, but the dot that belongs to the ending is missing.
    QTest::newRow("ends overlap") << "EventLogtxt" << false;
    QTest::newRow("short prefix") << "EventLo.txt" << false;
    QTest::newRow("space in prefix") << "Event Log.txt" << false;
    QTest::newRow("non-ASCII, wrong end") << QStringLiteral("EventLog_Zürich.tx") << false;
}
// clang-format on

// The search takes a byte-level shortcut for ASCII names; both must agree with the mask.
void TestLogSearch::mask()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    // Asked first about the bare name, then through a search of a real folder holding just that
    // file, and both answers must be the same.
    QCOMPARE(LogSearch::matchesMask(name), found);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    makeFile(path, Old);
    QCOMPARE(search(dir.path(), CutOff), found ? QStringList{path} : QStringList{});
}

// Pins the order of the walk: a folder's own matching files by name first, then its sub-folders by
// name, each handled the same way. So A/EventLog1.txt comes before A/deep/EventLog2.txt, and
// everything under A comes before b.
void TestLogSearch::depthFirstOrder()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // "A" sorts before the root's own files, yet is searched after them; "EventLog_dir.txt"
    // is a folder: searched, never reported.
    for (const char *relative :
         {"EventLog_b.txt", "EventLog_a.txt", "b/EventLog3.txt", "A/deep/EventLog2.txt",
          "A/EventLog1.txt", "EventLog_dir.txt/EventLog4.txt", "A/notes.txt"})
        makeFile(root + QLatin1Char('/') + QLatin1String(relative), Old);
    // Its name matches but it is a minute too new, so it must be absent from the expected list.
    makeFile(root + QStringLiteral("/A/EventLog_new.txt"), CutOff.addSecs(60));

    const QStringList expected{root + "/EventLog_a.txt",
                               root + "/EventLog_b.txt",
                               root + "/A/EventLog1.txt",
                               root + "/A/deep/EventLog2.txt",
                               root + "/EventLog_dir.txt/EventLog4.txt",
                               root + "/b/EventLog3.txt"};
    bool complete = false;
    QCOMPARE(search(root, CutOff, &complete), expected);
    QVERIFY(complete);
    // A trailing slash on the root must not lead to doubled slashes in the reported paths.
    QCOMPARE(search(root + QLatin1Char('/'), CutOff), expected);
}

void TestLogSearch::symlinksAreNeitherFollowedNorReported()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoLinks);
    QTemporaryDir events;
    // Lies apart from the searched tree, so its file could be reported only by way of a link.
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath(QStringLiteral("EventLog_outside.txt"));
    makeFile(outsideFile, Old);
    const QString own = events.filePath(QStringLiteral("EventLog_own.txt"));
    makeFile(own, Old);
    // Three kinds of link are planted: one to a folder, one to an old log under a matching name,
    // and one whose target does not exist.
    QVERIFY(QFile::link(outside.path(), events.filePath(QStringLiteral("linked_folder"))));
    QVERIFY(QFile::link(outsideFile, events.filePath(QStringLiteral("EventLog_link.txt"))));
    QVERIFY(QFile::link(events.filePath(QStringLiteral("gone")),
                        events.filePath(QStringLiteral("EventLog_dangling.txt"))));

    QCOMPARE(search(events.path(), CutOff), QStringList{own});

    // The event folder itself given as a link is followed: that is the folder asked for.
    QTemporaryDir links;
    const QString linkedRoot = links.filePath(QStringLiteral("EventLog"));
    QVERIFY(QFile::link(events.path(), linkedRoot));
    // The reported path keeps the link's own name rather than the folder it points to.
    QCOMPARE(search(linkedRoot, CutOff),
             QStringList{linkedRoot + QStringLiteral("/EventLog_own.txt")});
}

// A sub-folder that was a folder when its parent was listed and is a link by the time the walk
// comes down to it: the swap happens while the parent's own logs are reported, which is after
// the listing and before the descent.
void TestLogSearch::folderSwappedForALinkIsNotFollowed()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoLinks);
    QTemporaryDir events;
    QTemporaryDir outside;
    makeFile(outside.filePath(QStringLiteral("EventLog_outside.txt")), Old);
    const QString own = events.filePath(QStringLiteral("EventLog_own.txt"));
    makeFile(own, Old);
    const QString sub = events.filePath(QStringLiteral("sub"));
    makeFile(sub + QStringLiteral("/EventLog_sub.txt"), Old);

    QStringList found;
    bool swapped = false;
    const bool complete = LogSearch::findOldLogs(events.path(), CutOff, [&](const QString &path) {
        found << path;
        // The root's own log triggers the swap. The real folder has to be gone before a link can
        // take its name, and removing it also deletes EventLog_sub.txt, so neither that file nor
        // the outside one may turn up.
        if (path == own)
            swapped = QDir(sub).removeRecursively() && QFile::link(outside.path(), sub);
    });
    // Checked first, because the other results say something about links only if the swap really
    // took place.
    QVERIFY(swapped);
    QVERIFY(complete);
    QCOMPARE(found, QStringList{own});
}

void TestLogSearch::unreadableFolderCountsAsEmpty()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoUnlistableFolders);
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("locked/EventLog_hidden.txt")), Old);
    // Sorts after the locked folder, so finding it shows that the walk carries on past the one it
    // could not list.
    const QString after = dir.filePath(QStringLiteral("z/EventLog_after.txt"));
    makeFile(after, Old);
    // Open to the unprivileged searcher, all but the locked folder.
    for (const QString &folder : {dir.path(), dir.filePath(QStringLiteral("z"))})
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    // No permissions at all, not even for the owner.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));

    bool complete = false;
    const QStringList found = searchAsNobody(dir.path(), CutOff, &complete);
    // Restored before the comparisons: a failed one returns at once, and QTemporaryDir could then
    // be unable to clear the folder away.
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(found, QStringList{after});
    QVERIFY(complete);
}

// clang-format off
void TestLogSearch::rootThatCannotBeListed_data()
{
    QTest::addColumn<QString>("relativeRoot");
    QTest::newRow("missing folder") << "missing";
    // The file is old and its name matches, so it would be reported if a file were accepted as the
    // root.
    QTest::newRow("a file") << "EventLog_file.txt";
}
// clang-format on

void TestLogSearch::rootThatCannotBeListed()
{
    QFETCH(QString, relativeRoot);
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("EventLog_file.txt")), Old);
    // Starts as the opposite of the expected result, so a flag that is never written fails too.
    bool complete = true;
    QCOMPARE(search(dir.filePath(relativeRoot), CutOff, &complete), QStringList{});
    QVERIFY(!complete);
}

void TestLogSearch::cutOffUsesTheOffsetOfNow_data()
{
    // The days are counted back with the UTC offset in force now, even when the clocks changed in
    // between. In the first row 16:00:07.500 UTC on 20 March becomes 16:00:06 UTC on 5 March: the
    // same UTC time of day, lowered to the even second.
    QTest::addColumn<QDateTime>("nowUtc");
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<QDateTime>("cutOffUtc");
    // New York rules: EST (UTC-5) in winter, EDT (UTC-4) from the second Sunday in March to
    // the first Sunday in November. Local times read the same wall clock 15 days apart.
    // clang-format off
    QTest::newRow("now EDT, cut-off in EST") << QDateTime(QDate(2024, 3, 20), QTime(16, 0, 7, 500), Qt::UTC) << 15 << QDateTime(QDate(2024, 3, 5), QTime(16, 0, 6), Qt::UTC);
    // 17:00:08 UTC is 12:00:08 at UTC-5. Taking 12:00:08 on 26 October at that day's own UTC-4
    // would give 16:00:08 UTC, an hour too early.
    QTest::newRow("now EST, cut-off in EDT") << QDateTime(QDate(2024, 11, 10), QTime(17, 0, 8), Qt::UTC) << 15 << QDateTime(QDate(2024, 10, 26), QTime(17, 0, 8), Qt::UTC);
    QTest::newRow("no change between") << QDateTime(QDate(2024, 7, 20), QTime(16, 30), Qt::UTC) << 15 << QDateTime(QDate(2024, 7, 5), QTime(16, 30), Qt::UTC);
    // With nothing to subtract, only the rounding remains: second 9 becomes 8.
    QTest::newRow("keep 0 days") << QDateTime(QDate(2024, 3, 20), QTime(16, 0, 9), Qt::UTC) << 0 << QDateTime(QDate(2024, 3, 20), QTime(16, 0, 8), Qt::UTC);
    // clang-format on
}

void TestLogSearch::cutOffUsesTheOffsetOfNow()
{
    QFETCH(QDateTime, nowUtc);
    QFETCH(int, keepDays);
    QFETCH(QDateTime, cutOffUtc);
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoTimeZoneRule);
    // qgetenv gives an empty result both for an unset variable and for an empty one, so whether TZ
    // was set is recorded separately.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    // Makes the C library read TZ again; the conversion to local time below depends on it.
    tzset();
    const QDateTime cutOff = LogSearch::cutOffFor(nowUtc.toLocalTime(), keepDays);

    // A file half an hour to the far side of the cut-off by the offset of now; read with the
    // offset of the cut-off itself it would fall on the other side.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EventLog_edge.txt"));
    // In the row with the cut-off on 26 October this is 16:30:08 UTC: before the right cut-off of
    // 17:00:08, but after the 16:00:08 that the other offset would give.
    makeFile(path, cutOffUtc.addSecs(-1800));
    const QStringList found = search(dir.path(), cutOff);
    // The zone belongs to the whole process, so it is put back before any comparison can leave the
    // test and affect the ones that follow.
    if (hadZone)
        qputenv("TZ", oldZone);
    else
        qunsetenv("TZ");
    tzset();
    QCOMPARE(cutOff, cutOffUtc);
    QCOMPARE(found, QStringList{path});
}

void TestLogSearch::nameThatIsNoUtf8()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoByteNames);
    QTemporaryDir dir;
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the name would not survive a trip
    // through QString.
    const QByteArray name = "EventLog_\xff\xfe.txt";
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    QVERIFY(FileFixtures::makeFileByBytes(path, Old.toSecsSinceEpoch()));

    // Kept as native paths so that the bytes of the name arrive unchanged.
    std::vector<std::filesystem::path> found;
    QVERIFY(LogSearch::findOldLogFiles(
        LogSearch::nativePath(dir.path()), CutOff,
        [&found](const std::filesystem::path &p) { found.push_back(p); }));
    const bool removed = FileFixtures::removeByBytes(path); // QTemporaryDir cannot name it
    // Comes before front(), which needs a non-empty vector.
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(found.front().string()), path);
    QVERIFY(removed);
}

QTEST_GUILESS_MAIN(TestLogSearch)
#include "tst_log_search.moc"
