/*
 * Puts a link, a folder, a FIFO or a device where the play list belongs, starts a PlayListRunner
 * on that folder and checks how the start ends. A regular file behind a link is loaded, a folder
 * or a dangling link counts as missing, and a FIFO or /dev/zero is refused as no regular file. The
 * last two differ in the boxes, the status and the log lines they leave.
 */
#include "file_fixtures.h"
#include "log_capture.h"
#include "playlist/playlist_runner.h"
#include "playlist/runner_phrases.h"
#include "recording_reporter.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

class FakeHost : public PlayListHost
{
public:
    QStringList status;

    bool serverConnected() override { return true; }
    bool sendToServer(const QString &) override { return true; }
    int playListIntervalSeconds() override { return 3; }
    bool waitForAcknowledgement() override { return false; }
    void writeStatus(const QString &text) override { status.append(text); }
};

} // namespace

// What the play list load makes of something other than a regular file in the play list's
// place: it never blocks on it or reads it without end.
class TestPlayListFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyARegularFileIsLoaded_data();
    void onlyARegularFileIsLoaded();
};

// clang-format off
void TestPlayListFile::onlyARegularFileIsLoaded_data()
{
    // The test reads these words with startsWith and endsWith to choose what to create, so
    // rewording a kind changes its set-up.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("link to a regular file") << "link to a regular file" << "loaded";
    QTest::newRow("folder") << "folder" << "missing";
    QTest::newRow("link to a folder") << "link to a folder" << "missing";
    QTest::newRow("link to nothing") << "link to nothing" << "missing";
    QTest::newRow("FIFO without a writer") << "FIFO" << "unreadable";
    QTest::newRow("link to a FIFO") << "link to a FIFO" << "unreadable";
    QTest::newRow("link to /dev/zero") << "link to /dev/zero" << "unreadable";
}
// clang-format on

void TestPlayListFile::onlyARegularFileIsLoaded()
{
    QFETCH(QString, kind);
    QFETCH(QString, outcome);
    if (const char *reason = FileFixtures::unavailable(kind))
        QSKIP(reason);
    LogCapture capture;
    // The slash is needed because the file name is simply appended, and the runner gets this same
    // string.
    const QString folder = capture.dir.path() + QLatin1Char('/');
    const QString path = folder + PlayListRunner::PlayListFileName;
    // Where the links point. For "link to nothing" it is never created, which leaves the link
    // dangling.
    const QString other = folder + QStringLiteral("other");
    if (kind == u"link to a regular file") {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("7,a\r\n5,b\r\n");
    } else if (kind.endsWith(u"folder")) {
        QVERIFY(QDir().mkdir(kind == u"folder" ? path : other));
    } else if (kind.endsWith(u"FIFO")) {
        QVERIFY(FileFixtures::makeFifo(kind == u"FIFO" ? path : other));
    }
    // Must come before the general case, since this kind starts with "link" as well and would
    // otherwise point to other.
    if (kind == u"link to /dev/zero")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (kind.startsWith(u"link"))
        QVERIFY(QFile::link(other, path));

    RecordingReporter errors;
    // A reference, so boxes shown later by the runner are seen through it.
    const QStringList &boxes = errors.boxes;
    FakeHost host;
    PlayListRunner runner(&host, &capture.log, folder, nullptr, PlayListTimings{}, &errors);
    runner.startPlayList();

    if (outcome == u"loaded") {
        QVERIFY(runner.active());
        QCOMPARE(runner.playList().size(), 2);
        QVERIFY(boxes.isEmpty());
        return;
    }
    QVERIFY(!runner.active());
    QVERIFY(!runner.timer().enabled());
    QCOMPARE(runner.playList().size(), 0);
    if (outcome == u"missing") {
        // A missing list brings two boxes, one naming the path and one saying that it cannot run.
        // An unreadable list brings only the second.
        QCOMPARE(boxes, (QStringList{RunnerPhrases::fileMissingBox(path),
                                     RunnerPhrases::CannotRunBox.toString()}));
        QCOMPARE(host.status, QStringList{RunnerPhrases::fileMissingStatus(path)});
        QCOMPARE(capture.take(), QStringList{RunnerPhrases::fileMissing(path)});
    } else {
        const QString text =
            RunnerPhrases::runFailure(QStringLiteral("Cannot open file \"") + path +
                                      QStringLiteral("\". Not a regular file"));
        QCOMPARE(boxes, QStringList{RunnerPhrases::CannotRunBox.toString()});
        QCOMPARE(host.status, QStringList{text});
        QCOMPARE(capture.take(), QStringList{text});
    }
}

QTEST_GUILESS_MAIN(TestPlayListFile)
#include "tst_playlist_file.moc"
