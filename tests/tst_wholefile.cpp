/*
 * Builds one kind of file system entry per data row in a new temporary folder, calls
 * readRegularFile on it, and checks the status and the bytes that come back. The data function and
 * the test are tied by the row's kind text: its ending picks what is made, and a leading "link"
 * puts that thing at a second path with a symbolic link to it at the path read. Regular files,
 * empty or linked ones included, must be read; the other kinds must each give their own status.
 */
#include "platform/wholefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Status = WholeFile::Status;

class TestWholeFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
};

// clang-format off
void TestWholeFile::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<Status>("status");

    QTest::newRow("regular file") << "regular file" << qint64(-1) << Status::Read;
    QTest::newRow("link to a regular file") << "link to a regular file" << qint64(-1) << Status::Read;
    QTest::newRow("empty file") << "empty file" << qint64(-1) << Status::Read;
    // The file written holds 5 bytes, so a cap of 5 still reads it, while the next row's cap of 4
    // must refuse it.
    QTest::newRow("exactly at the cap") << "regular file" << qint64(5) << Status::Read;
    QTest::newRow("one byte over the cap") << "regular file" << qint64(4) << Status::TooLarge;
    QTest::newRow("nothing") << "nothing" << qint64(-1) << Status::Missing;
    QTest::newRow("link to nothing") << "link to nothing" << qint64(-1) << Status::Missing;
    QTest::newRow("folder") << "folder" << qint64(-1) << Status::Folder;
    QTest::newRow("link to a folder") << "link to a folder" << qint64(-1) << Status::Folder;
    // A FIFO without a writer would block an open without O_NONBLOCK, and a read of it forever.
    QTest::newRow("FIFO") << "FIFO" << qint64(-1) << Status::NotRegular;
    QTest::newRow("link to a FIFO") << "link to a FIFO" << qint64(-1) << Status::NotRegular;
    // Would read without end.
    QTest::newRow("link to /dev/zero") << "link to /dev/zero" << qint64(-1) << Status::NotRegular;
    // Even with a cap of 1 MiB the answer must be NotRegular, not TooLarge: the kind of file
    // counts before its size.
    QTest::newRow("link to /dev/zero, capped") << "link to /dev/zero" << qint64(1024 * 1024) << Status::NotRegular;
}
// clang-format on

void TestWholeFile::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    QFETCH(qint64, cap);
    QFETCH(Status, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("file.txt"));
    const QString other = dir.filePath(QStringLiteral("other"));
    // Both a CR LF pair and a lone CR are in it, so a reader that translated line ends would fail
    // the comparison.
    const QByteArray bytes("a\r\nb\r");

    const auto linkToOther = [&] { QVERIFY(QFile::link(other, path)); };
    // The kind "nothing" matches no branch, which leaves the path without an entry.
    if (kind.endsWith(u"regular file")) {
        QFile file(kind.startsWith(u"link") ? other : path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        if (kind.startsWith(u"link"))
            linkToOther();
    } else if (kind == u"empty file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == u"link to nothing") {
        // Nothing is created at the other path, so the link dangles.
        linkToOther();
    } else if (kind.endsWith(u"folder")) {
        QVERIFY(QDir(dir.path())
                    .mkdir(kind.startsWith(u"link") ? QStringLiteral("other")
                                                    : QStringLiteral("file.txt")));
        if (kind.startsWith(u"link"))
            linkToOther();
    } else if (kind.endsWith(u"FIFO")) {
        const QString fifo = kind.startsWith(u"link") ? other : path;
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        if (kind.startsWith(u"link"))
            linkToOther();
    } else if (kind == u"link to /dev/zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    }

    const WholeFile file = readRegularFile(path, cap);
    QCOMPARE(file.status, status);
    // A refused file must not hand back part of its content.
    if (status == Status::Read)
        QCOMPARE(file.bytes, kind == u"empty file" ? QByteArray() : bytes);
    else
        QVERIFY(file.bytes.isEmpty());
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
