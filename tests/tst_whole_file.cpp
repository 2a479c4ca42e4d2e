#include "file_fixtures.h"
#include "platform/whole_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QMutex>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using Status = WholeFile::Status;

namespace {

constexpr char OnePartOnWindows[] =
    "Windows reads a file in one part on one thread: no parts to change the file between";

bool onWindows()
{
    return QSysInfo::kernelType() == QLatin1String("winnt");
}

} // namespace

class TestWholeFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void watcherSeesEveryByteOnce_data();
    void watcherSeesEveryByteOnce();
    void fileChangedWhileRead_data();
    void fileChangedWhileRead();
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
    QTest::newRow("device") << "device" << qint64(-1) << Status::NotRegular;
    // Opening one fails: it must be told apart before.
    QTest::newRow("Unix socket") << "Unix socket" << qint64(-1) << Status::NotRegular;
    // A regular file when looked at, a FIFO when opened: the open must neither wait for a
    // writer nor read the FIFO.
    QTest::newRow("FIFO swapped in before the open") << "FIFO swapped in" << qint64(-1) << Status::NotRegular;
}
// clang-format on

void TestWholeFile::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    QFETCH(qint64, cap);
    QFETCH(Status, status);
    if (const char *reason = FileFixtures::unavailable(kind))
        QSKIP(reason);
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
        QVERIFY(FileFixtures::makeFifo(fifo));
        if (kind.startsWith(u"link"))
            linkToOther();
    } else if (kind == u"link to /dev/zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == u"Unix socket") {
        QVERIFY(FileFixtures::makeUnixSocketFile(path));
    } else if (kind == u"FIFO swapped in") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    WholeFileReading reading;
    bool swapped = false;
    // An open that waits for the FIFO's writer is let go after a while by one, and fails the
    // row, rather than hanging the test.
    std::thread writer;
    std::atomic<bool> done{false};
    std::atomic<bool> waitedForWriter{false};
    if (kind == u"FIFO swapped in") {
        reading.beforeOpen = [&] {
            const QByteArray name = QFile::encodeName(path);
            swapped = QFile::remove(path) && FileFixtures::makeFifo(path);
            writer = std::thread([&done, &waitedForWriter, name] {
                for (int i = 0; i < 100 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!done && FileFixtures::fifoHadReader(name))
                    waitedForWriter = true;
            });
        };
    }
    const WholeFile file = readRegularFile(kind == u"device" ? QStringLiteral("/dev/null") : path,
                                           cap, nullptr, reading);
    done = true;
    if (writer.joinable())
        writer.join();
    QCOMPARE(swapped, kind == u"FIFO swapped in");
    QVERIFY(!waitedForWriter);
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
    // Windows reads a file in one part, on one thread.
    if (size > qint64(32) * 1024 * 1024 && QThread::idealThreadCount() > 1 && !onWindows())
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

// A file that grows or shrinks while it is read, one read at a time: the bytes come back as one
// pass from the start would have met them, a file that grew past the cap is refused, and the
// watcher's view counts as whole only when it saw exactly the bytes returned.
// clang-format off
void TestWholeFile::fileChangedWhileRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<Status>("status");
    QTest::addColumn<qint64>("length"); // of the bytes read: the first length of the file's
    QTest::addColumn<bool>("watchedWhole");

    // 40 bytes at first, read in parts of 16 by pieces of at most 8.
    QTest::newRow("unchanged") << "none" << qint64(-1) << Status::Read << qint64(40) << true;
    QTest::newRow("grows") << "grow" << qint64(-1) << Status::Read << qint64(44) << false;
    QTest::newRow("grows to the cap") << "grow" << qint64(44) << Status::Read << qint64(44) << false;
    QTest::newRow("grows past the cap") << "grow" << qint64(43) << Status::TooLarge << qint64(0) << false;
    QTest::newRow("grows past a cap it was at") << "grow" << qint64(40) << Status::TooLarge << qint64(0) << false;
    // Shrinks to 20 bytes after the first read: the second part comes up short, the third
    // reads nothing.
    QTest::newRow("shrinks") << "shrink" << qint64(-1) << Status::Read << qint64(20) << false;
    // The second part reads nothing, the third its bytes, as when the file was cut and written
    // again: the file ended where the second part did.
    QTest::newRow("gap before the last part") << "gap" << qint64(-1) << Status::Read << qint64(16) << false;
    // A read that fails ends it all.
    QTest::newRow("read fails") << "fail" << qint64(-1) << Status::Failed << qint64(0) << false;
}
// clang-format on

void TestWholeFile::fileChangedWhileRead()
{
    QFETCH(QString, change);
    QFETCH(qint64, cap);
    QFETCH(Status, status);
    QFETCH(qint64, length);
    QFETCH(bool, watchedWhole);
    if (onWindows())
        QSKIP(OnePartOnWindows);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("file.txt"));
    QByteArray bytes;
    for (int i = 0; i < 44; ++i)
        bytes += char('A' + i % 26);
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes.first(40)), qint64(40));
    }

    WholeFileReading reading;
    reading.partBytes = 16;
    reading.pieceBytes = 8;
    int reads = 0;
    reading.readStep = [&](const WholeFileReading::ReadAt &read, char *data, qint64 size,
                           qint64 offset, QString &errorString) -> qint64 {
        // A reader that keeps asking where nothing comes would spin for ever.
        if (++reads > 1000) {
            errorString = QStringLiteral("read without end");
            return -1;
        }
        if (reads == 2 && change == u"grow") {
            QFile out(path);
            if (!out.open(QIODevice::Append) || out.write(bytes.sliced(40)) != 4)
                return -1;
        } else if (reads == 2 && change == u"shrink") {
            if (!QFile::resize(path, 20))
                return -1;
        } else if (change == u"gap" && offset >= 16 && offset < 32) {
            return 0;
        } else if (change == u"fail" && offset >= 16) {
            errorString = QStringLiteral("the disk is gone");
            return -1;
        }
        return read(data, size, offset, errorString);
    };
    RecordingWatcher watcher(bytes);
    const WholeFile file = readRegularFile(path, cap, &watcher, reading);
    QCOMPARE(file.status, status);
    QCOMPARE(file.bytes, bytes.first(length));
    QCOMPARE(file.watchedWhole, watchedWhole);
    if (status == Status::Failed)
        QCOMPARE(file.errorString, QStringLiteral("the disk is gone"));
    QCOMPARE(watcher.begins, (std::vector<qint64>{0, 16, 32}));
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_whole_file.moc"
