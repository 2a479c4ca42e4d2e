// links: brevanto_core
#include "eventlog/eventlog_object.h"
#include "logcapture.h"
#include "platform/stringlist.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestEventLog : public QObject
{
    Q_OBJECT

private:
    static QByteArray readLog(const QString &folder)
    {
        QFile file(folder + TfrmEventLog_Object::logFileName(QDate::currentDate()));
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
};

void TestEventLog::droppedUntilEnabled()
{
    QTemporaryDir dir;
    TfrmEventLog_Object log;
    log.subErrorLog(QStringLiteral("before"));
    QCOMPARE(log.queuedCount(), 0);
    QVERIFY(log.subEnableEventLogs(dir.path() + QStringLiteral("/EventLog/"), 15, 1, true));
    log.subErrorLog(QStringLiteral("after"));
    log.tmrWriteLogTimer();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(log.eventLogFolder())), QList<QByteArray>{"after"});
}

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

void TestEventLog::enableSwitch()
{
    QFETCH(QString, folder);
    QFETCH(int, checkHours);
    QFETCH(bool, enable);
    QFETCH(bool, result);
    QFETCH(bool, clearTimer);

    QTemporaryDir dir;
    TfrmEventLog_Object log;
    QCOMPARE(log.subEnableEventLogs(dir.path() + QLatin1Char('/') + folder, 15, checkHours, enable),
             result);
    QCOMPARE(log.loggingEnabled(), result);
    QCOMPARE(log.writeTimer().enabled(), result);
    QCOMPARE(log.clearTimer().enabled(), clearTimer);
    if (enable)
        QVERIFY(log.eventLogFolder().endsWith(QLatin1String("EventLog/")));
}

void TestEventLog::lineFormatAndOrder()
{
    QTemporaryDir dir;
    TfrmEventLog_Object log;
    log.subEnableEventLogs(dir.path() + QStringLiteral("/EventLog"), 15, 1, true);
    log.subErrorLog(QStringLiteral("A"));
    log.subErrorLog(QStringLiteral("B"));
    log.subErrorLog(QStringLiteral("C"));
    log.tmrWriteLogTimer();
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

void TestEventLog::messagesTravelWhole_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("commas and quotes") << "a,\"b\",c" << QByteArray("a,\"b\",c");
    QTest::newRow("blanks and tabs") << "  lead\ttab trail  " << QByteArray("  lead\ttab trail  ");
    QTest::newRow("line break") << "one\r\ntwo" << QByteArray("one\r\ntwo");
    QTest::newRow("NUL") << QString::fromUtf16(u"be\0fore", 7) << QByteArray("be\0fore", 7);
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("outside the code page") << "Łódź €"
                                           << QByteArray("L\xf3"
                                                         "dz \x80");
}

void TestEventLog::messagesTravelWhole()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, written);

    QTemporaryDir dir;
    TfrmEventLog_Object log;
    log.subEnableEventLogs(dir.path(), 15, 1, true);
    log.subErrorLog(QStringLiteral("first"));
    log.subErrorLog(message);
    log.subErrorLog(QStringLiteral("last"));
    log.tmrWriteLogTimer();
    QVERIFY(log.shutdown());
    const QByteArray content = readLog(log.eventLogFolder());
    QVERIFY2(content.contains(": " + written + "\r\n"), content.constData());
    QVERIFY(content.endsWith(": last\r\n"));
    QVERIFY(content.indexOf(": first\r\n") < content.indexOf(": " + written + "\r\n"));
}

void TestEventLog::appendsToExistingFile()
{
    QTemporaryDir dir;
    TfrmEventLog_Object log;
    log.subEnableEventLogs(dir.path(), 15, 1, true);
    {
        QFile existing(log.eventLogFolder() +
                       TfrmEventLog_Object::logFileName(QDate::currentDate()));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("kept\r\n");
    }
    log.tmrWriteLogTimer(); // nothing queued: no writer, file untouched
    QCOMPARE(readLog(log.eventLogFolder()), QByteArray("kept\r\n"));
    log.subErrorLog(QStringLiteral("new"));
    log.tmrWriteLogTimer();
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
    std::vector<std::unique_ptr<TEventLog>> writers;
    writers.reserve(8);
    for (int i = 0; i < 8; ++i)
        writers.push_back(
            std::make_unique<TEventLog>(lock, path, QStringLiteral("batch %1\r\n").arg(i), 1));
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
        TfrmEventLog_Object log;
        log.subEnableEventLogs(dir.path(), 15, 1, true);
        folder = log.eventLogFolder();
        log.subErrorLog(QStringLiteral("just before exit"));
        // Destroyed without a flush: the orderly exit still writes it.
    }
    QCOMPARE(LogCapture::messagesOf(readLog(folder)), QList<QByteArray>{"just before exit"});
}

void TestEventLog::missingFolderLosesBatchThenResumes()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/EventLog/");
    TfrmEventLog_Object log;
    log.subEnableEventLogs(folder, 15, 1, true);
    QVERIFY(QDir(folder).removeRecursively());

    log.subErrorLog(QStringLiteral("lost"));
    log.tmrWriteLogTimer();
    QVERIFY(log.shutdown());
    QVERIFY(!QFileInfo::exists(folder)); // the flush never creates the folder

    QVERIFY(QDir().mkdir(folder));
    log.subErrorLog(QStringLiteral("back"));
    log.tmrWriteLogTimer();
    QVERIFY(log.shutdown());
    QCOMPARE(LogCapture::messagesOf(readLog(folder)), QList<QByteArray>{"back"});
}

void TestEventLog::clearEventLogs()
{
    TfrmEventLog_Object log;
    QCOMPARE(LogCapture::clearEventLogs(log), QStringLiteral("Event Logs are not enabled."));

    QTemporaryDir dir;
    log.subEnableEventLogs(dir.path(), 15, 1, true);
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
    log.tmrWriteLogTimer();
    QVERIFY(log.shutdown());
    const QByteArray content = readLog(log.eventLogFolder());
    QVERIFY(content.contains(": STATUS - subClearErrorLog [Found]: 2 Files\r\n"));
    QVERIFY(content.contains(": STATUS - subClearErrorLog [Found]: 1 Files\r\n"));
    QVERIFY(content.contains(": STATUS - subClearErrorLog [Found]: 0 Files\r\n"));
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
