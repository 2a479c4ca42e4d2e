#include "eventlog/event_log_phrases.h"
#include "file_fixtures.h"
#include "log_capture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool makeOldFile(const QString &path, int daysOld = 20)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("old\r\n");
    file.flush();
    return file.setFileTime(QDateTime::currentDateTime().addDays(-daysOld),
                            QFileDevice::FileModificationTime);
}

// Makes a file that cannot be deleted: a folder without write access, or, for root (who
// ignores access bits), the immutable attribute; on Windows the file's read-only attribute.
// Returns false where none is possible.
bool protect(const QString &folder, const QString &file, bool on)
{
    if (!FileFixtures::Posix)
        return QFile::setPermissions(file, on ? QFileDevice::ReadOwner | QFileDevice::ReadUser
                                              : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadUser | QFileDevice::WriteUser);
    if (!FileFixtures::runsAsRoot())
        return QFile::setPermissions(folder, on ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
    return QProcess::execute(QStringLiteral("chattr"),
                             {on ? QStringLiteral("+i") : QStringLiteral("-i"), file}) == 0;
}

} // namespace

class TestRetention : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hourlyCheckCountsTicks();
    void undeletableFileIsReported();
    void namesBeyondAsciiAreDeleted();
    void linksLeadNowhere();
    void nameThatIsNoUtf8IsDeleted();
    void onlyTheEventFolderIsSearched_data();
    void onlyTheEventFolderIsSearched();
    void rootIsNeverSearched_data();
    void rootIsNeverSearched();
};

void TestRetention::hourlyCheckCountsTicks()
{
    LogCapture capture;
    capture.log.enable(capture.dir.path(), 0, 2, true);
    QVERIFY(capture.log.clearTimer().enabled());
    QCOMPARE(capture.log.clearTimer().interval(), 3600000);
    QVERIFY(makeOldFile(capture.dir.filePath(QStringLiteral("EventLog2020_01_01.txt"))));

    capture.log.onClearTimer(); // one hour of two
    QVERIFY(!capture.log.cleanUpRunning());
    QCOMPARE(capture.take(), QStringList());
    QVERIFY(QFileInfo::exists(capture.dir.filePath(QStringLiteral("EventLog2020_01_01.txt"))));

    capture.log.onClearTimer();
    QVERIFY(capture.waitForCleanUp());
    QCOMPARE(capture.take(), QStringList{EventLogPhrases::cleanUpFound(u"1")});
    QVERIFY(!QFileInfo::exists(capture.dir.filePath(QStringLiteral("EventLog2020_01_01.txt"))));
}

void TestRetention::undeletableFileIsReported()
{
    LogCapture capture;
    const QString sub = capture.dir.filePath(QStringLiteral("2020"));
    QVERIFY(QDir().mkdir(sub));
    const QString path = sub + QStringLiteral("/EventLog2020_01_01.txt");
    QVERIFY(makeOldFile(path));
    if (!protect(sub, path, true))
        QSKIP("no way to make a file undeletable here");

    const QString result = capture.clearEventLogs();
    protect(sub, path, false);
    QCOMPARE(result, EventLogPhrases::logsDeleted(1));
    QCOMPARE(capture.take(),
             (QStringList{EventLogPhrases::notDeleted(path), EventLogPhrases::cleanUpFound(u"1")}));
    QVERIFY(QFileInfo::exists(path));
}

// An old log whose name, and its folder's, go beyond ASCII is found, reported and deleted.
void TestRetention::namesBeyondAsciiAreDeleted()
{
    LogCapture capture;
    const QString sub = capture.dir.filePath(QStringLiteral("Zürich 日本"));
    QVERIFY(QDir().mkdir(sub));
    const QString path = sub + QStringLiteral("/EventLog_Łódź €.txt");
    QVERIFY(makeOldFile(path));

    QCOMPARE(capture.clearEventLogs(), EventLogPhrases::logsDeleted(1));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(capture.log.foundLogs(), QStringList{path});
    QCOMPARE(capture.take(), QStringList{EventLogPhrases::cleanUpFound(u"1")});
}

void TestRetention::linksLeadNowhere()
{
    // Links inside the event folder never take the clean-up outside it.
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoLinks);
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("EventLog2020_01_01.txt"));
    QVERIFY(makeOldFile(target));
    LogCapture capture;
    QVERIFY(QFile::link(target, capture.dir.filePath(QStringLiteral("EventLog_link.txt"))));
    QVERIFY(QFile::link(outside.path(), capture.dir.filePath(QStringLiteral("folder_link"))));

    QCOMPARE(capture.clearEventLogs(), EventLogPhrases::logsDeleted(0));
    QVERIFY(QFileInfo::exists(target));
}

void TestRetention::nameThatIsNoUtf8IsDeleted()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoByteNames);
    LogCapture capture;
    const QByteArray path = QFile::encodeName(capture.dir.path()) + "/EventLog_\xe9t\xe9.txt";
    const qint64 old = QDateTime::currentSecsSinceEpoch() - qint64(20) * 24 * 3600;
    QVERIFY(FileFixtures::makeFileByBytes(path, old));

    QCOMPARE(capture.clearEventLogs(), EventLogPhrases::logsDeleted(1));
    const bool gone = !FileFixtures::existsByBytes(path);
    if (!gone)
        FileFixtures::removeByBytes(path); // QTemporaryDir cannot name it
    QVERIFY(gone);
    QCOMPARE(capture.take(), QStringList{EventLogPhrases::cleanUpFound(u"1")});
}

// clang-format off
void TestRetention::onlyTheEventFolderIsSearched_data()
{
    QTest::addColumn<QString>("secondFolder");
    QTest::newRow("empty folder") << "";
    QTest::newRow("root folder") << "/";
    QTest::newRow("missing folder") << "missing/EventLog";
}
// clang-format on

// Whatever calls came before, an hourly check never searches a folder that is not the event
// folder confirmed by the latest switch-on.
void TestRetention::onlyTheEventFolderIsSearched()
{
    QFETCH(QString, secondFolder);
    LogCapture capture;
    QVERIFY(capture.log.enable(capture.dir.path(), 0, 1, true));
    QVERIFY(capture.log.clearTimer().enabled());
    QVERIFY(!capture.log.enable(secondFolder.startsWith(QLatin1Char('m'))
                                    ? capture.dir.filePath(secondFolder)
                                    : secondFolder,
                                0, 1, true));
    QVERIFY(!capture.log.clearTimer().enabled());

    QSignalSpy finished(&capture.log, &EventLog::clearEventLogsFinished);
    capture.log.onClearTimer();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toString(), QString());
    QVERIFY(!capture.log.cleanUpRunning());
    QVERIFY(capture.log.foundLogs().isEmpty());
    QCOMPARE(capture.take(), QStringList());
}

// clang-format off
void TestRetention::rootIsNeverSearched_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("repointed"); // a link to a folder, pointed at "/" once enabled
    // "/" itself loses its slash and is no folder; these reach the clean-up's own guard.
    QTest::newRow("two slashes") << "//" << false;
    QTest::newRow("a link to / when logging is switched on") << "link" << false;
    QTest::newRow("a link re-pointed at / later") << "link" << true;
}
// clang-format on

// A folder that leads to "/" may hold the event logs, but the clean-up never searches it, judged
// at each clean-up; the check still says what it found. The logs are kept for so long that
// nothing would be deleted if it did.
void TestRetention::rootIsNeverSearched()
{
    QFETCH(QString, folder);
    QFETCH(bool, repointed);
    if (folder == u"link" && !FileFixtures::Posix)
        QSKIP(FileFixtures::NoLinks);
    // Windows' "//" begins a share's name; the root there is the drive's, "C:/".
    if (folder == u"//" && !FileFixtures::Posix)
        folder = QDir::rootPath();
    LogCapture capture;
    const QString events = capture.dir.filePath(QStringLiteral("events"));
    if (folder == u"link") {
        QVERIFY(QDir().mkdir(events));
        folder = capture.dir.filePath(QStringLiteral("root"));
        QVERIFY(QFile::link(repointed ? events : QStringLiteral("/"), folder));
    }
    QVERIFY(capture.log.enable(folder, 30000, 1, true));
    QVERIFY(capture.log.clearTimer().enabled());
    const auto stop = qScopeGuard([&] { capture.log.shutdown(); });
    if (repointed) {
        QVERIFY(QFile::remove(folder));
        QVERIFY(QFile::link(QStringLiteral("/"), folder));
    }
    capture.take();

    QSignalSpy finished(&capture.log, &EventLog::clearEventLogsFinished);
    capture.log.onClearTimer();
    QVERIFY(!capture.log.cleanUpRunning());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toString(), EventLogPhrases::logsDeleted(0));
    QCOMPARE(capture.take(), QStringList{EventLogPhrases::cleanUpFound(u"0")});
}

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"
