#include "eventlog/event_log.h"
#include "eventlog/event_log_phrases.h"
#include "eventlog/log_stamp.h"
#include "faulty_disk.h"
#include "file_fixtures.h"
#include "log_capture.h"
#include "posix_disks.h"
#include "tmpfs_mount.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Sets TZ for one test and puts the old value back.
class TimeZoneRule
{
public:
    explicit TimeZoneRule(const char *rule)
        : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", rule);
        tzset();
    }
    ~TimeZoneRule()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZoneRule(const TimeZoneRule &) = delete;
    TimeZoneRule &operator=(const TimeZoneRule &) = delete;

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

// Windows' event log appends through its own handles, past the DiskWrites calls, so no write
// there can be made to fail or hang through them.
constexpr char EventLogPastDiskWrites[] =
    "Windows' event log writes through its own handles, not the DiskWrites calls";

class TestEventLog : public QObject
{
    Q_OBJECT

private:
    static QByteArray readLog(const QString &folder)
    {
        QFile file(folder + EventLog::logFileName(QDate::currentDate()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void droppedUntilEnabled();
    void enableSwitch_data();
    void enableSwitch();
    void lineFormatAndOrder();
    void messagesTravelWhole_data();
    void messagesTravelWhole();
    void appendsToExistingFile();
    void flushesKeepTheirOrder();
    void tornLastLineIsEndedFirst_data();
    void tornLastLineIsEndedFirst();
    void shutdownWritesWhatIsQueued();
    void deletedFolderIsMadeAgain();
    void failedWritesAreKeptUntilWritingWorks_data();
    void failedWritesAreKeptUntilWritingWorks();
    void lossPastTheHeldBoundLeavesOneLine();
    void descriptorsRunOutMidRun();
    void clearEventLogs();
    void todaysFileThatIsNoFile_data();
    void todaysFileThatIsNoFile();
    void fullDiskLeavesWholeLines_data();
    void fullDiskLeavesWholeLines();
    void hungDiskHoldsNeitherFlushNorExit_data();
    void hungDiskHoldsNeitherFlushNorExit();
    void backlogIsBoundedAndClears();
    void backlogClearsOnlyBelowItsLowMark();
    void capFollowsTheWriterWithinOneTurn();
    void earlyBlocksGoToTheTicksDay();
    void stampsAcrossDaylightSavingAndMidnight();
};

void TestEventLog::droppedUntilEnabled()
{
    QTemporaryDir dir;
    EventLog log;
    log.addEvent(QStringLiteral("before"));
    QCOMPARE(log.queuedCount(), 0);
    QVERIFY(log.enable(dir.path() + QStringLiteral("/EventLog/"), 15, 1, true));
    // Queued lines go to the file every 5 s while logging is on.
    QVERIFY(log.writeTimer().enabled());
    QCOMPARE(log.writeTimer().interval(), 5000);
    log.addEvent(QStringLiteral("after"));
    log.flush();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())), QList<QByteArray>{"after"});
}

// clang-format off
void TestEventLog::enableSwitch_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("checkHours");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("clearTimer");

    QTest::newRow("creates one level") << "EventLog/" << 1 << true << true << true;
    QTest::newRow("no check interval") << "EventLog" << 0 << true << true << false;
    QTest::newRow("negative interval") << "EventLog" << -1 << true << true << false;
    QTest::newRow("parent missing") << "missing/EventLog/" << 1 << true << false << false;
    QTest::newRow("switch off") << "EventLog/" << 1 << false << false << false;
}
// clang-format on

void TestEventLog::enableSwitch()
{
    QFETCH(QString, folder);
    QFETCH(int, checkHours);
    QFETCH(bool, enable);
    QFETCH(bool, result);
    QFETCH(bool, clearTimer);

    QTemporaryDir dir;
    EventLog log;
    QCOMPARE(log.enable(dir.path() + QLatin1Char('/') + folder, 15, checkHours, enable), result);
    QCOMPARE(log.loggingEnabled(), result);
    QCOMPARE(log.writeTimer().enabled(), result);
    QCOMPARE(log.clearTimer().enabled(), clearTimer);
    if (enable)
        QVERIFY(log.eventLogFolder().endsWith(QLatin1String("EventLog/")));
}

void TestEventLog::lineFormatAndOrder()
{
    QTemporaryDir dir;
    EventLog log;
    log.enable(dir.path() + QStringLiteral("/EventLog"), 15, 1, true);
    log.addEvent(QStringLiteral("A"));
    log.addEvent(QStringLiteral("B"));
    log.addEvent(QStringLiteral("C"));
    log.flush();
    QCOMPARE(log.queuedCount(), 0);
    QVERIFY(log.shutdown());

    const QByteArray content = readLog(log.eventLogFolder());
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}/\\d{2}/\\d{2} - \\d{2}:\\d{2}:\\d{2}:\\d{3}: [ABC]\r$"));
    const QList<QByteArray> lines = content.split('\n');
    QCOMPARE(lines.size(), 4); // three lines and what follows the last CR LF
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < 3; ++i)
        QVERIFY2(line.match(QString::fromLatin1(lines[i])).hasMatch(), lines[i].constData());
    QCOMPARE(LogCapture::messagesOf(content), (QList<QByteArray>{"A", "B", "C"}));
    QVERIFY(QFile::exists(dir.path() + QStringLiteral("/EventLog/EventLog") +
                          QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) +
                          QStringLiteral(".txt")));
}

// clang-format off
void TestEventLog::messagesTravelWhole_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("commas and quotes") << "a,\"b\",c" << QByteArray("a,\"b\",c");
    QTest::newRow("blanks and tabs") << "  lead\ttab trail  " << QByteArray("  lead\ttab trail  ");
    QTest::newRow("line break") << "one\r\ntwo" << QByteArray("one\r\ntwo");
    QTest::newRow("NUL") << QString::fromUtf16(u"be\0fore", 7) << QByteArray("be\0fore", 7);
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("outside the code page") << "Łódź €" << QByteArray("L\xf3" "dz \x80");
    // Longer than one piece of the writer, with characters of two and three UTF-8 bytes across
    // the piece boundaries.
    QTest::newRow("long line outside ASCII") << QString::fromUtf8("é€ł").repeated(100000) << QByteArray("\xe9\x80l").repeated(100000);
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b") << QByteArray("a?b");
}
// clang-format on

void TestEventLog::messagesTravelWhole()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, written);

    QTemporaryDir dir;
    EventLog log;
    log.enable(dir.path(), 15, 1, true);
    log.addEvent(QStringLiteral("first"));
    log.addEvent(message);
    log.addEvent(QStringLiteral("last"));
    log.flush();
    QVERIFY(log.shutdown());
    const QByteArray content = readLog(log.eventLogFolder());
    QVERIFY2(content.contains(": " + written + "\r\n"), content.constData());
    QVERIFY(content.endsWith(": last\r\n"));
    QVERIFY(content.indexOf(": first\r\n") < content.indexOf(": " + written + "\r\n"));
}

void TestEventLog::appendsToExistingFile()
{
    QTemporaryDir dir;
    EventLog log;
    log.enable(dir.path(), 15, 1, true);
    {
        QFile existing(log.eventLogFolder() + EventLog::logFileName(QDate::currentDate()));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("kept\r\n");
    }
    log.flush(); // nothing queued: no writer, file untouched
    QCOMPARE(readLog(log.eventLogFolder()), QByteArray("kept\r\n"));
    log.addEvent(QStringLiteral("new"));
    log.flush();
    QVERIFY(log.shutdown());
    const QByteArray content = readLog(log.eventLogFolder());
    QVERIFY(content.startsWith("kept\r\n"));
    QVERIFY(content.endsWith(": new\r\n"));
}

void TestEventLog::flushesKeepTheirOrder()
{
    // Flushes that follow one another faster than the writer append in the order they came.
    QTemporaryDir dir;
    EventLog log;
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    QList<QByteArray> expected;
    for (int i = 0; i < 8; ++i) {
        log.addEvent(QStringLiteral("batch ") + QString::number(i));
        log.flush();
        expected.append("batch " + QByteArray::number(i));
    }
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())), expected);
}

// clang-format off
void TestEventLog::tornLastLineIsEndedFirst_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("kept");

    QTest::newRow("torn mid-line") << QByteArray("whole\r\n2026/12/30 - 10:11:12:131: STATUS - to") << QByteArray("whole\r\n2026/12/30 - 10:11:12:131: STATUS - to\r\n");
    QTest::newRow("torn between CR and LF") << QByteArray("whole\r\nhalf\r") << QByteArray("whole\r\nhalf\r\n");
    QTest::newRow("one byte") << QByteArray("x") << QByteArray("x\r\n");
    QTest::newRow("whole lines") << QByteArray("whole\r\n") << QByteArray("whole\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}
// clang-format on

// The next run after a kill in the middle of an append starts on a line of its own.
void TestEventLog::tornLastLineIsEndedFirst()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    EventLog log;
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    {
        QFile file(log.eventLogFolder() + EventLog::logFileName(QDate::currentDate()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    log.addEvent(QStringLiteral("next run"));
    log.flush();
    QVERIFY(log.shutdown());
    const QByteArray content = readLog(log.eventLogFolder());
    QVERIFY2(content.startsWith(kept), content.constData());
    QCOMPARE(LogCapture::messagesOf(content.mid(kept.size())), QList<QByteArray>{"next run"});
}

void TestEventLog::shutdownWritesWhatIsQueued()
{
    QTemporaryDir dir;
    QString folder;
    {
        EventLog log;
        log.enable(dir.path(), 15, 1, true);
        folder = log.eventLogFolder();
        log.addEvent(QStringLiteral("just before exit"));
        // Destroyed without a flush: the orderly exit still writes it.
    }
    QCOMPARE(LogCapture::messagesOf(readLog(folder)), QList<QByteArray>{"just before exit"});
}

void TestEventLog::deletedFolderIsMadeAgain()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/EventLog/");
    EventLog log;
    QVERIFY(log.enable(folder, 15, 1, true));
    QVERIFY(QDir(folder).removeRecursively());

    log.addEvent(QStringLiteral("after the folder went"));
    log.flush();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(folder)), QList<QByteArray>{"after the folder went"});
    QCOMPARE(log.lostLines(), 0);

    // One level only, as at start-up: with its parent gone too the lines wait.
    QVERIFY(QDir(dir.path()).removeRecursively());
    log.addEvent(QStringLiteral("waits"));
    log.flush();
    QVERIFY(log.shutdown());
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QDir().mkpath(dir.path()));
    log.addEvent(QStringLiteral("back"));
    log.flush();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(folder)), (QList<QByteArray>{"waits", "back"}));
}

// clang-format off
void TestEventLog::failedWritesAreKeptUntilWritingWorks_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("writes that find the disk full") << "seam-full";
    QTest::newRow("opens that find it read-only") << "seam-read-only";
    QTest::newRow("full tmpfs") << "tmpfs-full";
    QTest::newRow("tmpfs remounted read-only") << "tmpfs-ro";
}
// clang-format on

// Every batch of a spell of failed writes reaches the file once writing works again, in
// order, with nothing counted as lost and one status line for the whole spell.
void TestEventLog::failedWritesAreKeptUntilWritingWorks()
{
    QFETCH(QString, fault);
    const bool seam = fault.startsWith(QLatin1String("seam-"));
    if (seam && !FileFixtures::Posix)
        QSKIP(EventLogPastDiskWrites);
    FaultyDisk faulty;
    QTemporaryDir dir;
    std::unique_ptr<TmpfsMount> disk;
    QString folder = dir.filePath(QStringLiteral("EventLog"));
    if (!seam) {
        disk = std::make_unique<TmpfsMount>(QStringLiteral("size=256k"));
        if (!disk->isMounted())
            QSKIP(qPrintable(disk->error()));
        folder = disk->filePath(QStringLiteral("EventLog"));
    }
    EventLog log(seam ? static_cast<DiskWrites &>(faulty) : DiskWrites::system());
    QVERIFY(log.enable(folder, 15, 0, true));
    QSignalSpy problems(&log, &EventLog::problemReported);
    log.addEvent(QStringLiteral("before"));
    log.flush();
    QVERIFY(log.shutdown());

    if (fault == QLatin1String("seam-full"))
        faulty.setFault(FaultyDisk::Fault::Full);
    else if (fault == QLatin1String("seam-read-only"))
        faulty.setFault(FaultyDisk::Fault::ReadOnly);
    else if (fault == QLatin1String("tmpfs-full"))
        QVERIFY(disk->fill());
    else
        QVERIFY(disk->remountReadOnly());

    const QString line(100, QLatin1Char('x'));
    QList<QByteArray> expected{"before"};
    for (int flush = 0; flush < 3; ++flush) {
        for (int i = 0; i < 100; ++i) {
            log.addEvent(QString::number(flush) + QLatin1Char(' ') + QString::number(i) + line);
            expected.append(QByteArray::number(flush) + ' ' + QByteArray::number(i) +
                            line.toLatin1());
        }
        log.flush();
        QVERIFY(log.shutdown());
    }
    QTRY_COMPARE(problems.size(), 1);
    QVERIFY2(problems.first().first().toString().contains(
                 QLatin1String("100 event log lines kept for a later write")),
             qPrintable(problems.first().first().toString()));
    QCOMPARE(log.heldLines(), 300);
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())), QList<QByteArray>{"before"});

    if (seam)
        faulty.setFault(FaultyDisk::Fault::None);
    else if (fault == QLatin1String("tmpfs-full"))
        QVERIFY(QFile::remove(disk->filePath(QStringLiteral("filler"))));
    else
        QVERIFY(remount(disk->filePath(QString()), QStringLiteral("rw")));

    log.addEvent(QStringLiteral("after"));
    expected.append("after");
    log.flush();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())), expected);
    QCOMPARE(log.lostLines(), 0);
    QCOMPARE(log.heldLines(), 0);
    QTRY_VERIFY(!log.backlogged());
    QCOMPARE(problems.size(), 1);
}

// Past the memory the writer may keep, batches are given up: the file gets the kept ones,
// then one line that says how many were lost and from when to when, then the new ones.
void TestEventLog::lossPastTheHeldBoundLeavesOneLine()
{
    if (!FileFixtures::Posix)
        QSKIP(EventLogPastDiskWrites);
    FaultyDisk faulty;
    QTemporaryDir dir;
    EventLog log(faulty);
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    QSignalSpy problems(&log, &EventLog::problemReported);
    faulty.setFault(FaultyDisk::Fault::Full);

    const QString padding(qsizetype(256) * 1024, QLatin1Char('p'));
    const int batches = int(EventLog::HeldBytes / padding.size()) + 8;
    for (int i = 0; i < batches; ++i) {
        log.addEvent(QStringLiteral("batch ") + QString::number(i) + QLatin1Char(' ') + padding);
        log.flush();
        QTest::qWait(2); // distinct stamps for the first and the last lost line
    }
    QVERIFY(log.shutdown());
    QTRY_COMPARE(problems.size(), 2);
    QVERIFY(problems.at(0).first().toString().contains(QLatin1String("kept for a later write")));
    QVERIFY(problems.at(1).first().toString().contains(QLatin1String("event log lines lost")));
    const qint64 lost = log.lostLines();
    QVERIFY(lost >= 8 && lost < batches);

    faulty.setFault(FaultyDisk::Fault::None);
    log.addEvent(QStringLiteral("after"));
    log.flush();
    QVERIFY(log.shutdown());
    QCOMPARE(log.lostLines(), lost); // given up for good, counted once

    const QList<QByteArray> lines = readLog(log.eventLogFolder()).split('\n');
    const int kept = batches - int(lost);
    QCOMPARE(lines.size(), kept + 3); // kept, the note, "after", what follows the last CR LF
    for (int i = 0; i < kept; ++i)
        QVERIFY(lines[i]
                    .mid(LogCapture::StampLength)
                    .startsWith("batch " + QByteArray::number(i) + ' '));
    QString phrase =
        QRegularExpression::escape(EventLogPhrases::linesLostBetween(u"LINES", u"FIRST", u"LAST"));
    phrase.replace(QLatin1String("LINES"), QLatin1String("(\\d+)"))
        .replace(QLatin1String("FIRST"), QLatin1String("(.{25})"))
        .replace(QLatin1String("LAST"), QLatin1String("(.{25})"));
    const QRegularExpression note(QStringLiteral("^(.{25}): ") + phrase + QStringLiteral("\r$"));
    const QRegularExpressionMatch match = note.match(QString::fromLatin1(lines[kept]));
    QVERIFY2(match.hasMatch(), lines[kept].left(200).constData());
    QCOMPARE(match.captured(2).toLongLong(), lost);
    const QString lastKept = QString::fromLatin1(lines[kept - 1].left(25));
    QVERIFY(lastKept <= match.captured(3));
    QVERIFY(match.captured(3) < match.captured(4));
    QVERIFY(match.captured(4) <= match.captured(1));
    QCOMPARE(LogCapture::messagesOf(lines[kept + 1]), QList<QByteArray>{"after"});
}

// With the descriptor table full mid-run a flush costs a failed open, reported; the process
// lives on and the lines reach the file once descriptors are free again.
void TestEventLog::descriptorsRunOutMidRun()
{
    if (!FileFixtures::Posix)
        QSKIP("Windows has no descriptor limit to squeeze (its handles are bounded by memory)");
    QTemporaryDir dir;
    EventLog log;
    QVERIFY(log.enable(dir.path(), 15, 1, true)); // the workers exist from here on
    QSignalSpy problems(&log, &EventLog::problemReported);
    {
        const DescriptorSqueeze squeeze;
        QVERIFY(squeeze.set());
        for (int flush = 0; flush < 3; ++flush) {
            log.addEvent(QStringLiteral("squeezed ") + QString::number(flush));
            log.flush();
            QVERIFY(log.shutdown());
        }
        QTRY_COMPARE(problems.size(), 1);
        QVERIFY(problems.first().first().toString().contains(QLatin1String("kept")));
        QVERIFY(!readLog(log.eventLogFolder()).contains("squeezed"));
    }
    log.addEvent(QStringLiteral("free again"));
    log.flush();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())),
             (QList<QByteArray>{"squeezed 0", "squeezed 1", "squeezed 2", "free again"}));
    QCOMPARE(log.lostLines(), 0);
}

void TestEventLog::clearEventLogs()
{
    EventLog log;
    QCOMPARE(LogCapture::clearEventLogs(log), EventLogPhrases::NotEnabled);

    QTemporaryDir dir;
    log.enable(dir.path(), 15, 1, true);
    const QDateTime old = QDateTime::currentDateTime().addDays(-15).addSecs(-60);
    const QDateTime recent = QDateTime::currentDateTime().addDays(-14).addSecs(qint64(-23) * 3600);
    auto makeFile = [&](const QString &name, const QDateTime &time) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    makeFile(QStringLiteral("EventLog2020_01_01.txt"), old);
    makeFile(QStringLiteral("eventlog_old.TXT"), old);
    makeFile(QStringLiteral("EventLog2020_01_02.txt"), recent);
    makeFile(QStringLiteral("MyEventLog.txt"), old);

    QCOMPARE(LogCapture::clearEventLogs(log), EventLogPhrases::logsDeleted(2));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("EventLog2020_01_01.txt"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("eventlog_old.TXT"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("EventLog2020_01_02.txt"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("MyEventLog.txt"))));

    makeFile(QStringLiteral("EventLog2020_01_03.txt"), old);
    QCOMPARE(LogCapture::clearEventLogs(log), EventLogPhrases::logsDeleted(1));
    QCOMPARE(LogCapture::clearEventLogs(log), EventLogPhrases::logsDeleted(0));
    log.flush();
    QVERIFY(log.shutdown());
    const QByteArray content = readLog(log.eventLogFolder());
    for (const char16_t *count : {u"2", u"1", u"0"})
        QVERIFY(content.contains(": " + EventLogPhrases::cleanUpFound(count).toUtf8() + "\r\n"));
}

// clang-format off
void TestEventLog::todaysFileThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a reader") << "fifo";
    QTest::newRow("FIFO with a reader") << "fifo-read";
    QTest::newRow("link to a file outside") << "link";
    QTest::newRow("folder") << "folder";
}
// clang-format on

// A writer never blocks on, writes through or writes into anything but a regular file of
// its own; the failure is reported once, and the kept lines reach a sound file later.
void TestEventLog::todaysFileThatIsNoFile()
{
    QFETCH(QString, kind);
    if (const char *reason = FileFixtures::unavailable(QString::fromUtf8(QTest::currentDataTag())))
        QSKIP(reason);
    QTemporaryDir dir;
    QTemporaryDir outside;
    EventLog log;
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    QSignalSpy problems(&log, &EventLog::problemReported);
    const QString today = log.eventLogFolder() + EventLog::logFileName(QDate::currentDate());
    const QString target = outside.filePath(QStringLiteral("target.txt"));
    int reader = -1;
    if (kind.startsWith(QLatin1String("fifo"))) {
        QVERIFY(FileFixtures::makeFifo(today));
        if (kind == QLatin1String("fifo-read"))
            reader = FileFixtures::openFifoReader(QFile::encodeName(today));
    } else if (kind == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("outside\r\n");
        file.close();
        QVERIFY(QFile::link(target, today));
    } else {
        QVERIFY(QDir().mkdir(today));
    }

    for (int flush = 0; flush < 2; ++flush) {
        log.addEvent(QStringLiteral("nowhere"));
        log.flush();
        QVERIFY(log.shutdown()); // the writer ended instead of hanging on the file
    }
    QTRY_COMPARE(problems.size(), 1);
    QVERIFY(problems.first().first().toString().contains(QLatin1String("kept for a later write")));
    if (reader >= 0) {
        char buffer[64];
        // No writer, nothing sent.
        QCOMPARE(FileFixtures::readDescriptor(reader, buffer, sizeof buffer), qint64(0));
        FileFixtures::closeDescriptor(reader);
    }
    if (kind == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("outside\r\n"));
    }

    // The way is clear again: the next batch is written, and a later failure is reported anew.
    QVERIFY(QFile::remove(today) || QDir().rmdir(today));
    log.addEvent(QStringLiteral("back"));
    log.flush();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())),
             (QList<QByteArray>{"nowhere", "nowhere", "back"}));
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(problems.size(), 1);
}

// A small file system as root; otherwise, and also as root, disk writes that fail as one does.
// clang-format off
void TestEventLog::fullDiskLeavesWholeLines_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("tmpfs") << true;
    QTest::newRow("writes that find the disk full") << false;
}
// clang-format on

void TestEventLog::fullDiskLeavesWholeLines()
{
    QFETCH(bool, tmpfs);
    if (!tmpfs && !FileFixtures::Posix)
        QSKIP(EventLogPastDiskWrites);
    if (tmpfs && !FileFixtures::Posix)
        QSKIP("Windows has no tmpfs to mount");
    if (tmpfs && !FileFixtures::runsAsRoot())
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("EventLog"));
    QVERIFY(QDir().mkdir(folder));
    std::unique_ptr<SmallFileSystem> disk;
    if (tmpfs) {
        disk = std::make_unique<SmallFileSystem>(folder, 64);
        if (!disk->mounted())
            QSKIP("this machine cannot mount a tmpfs");
    }
    FaultyDisk faulty;

    EventLog log(tmpfs ? DiskWrites::system() : static_cast<DiskWrites &>(faulty));
    QVERIFY(log.enable(folder, 15, 0, true));
    QSignalSpy problems(&log, &EventLog::problemReported);
    log.addEvent(QStringLiteral("before the disk filled up"));
    log.flush();
    QVERIFY(log.shutdown());
    const QByteArray before = readLog(log.eventLogFolder());
    QCOMPARE(LogCapture::messagesOf(before), QList<QByteArray>{"before the disk filled up"});

    if (tmpfs)
        QVERIFY(fillUpTo(folder, 4096));
    const QString line(200, QLatin1Char('x'));
    for (int flush = 0; flush < 2; ++flush) {
        if (!tmpfs)
            faulty.setFault(FaultyDisk::Fault::Full, 4096);
        for (int i = 0; i < 100; ++i) // 23 KB: only the start of it fits
            log.addEvent(line);
        log.flush();
        QVERIFY(log.shutdown());
        QCOMPARE(readLog(log.eventLogFolder()), before);
    }
    QTRY_COMPARE(problems.size(), 1);

    if (tmpfs)
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    else
        faulty.setFault(FaultyDisk::Fault::None);
    log.addEvent(QStringLiteral("after"));
    log.flush();
    QVERIFY(log.shutdown());
    QList<QByteArray> expected{"before the disk filled up"};
    for (int i = 0; i < 200; ++i)
        expected.append(line.toLatin1());
    expected.append("after");
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())), expected);
}

// With every write waiting on the disk, the flushes still return (the second one draws its
// turn while the first writer is stuck), the orderly exit gives up after its bound, and once the
// disk is back both batches reach the file in flush order.
// clang-format off
void TestEventLog::hungDiskHoldsNeitherFlushNorExit_data()
{
    QTest::addColumn<bool>("fsfreeze");
    QTest::newRow("frozen loop file system") << true;
    QTest::newRow("writes that hang") << false;
}
// clang-format on

void TestEventLog::hungDiskHoldsNeitherFlushNorExit()
{
    QFETCH(bool, fsfreeze);
    if (!fsfreeze && !FileFixtures::Posix)
        QSKIP(EventLogPastDiskWrites);
    if (fsfreeze && !FileFixtures::Posix)
        QSKIP("Windows has no loop file system to mount and freeze");
    if (fsfreeze && !FileFixtures::runsAsRoot())
        QSKIP("mounting a file system needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("EventLog"));
    QVERIFY(QDir().mkdir(folder));
    FaultyDisk faulty;
    EventLog log(fsfreeze ? DiskWrites::system() : static_cast<DiskWrites &>(faulty));
    {
        std::unique_ptr<FrozenFileSystem> disk;
        if (fsfreeze) {
            disk = std::make_unique<FrozenFileSystem>(folder);
            if (!disk->frozen())
                QSKIP("this machine cannot mount and freeze a loop file system");
        } else {
            faulty.setFault(FaultyDisk::Fault::Frozen);
        }
        QVERIFY(log.enable(folder, 15, 0, true));
        log.addEvent(QStringLiteral("first"));
        log.flush();
        log.addEvent(QStringLiteral("second"));
        log.flush();
        QCOMPARE(log.queuedCount(), 0);
        QVERIFY(!log.shutdown(200));
        if (fsfreeze)
            QVERIFY(disk->thaw());
        else
            faulty.setFault(FaultyDisk::Fault::None);
        QVERIFY(log.shutdown());
        QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())),
                 (QList<QByteArray>{"first", "second"}));
    }
}

void TestEventLog::backlogIsBoundedAndClears()
{
    if (!FileFixtures::Posix)
        QSKIP(EventLogPastDiskWrites);
    QTemporaryDir dir;
    // A hung disk: full blocks go to the writer at once, and it finishes none of them.
    FaultyDisk faulty;
    faulty.setFault(FaultyDisk::Fault::Frozen);
    EventLog log(faulty);
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    QSignalSpy started(&log, &EventLog::backlogStarted);
    QSignalSpy cleared(&log, &EventLog::backlogCleared);
    const QString piece(1 << 20, QLatin1Char('p'));
    const qsizetype lineBytes = piece.size(); // queued as UTF-8: 1 MiB per line
    int logged = 0;
    while (!log.backlogged() && logged < 1000) {
        log.addEvent(piece);
        ++logged;
    }
    QVERIFY(log.backlogged());
    QCOMPARE(started.size(), 1);
    QVERIFY(qint64(logged) * lineBytes <= EventLog::BacklogBytes + lineBytes + 4096);

    // Others keep logging: up to the hard cap, then lines are dropped and counted.
    for (int i = 0; i < 100; ++i)
        log.addEvent(piece);
    const int kept = logged + 100 - int(log.droppedLines());
    QVERIFY(kept < logged + 100);
    QVERIFY(qint64(kept) * lineBytes <= EventLog::HardCapBytes);
    QCOMPARE(started.size(), 1);

    log.flush();
    QVERIFY(log.backlogged()); // still held by the writer until it reports back
    faulty.setFault(FaultyDisk::Fault::None);
    QVERIFY(cleared.wait(30000));
    QCOMPARE(cleared.size(), 1);
    QVERIFY(!log.backlogged());

    log.addEvent(QStringLiteral("after"));
    log.flush();
    QVERIFY(log.shutdown());
    const QList<QByteArray> messages = LogCapture::messagesOf(readLog(log.eventLogFolder()));
    QCOMPARE(messages.size(), kept + 2);
    QCOMPARE(messages.at(kept),
             EventLogPhrases::linesDropped(QString::number(logged + 100 - kept)).toUtf8());
    QCOMPARE(messages.last(), QByteArray("after"));
}

// A reader resumed just under the mark would be paused again by its next piece: the backlog
// clears only once the count is down to the low mark, not as soon as it is under the mark.
void TestEventLog::backlogClearsOnlyBelowItsLowMark()
{
    if (!FileFixtures::Posix)
        QSKIP(EventLogPastDiskWrites);
    QTemporaryDir dir;
    // Nothing is written while the lines are logged; then the blocks go one by one, each
    // report reaching the idle GUI thread soon after its write.
    FaultyDisk faulty;
    faulty.setFault(FaultyDisk::Fault::Frozen);
    EventLog log(faulty);
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    const QString path = log.eventLogFolder() + EventLog::logFileName(QDate::currentDate());
    QSignalSpy started(&log, &EventLog::backlogStarted);
    qint64 fileBytesAtClear = -1;
    connect(&log, &EventLog::backlogCleared, this,
            [&] { fileBytesAtClear = QFileInfo(path).size(); });
    const QString piece(1 << 20, QLatin1Char('p'));
    const qsizetype lineBytes = piece.size(); // queued as UTF-8: 1 MiB per line

    // A small first batch, then a batch between the two marks that takes the count past the
    // mark. The reports come back in flush order: after the first the count is still above
    // the low mark, so only the second may clear the backlog.
    const int firstLines = 3;
    for (int i = 0; i < firstLines; ++i)
        log.addEvent(piece);
    log.flush();
    int logged = firstLines;
    while (!log.backlogged() && logged < 1000) {
        log.addEvent(piece);
        ++logged;
    }
    QVERIFY(log.backlogged());
    QVERIFY(qint64(logged - firstLines) * lineBytes > EventLog::BacklogClearBytes);
    QCOMPARE(started.size(), 1);
    log.flush();
    faulty.setFault(FaultyDisk::Fault::None);

    QTRY_VERIFY_WITH_TIMEOUT(fileBytesAtClear >= 0, 30000);
    // Full blocks reach the writer one by one, so it clears once what is not yet written is
    // down to the low mark; clearing under the high mark would leave some 31 MiB unwritten.
    const qint64 total = qint64(logged) * (LogStamp::Length + 2 + piece.size() + 2);
    QVERIFY2(total - fileBytesAtClear <= EventLog::BacklogClearBytes,
             QByteArray::number(total - fileBytesAtClear).constData());
    QVERIFY(!log.backlogged());
    QCOMPARE(started.size(), 1);
}

// A burst that never returns to the event loop: what the writer has finished makes room under
// the hard cap at once, not only when its reports are delivered by a later turn.
void TestEventLog::capFollowsTheWriterWithinOneTurn()
{
    if (!FileFixtures::Posix)
        QSKIP(EventLogPastDiskWrites);
    QTemporaryDir dir;
    FaultyDisk faulty;
    faulty.setFault(FaultyDisk::Fault::Frozen);
    EventLog log(faulty);
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    const QString path = log.eventLogFolder() + EventLog::logFileName(QDate::currentDate());
    const QString piece(1 << 20, QLatin1Char('p'));
    const qint64 lineBytes = LogStamp::Length + 2 + piece.size() + 2;
    int logged = 0;
    while (log.droppedLines() == 0 && logged < 1000) {
        log.addEvent(piece);
        ++logged;
    }
    QCOMPARE(log.droppedLines(), 1);
    const qint64 accepted = logged - 1;

    // The disk comes back; waited for without an event-loop turn.
    faulty.setFault(FaultyDisk::Fault::None);
    const qint64 handedBytes = (accepted - log.queuedCount()) * lineBytes;
    for (int i = 0; i < 3000 && QFileInfo(path).size() < handedBytes; ++i)
        QThread::msleep(10);
    QCOMPARE(QFileInfo(path).size(), handedBytes);
    QThread::msleep(200); // the writer counts a batch as done just after its last write
    log.addEvent(piece);  // counted at up to 3 MiB: room only once the writer's work is counted
    QCOMPARE(log.droppedLines(), 1);
    QVERIFY(log.shutdown());
    const QList<QByteArray> messages = LogCapture::messagesOf(readLog(log.eventLogFolder()));
    QCOMPARE(messages.size(), accepted + 2);
    QCOMPARE(messages.at(accepted), EventLogPhrases::linesDropped(u"1").toUtf8());
    QCOMPARE(messages.last(), piece.toLatin1());
}

// Full blocks go to the writer before the 5 s tick; a file is still named after the day of the
// tick that would have written them. Local midnight is put 3 to 4 s ahead, the tick 5 s ahead.
void TestEventLog::earlyBlocksGoToTheTicksDay()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoTimeZoneRule);
    const qint64 utcSeconds = QDateTime::currentSecsSinceEpoch() % 86400;
    qint64 west = ((utcSeconds - 86396) % 86400 + 86400) % 86400; // local time 23:59:56
    if (west > 43200)
        west -= 86400;
    const qint64 size = qAbs(west);
    const QByteArray rule = QByteArray("LOC") + (west < 0 ? "-" : "+") +
                            QByteArray::number(size / 3600) + ':' +
                            QByteArray::number(size / 60 % 60).rightJustified(2, '0') + ':' +
                            QByteArray::number(size % 60).rightJustified(2, '0');
    const TimeZoneRule zone(rule.constData());
    const QDate before = QDate::currentDate();
    QTemporaryDir dir;
    EventLog log;
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    const int lines = 4 * int(EventLog::BlockBytes / 100);
    for (int i = 0; i < lines; ++i)
        log.addEvent(QStringLiteral("line ") + QString::number(i) + QLatin1Char(' ') +
                     QString(64, QLatin1Char('x')));
    QVERIFY(log.queuedCount() < lines); // full blocks went ahead of the tick
    QVERIFY(QDate::currentDate() == before);
    QTRY_VERIFY_WITH_TIMEOUT(log.queuedCount() == 0, 10000); // the tick, after midnight
    QVERIFY(log.shutdown());
    const QDate after = QDate::currentDate();
    QCOMPARE(after, before.addDays(1));
    QVERIFY(!QFileInfo::exists(log.eventLogFolder() + EventLog::logFileName(before)));
    QFile file(log.eventLogFolder() + EventLog::logFileName(after));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), lines);
}

void TestEventLog::stampsAcrossDaylightSavingAndMidnight()
{
    const TimeZoneRule zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const qint64 spring = QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 autumn = QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 midnight =
        QDateTime(QDate(2024, 3, 30), QTime(23, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 newYear =
        QDateTime(QDate(2024, 12, 31), QTime(23, 0), Qt::UTC).toMSecsSinceEpoch();
    QList<qint64> instants;
    for (const qint64 edge : {midnight, spring, autumn, newYear}) {
        for (const qint64 delta : {-3600001, -60000, -1, 0, 1, 999, 59999, 60000, 3600000})
            instants << edge + delta;
    }
    // The clock set back and forth again: the cache must follow either way.
    instants << spring + 1 << midnight - 1 << autumn + 1 << spring - 1;

    // Two stamps, so that the text and the byte forms each keep their own cache.
    LogStamp stamp;
    LogStamp byteStamp;
    for (const qint64 ms : std::as_const(instants)) {
        const QString expected = QDateTime::fromMSecsSinceEpoch(ms).toString(
            QStringLiteral("yyyy/MM/dd - hh:mm:ss:zzz"));
        QCOMPARE(stamp.format(ms), expected);
        char bytes[LogStamp::Length];
        byteStamp.write(ms, bytes);
        QCOMPARE(QLatin1String(bytes, LogStamp::Length), expected);
    }
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
