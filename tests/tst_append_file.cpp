/*
 * Drives AppendFile against real files in a fresh temporary folder: appending over two opens,
 * cutting back a half-written line, reading the tail, and refusing a path where no file can be
 * opened. The tests that write close the file first and then compare its whole content on disk,
 * byte for byte. They lean on sizeAtOpen(), the size found before any write of that opening, both
 * as the point to cut back to and as the base for tail offsets.
 */
#include "platform/append_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The event log's append, on whichever system the test is built for (also under Wine).
class TestAppendFile : public QObject
{
    Q_OBJECT

private slots:
    void appendsAtTheEnd();
    void cutsBackToWhereItBegan();
    void readsTheTailWithoutMovingTheEnd();
    void refusesWhatIsNoFile_data();
    void refusesWhatIsNoFile();
};

namespace {

QByteArray contents(const QString &path)
{
    // A marker text in place of an empty array keeps an unreadable file from passing as an empty
    // one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

void TestAppendFile::appendsAtTheEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("EventLog.txt"));
    {
        AppendFile file;
        QVERIFY2(file.open(path), qPrintable(file.problem()));
        QCOMPARE(file.sizeAtOpen(), 0);
        QVERIFY(file.write("first\r\n", 7));
        QVERIFY(file.close());
    }
    AppendFile file;
    QVERIFY2(file.open(path), qPrintable(file.problem()));
    // The new object starts from what the first one left: 5 letters plus CR and LF make 7 bytes.
    QCOMPARE(file.sizeAtOpen(), 7);
    QVERIFY(file.write("second\r\n", 8));
    QVERIFY(file.close());
    QCOMPARE(contents(path), QByteArray("first\r\nsecond\r\n"));
}

void TestAppendFile::cutsBackToWhereItBegan()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("EventLog.txt"));
    QFile seed(path);
    QVERIFY(seed.open(QIODevice::WriteOnly) && seed.write("kept\r\n") == 6);
    seed.close();
    AppendFile file;
    QVERIFY2(file.open(path), qPrintable(file.problem()));
    QVERIFY(file.write("half a li", 9));
    // sizeAtOpen() is still 6 after the 9 bytes just written, so the file shrinks from 15 bytes to
    // 6.
    QVERIFY2(file.truncate(file.sizeAtOpen()), qPrintable(file.problem()));
    // Appending goes on at the new end.
    QVERIFY(file.write("next\r\n", 6));
    QVERIFY(file.close());
    QCOMPARE(contents(path), QByteArray("kept\r\nnext\r\n"));
}

// The event log reads a torn last line's end before it appends; the read must leave the
// appending at the end, and a read past the end must fail rather than return less.
void TestAppendFile::readsTheTailWithoutMovingTheEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("EventLog.txt"));
    QFile seed(path);
    QVERIFY(seed.open(QIODevice::WriteOnly) && seed.write("kept\r\ntorn\r") == 11);
    seed.close();
    AppendFile file;
    QVERIFY2(file.open(path), qPrintable(file.problem()));
    char tail[2] = {};
    // 11 - 2 = 9, so the read covers offsets 9 and 10, the "n" and the CR.
    QVERIFY(file.readAt(file.sizeAtOpen() - 2, tail, 2));
    QCOMPARE(QByteArray(tail, 2), QByteArray("n\r"));
    // From offset 10 just one byte is left of the two asked for.
    QVERIFY(!file.readAt(file.sizeAtOpen() - 1, tail, 2));
    QVERIFY(file.write("\n", 1));
    QVERIFY(file.close());
    QCOMPARE(contents(path), QByteArray("kept\r\ntorn\r\n"));
}

void TestAppendFile::refusesWhatIsNoFile_data()
{
    QTest::addColumn<bool>("folderInPlace");
    QTest::newRow("a folder in the file's place") << true;
    QTest::newRow("the folder is missing") << false;
}

void TestAppendFile::refusesWhatIsNoFile()
{
    QFETCH(bool, folderInPlace);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = folderInPlace ? dir.filePath(QStringLiteral("EventLog.txt"))
                                       : dir.filePath(QStringLiteral("gone/EventLog.txt"));
    if (folderInPlace)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("EventLog.txt")));
    AppendFile file;
    QVERIFY(!file.open(path));
    QVERIFY(!file.problem().isEmpty());
    // The failed open must leave the path as it was: still a folder in the first case, no folder
    // in the second.
    QCOMPARE(QFileInfo(path).isDir(), folderInPlace);
}

QTEST_GUILESS_MAIN(TestAppendFile)
#include "tst_append_file.moc"
