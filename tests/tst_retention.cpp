// links: brevanto_core
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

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
// ignores access bits), the immutable attribute. Returns false where neither is possible.
bool protect(const QString &folder, const QString &file, bool on)
{
    if (geteuid() != 0)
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
    void linksLeadNowhere();
};

void TestRetention::hourlyCheckCountsTicks()
{
    LogCapture capture;
    capture.log.subEnableEventLogs(capture.dir.path(), 0, 2, true);
    QVERIFY(capture.log.clearTimer().enabled());
    QCOMPARE(capture.log.clearTimer().interval(), 3600000);
    QVERIFY(makeOldFile(capture.dir.filePath(QStringLiteral("EventLog2020_01_01.txt"))));

    capture.log.tmrClearEventLogTimer(); // one hour of two
    QVERIFY(!capture.log.cleanUpRunning());
    QCOMPARE(capture.take(), QStringList());
    QVERIFY(QFileInfo::exists(capture.dir.filePath(QStringLiteral("EventLog2020_01_01.txt"))));

    capture.log.tmrClearEventLogTimer();
    QVERIFY(capture.waitForCleanUp());
    QCOMPARE(capture.take(),
             QStringList{QStringLiteral("STATUS - subClearErrorLog [Found]: 1 Files")});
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
    QCOMPARE(result, QStringLiteral("1 Event Log has been deleted."));
    QCOMPARE(capture.take(),
             (QStringList{QStringLiteral("ERROR - subSearchFiles: ") + path +
                              QStringLiteral(" could not be deleted"),
                          QStringLiteral("STATUS - subClearErrorLog [Found]: 1 Files")}));
    QVERIFY(QFileInfo::exists(path));
}

void TestRetention::linksLeadNowhere()
{
    // Links inside the event folder never take the clean-up outside it.
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("EventLog2020_01_01.txt"));
    QVERIFY(makeOldFile(target));
    LogCapture capture;
    QVERIFY(QFile::link(target, capture.dir.filePath(QStringLiteral("EventLog_link.txt"))));
    QVERIFY(QFile::link(outside.path(), capture.dir.filePath(QStringLiteral("folder_link"))));

    QCOMPARE(capture.clearEventLogs(), QStringLiteral("0 Event Logs have been deleted."));
    QVERIFY(QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"
