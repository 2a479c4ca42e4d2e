#include "eventlog/event_log.h"
#include "eventlog/log_stamp.h"
#include "faulty_disk.h"
#include "log_capture.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A small tmpfs, so that a write meets a really full disk; unmounted however the test ends.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString &where, int kibibytes)
        : m_where(QFile::encodeName(where))
    {
        const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k";
        m_mounted = ::mount("tmpfs", m_where.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_where.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_where;
    bool m_mounted = false;
};

// A small ext4 file system on a loop device, frozen so that every write to it waits: a hung
// disk. Thawed and unmounted however the test ends.
class FrozenFileSystem
{
public:
    explicit FrozenFileSystem(const QString &where) : m_where(where)
    {
        const QString image = m_images.filePath(QStringLiteral("disk.img"));
        m_mounted = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"),
                                                      image, QStringLiteral("4M")}) &&
                    run(QStringLiteral("mount"),
                        {QStringLiteral("-o"), QStringLiteral("loop"), image, m_where});
        m_frozen = m_mounted && run(QStringLiteral("fsfreeze"), {QStringLiteral("-f"), m_where});
    }
    ~FrozenFileSystem()
    {
        thaw();
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_where});
    }
    FrozenFileSystem(const FrozenFileSystem &) = delete;
    FrozenFileSystem &operator=(const FrozenFileSystem &) = delete;
    bool frozen() const { return m_frozen; }
    bool thaw()
    {
        if (m_frozen)
            m_frozen = !run(QStringLiteral("fsfreeze"), {QStringLiteral("-u"), m_where});
        return !m_frozen;
    }

private:
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir m_images;
    QString m_where;
    bool m_mounted = false;
    bool m_frozen = false;
};

// Fills the file system at folder until it is full, then frees freeBytes of it again.
bool fillUpTo(const QString &folder, qint64 freeBytes)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    qint64 size = 0;
    for (;;) {
        const ssize_t written = ::write(fd, block.constData(), size_t(block.size()));
        if (written <= 0)
            break;
        size += written;
    }
    const bool ok = errno == ENOSPC && ::ftruncate(fd, size - freeBytes) == 0;
    ::close(fd);
    return ok;
}

// Caps the address space a little above what the process maps now, so that a new thread
// asking for a large stack is refused while small allocations still work.
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap(qint64 headroom)
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly) || ::getrlimit(RLIMIT_AS, &m_old) != 0)
            return;
        const qint64 mapped =
            statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
        rlimit capped = m_old;
        capped.rlim_cur = rlim_t(mapped + headroom);
        m_set = mapped > 0 && ::setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap()
    {
        if (m_set)
            ::setrlimit(RLIMIT_AS, &m_old);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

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

// Writers of one line each, "batch 0" to "batch <count - 1>", in the order of their turns.
std::vector<std::unique_ptr<EventLogWriter>> batchWriters(const std::shared_ptr<EventLogLock> &lock,
                                                          const QString &path, int count)
{
    std::vector<std::unique_ptr<EventLogWriter>> writers;
    writers.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        writers.push_back(std::make_unique<EventLogWriter>(
            lock, path, QByteArray("batch ") + QByteArray::number(i) + "\r\n", 1));
    return writers;
}

} // namespace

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
    void writersKeepFlushOrder();
    void shutdownWritesWhatIsQueued();
    void missingFolderLosesBatchThenResumes();
    void clearEventLogs();
    void todaysFileThatIsNoFile_data();
    void todaysFileThatIsNoFile();
    void fullDiskLeavesWholeLines_data();
    void fullDiskLeavesWholeLines();
    void hungDiskHoldsNeitherFlushNorExit_data();
    void hungDiskHoldsNeitherFlushNorExit();
    void writerThatCannotStartPassesItsTurn();
    void backlogIsBoundedAndClears();
    void backlogClearsOnlyBelowItsLowMark();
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

void TestEventLog::writersKeepFlushOrder()
{
    // Writers that wait for the lock together append in the order they were created.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    auto lock = std::make_shared<EventLogLock>();
    std::vector<std::unique_ptr<EventLogWriter>> writers = batchWriters(lock, path, 8);
    lock->mutex.lock(); // held, so every writer queues up
    for (auto it = writers.rbegin(); it != writers.rend(); ++it)
        (*it)->start(); // started last-first, so the scheduler alone would scramble them
    QTest::qWait(50);
    lock->mutex.unlock();
    for (auto &writer : writers)
        QVERIFY(writer->wait(5000));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (int i = 0; i < 8; ++i)
        expected += "batch " + QByteArray::number(i) + "\r\n";
    QCOMPARE(file.readAll(), expected);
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

void TestEventLog::missingFolderLosesBatchThenResumes()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/EventLog/");
    EventLog log;
    log.enable(folder, 15, 1, true);
    QSignalSpy problems(&log, &EventLog::problemReported);
    QVERIFY(QDir(folder).removeRecursively());

    // Each flush's outcome comes back queued: shutdown waits for the writer, the events loop
    // delivers the outcome.
    const auto flushAndWait = [&](const QString &message) {
        log.addEvent(message);
        log.flush();
        const bool done = log.shutdown();
        QCoreApplication::processEvents();
        return done;
    };
    QVERIFY(flushAndWait(QStringLiteral("lost")));
    QVERIFY(flushAndWait(QStringLiteral("lost as well")));
    QVERIFY(!QFileInfo::exists(folder)); // the flush never creates the folder
    QCOMPARE(problems.size(), 1);        // once for the spell

    QVERIFY(QDir().mkdir(folder));
    QVERIFY(flushAndWait(QStringLiteral("back")));
    QCOMPARE(LogCapture::messagesOf(readLog(folder)), QList<QByteArray>{"back"});

    // A new spell of failures is reported again.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(flushAndWait(QStringLiteral("lost again")));
    QCOMPARE(problems.size(), 2);
}

void TestEventLog::clearEventLogs()
{
    EventLog log;
    QCOMPARE(LogCapture::clearEventLogs(log), QStringLiteral("Event Logs are not enabled."));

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

    QCOMPARE(LogCapture::clearEventLogs(log), QStringLiteral("2 Event Logs have been deleted."));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("EventLog2020_01_01.txt"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("eventlog_old.TXT"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("EventLog2020_01_02.txt"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("MyEventLog.txt"))));

    makeFile(QStringLiteral("EventLog2020_01_03.txt"), old);
    QCOMPARE(LogCapture::clearEventLogs(log), QStringLiteral("1 Event Log has been deleted."));
    QCOMPARE(LogCapture::clearEventLogs(log), QStringLiteral("0 Event Logs have been deleted."));
    log.flush();
    QVERIFY(log.shutdown());
    const QByteArray content = readLog(log.eventLogFolder());
    QVERIFY(content.contains(": STATUS - subClearErrorLog [Found]: 2 Files\r\n"));
    QVERIFY(content.contains(": STATUS - subClearErrorLog [Found]: 1 Files\r\n"));
    QVERIFY(content.contains(": STATUS - subClearErrorLog [Found]: 0 Files\r\n"));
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
// its own; the loss is reported once, and a later flush to a sound file works again.
void TestEventLog::todaysFileThatIsNoFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QTemporaryDir outside;
    EventLog log;
    QVERIFY(log.enable(dir.path(), 15, 0, true));
    QSignalSpy problems(&log, &EventLog::problemReported);
    const QString today = log.eventLogFolder() + EventLog::logFileName(QDate::currentDate());
    const QString target = outside.filePath(QStringLiteral("target.txt"));
    int reader = -1;
    if (kind.startsWith(QLatin1String("fifo"))) {
        QVERIFY(::mkfifo(QFile::encodeName(today).constData(), 0644) == 0);
        if (kind == QLatin1String("fifo-read"))
            reader = ::open(QFile::encodeName(today).constData(), O_RDONLY | O_NONBLOCK);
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
    QVERIFY(problems.first().first().toString().contains(QLatin1String("lines lost")));
    if (reader >= 0) {
        char buffer[64];
        QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0)); // no writer, nothing sent
        ::close(reader);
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
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())), QList<QByteArray>{"back"});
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
    if (tmpfs && geteuid() != 0)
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
        for (int i = 0; i < 200; ++i) // 40 KB: only the start of it fits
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
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())),
             (QList<QByteArray>{"before the disk filled up", "after"}));
}

// clang-format off
void TestEventLog::hungDiskHoldsNeitherFlushNorExit_data()
{
    QTest::addColumn<bool>("fsfreeze");
    QTest::newRow("frozen loop file system") << true;
    QTest::newRow("writes that hang") << false;
}
// clang-format on

// With every write waiting on the disk, the flushes still return (the second one draws its
// turn while the first writer is stuck), the orderly exit gives up after its bound, and once the
// disk is back both batches reach the file in flush order.
void TestEventLog::hungDiskHoldsNeitherFlushNorExit()
{
    QFETCH(bool, fsfreeze);
    if (fsfreeze && ::geteuid() != 0)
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

void TestEventLog::writerThatCannotStartPassesItsTurn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    auto lock = std::make_shared<EventLogLock>();
    std::vector<std::unique_ptr<EventLogWriter>> writers = batchWriters(lock, path, 3);
    // A stack larger than the address space left: the thread cannot be created.
    writers[0]->setStackSize(1u << 31);
    {
        const AddressSpaceCap cap(qint64(256) << 20);
        QVERIFY(cap.set());
        QVERIFY(!writers[0]->startOrPass());
    }
    QVERIFY(writers[1]->startOrPass());
    QVERIFY(writers[2]->startOrPass());
    QVERIFY(writers[1]->wait(5000));
    QVERIFY(writers[2]->wait(5000));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("batch 1\r\nbatch 2\r\n"));
}

void TestEventLog::backlogIsBoundedAndClears()
{
    QTemporaryDir dir;
    EventLog log;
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
    const int kept = log.queuedCount();
    QVERIFY(kept < logged + 100);
    QVERIFY(qint64(kept) * lineBytes <= EventLog::HardCapBytes);
    QCOMPARE(started.size(), 1);

    log.flush();
    QVERIFY(log.backlogged()); // still held by the writer until it reports back
    QVERIFY(cleared.wait(30000));
    QCOMPARE(cleared.size(), 1);
    QVERIFY(!log.backlogged());

    log.addEvent(QStringLiteral("after"));
    log.flush();
    QVERIFY(log.shutdown());
    const QList<QByteArray> messages = LogCapture::messagesOf(readLog(log.eventLogFolder()));
    QCOMPARE(messages.size(), kept + 2);
    QCOMPARE(messages.at(kept), "ERROR - subErrorLog: " + QByteArray::number(logged + 100 - kept) +
                                    " messages dropped, the event log queue was full");
    QCOMPARE(messages.last(), QByteArray("after"));
}

// A reader resumed just under the mark would be paused again by its next piece: the backlog
// clears only once the count is down to the low mark, not as soon as it is under the mark.
void TestEventLog::backlogClearsOnlyBelowItsLowMark()
{
    QTemporaryDir dir;
    EventLog log;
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

    QTRY_VERIFY_WITH_TIMEOUT(fileBytesAtClear >= 0, 30000);
    QCOMPARE(fileBytesAtClear, qint64(logged) * (LogStamp::Length + 2 + piece.size() + 2));
    QVERIFY(!log.backlogged());
    QCOMPARE(started.size(), 1);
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

    LogStamp stamp;
    for (const qint64 ms : std::as_const(instants)) {
        const QString expected = QDateTime::fromMSecsSinceEpoch(ms).toString(
            QStringLiteral("yyyy/MM/dd - hh:mm:ss:zzz"));
        QCOMPARE(stamp.format(ms), expected);
    }
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
