#include "platform/whole_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QMutex>
#include <QThread>

#include <cstring>
#include <sys/stat.h>

using Status = WholeFile::Status;

class TestWholeFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void watcherSeesEveryByteOnce_data();
    void watcherSeesEveryByteOnce();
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
    const QByteArray bytes("a\r\nb\r");

    const auto linkToOther = [&] { QVERIFY(QFile::link(other, path)); };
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
    if (status == Status::Read)
        QCOMPARE(file.bytes, kind == u"empty file" ? QByteArray() : bytes);
    else
        QVERIFY(file.bytes.isEmpty());
}

namespace {

// Writes down what it is shown, and whether each piece's bytes were already in place.
class RecordingWatcher final : public WholeFileWatcher
{
public:
    explicit RecordingWatcher(const QByteArray &expected) : m_expected(expected) {}

    void partsPlanned(const std::vector<qint64> &partBegins, qint64 expectedSize) override
    {
        ++plans;
        begins = partBegins;
        size = expectedSize;
        pieces.resize(partBegins.size());
    }

    void pieceRead(int part, const char *fileBytes, qint64 offset, qint64 length) override
    {
        const bool inPlace =
            offset + length <= m_expected.size() &&
            std::memcmp(fileBytes + offset, m_expected.constData() + offset, size_t(length)) == 0;
        const QMutexLocker lock(&m_mutex);
        pieces[size_t(part)].push_back({offset, length});
        allInPlace = allInPlace && inPlace;
    }

    int plans = 0;
    std::vector<qint64> begins;
    qint64 size = -1;
    std::vector<std::vector<std::pair<qint64, qint64>>> pieces; // offset, length per part
    bool allInPlace = true;

private:
    const QByteArray m_expected;
    QMutex m_mutex;
};

} // namespace

// However the file is cut into parts and pieces, each byte is shown once, in its part and in
// order, and is in place when shown. A file of many megabytes is read in parts at once.
void TestWholeFile::watcherSeesEveryByteOnce_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one piece") << qint64(1000);
    QTest::newRow("several pieces") << qint64(3 * 1024 * 1024 + 7);
    QTest::newRow("several parts") << qint64(40 * 1024 * 1024 + 3);
}

void TestWholeFile::watcherSeesEveryByteOnce()
{
    QFETCH(qint64, size);
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), size);
    out.close();

    RecordingWatcher watcher(bytes);
    const WholeFile file = readRegularFile(path, -1, &watcher);
    QCOMPARE(file.status, Status::Read);
    QVERIFY(file.bytes == bytes);
    if (size == 0) {
        QCOMPARE(watcher.plans, 0); // nothing to read, nothing planned
        QVERIFY(!file.watchedWhole);
        return;
    }
    QVERIFY(file.watchedWhole);
    QCOMPARE(watcher.plans, 1);
    QCOMPARE(watcher.size, size);
    QVERIFY(watcher.allInPlace);
    QCOMPARE(watcher.begins.front(), qint64(0));
    if (size > qint64(32) * 1024 * 1024 && QThread::idealThreadCount() > 1)
        QVERIFY(watcher.begins.size() > 1);
    for (size_t part = 0; part < watcher.begins.size(); ++part) {
        qint64 next = watcher.begins[part];
        for (const auto &[offset, length] : watcher.pieces[part]) {
            QCOMPARE(offset, next);
            QVERIFY(length > 0);
            next += length;
        }
        const qint64 end = part + 1 < watcher.begins.size() ? watcher.begins[part + 1] : size;
        QCOMPARE(next, end);
    }
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_whole_file.moc"
