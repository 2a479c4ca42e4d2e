#include "app/latency_timeline.h"
#include "app/playlist_filter_model.h"
#include "app/playlist_model.h"
#include "app/playlist_window.h"
#include "app/status_pane.h"
#include "eventlog/event_log.h"
#include "fake_playlist_host.h"
#include "file_fixtures.h"
#include "link/link_phrases.h"
#include "link/server_link.h"
#include "log_capture.h"
#include "loopback_ports.h"
#include "platform/error_reporter.h"
#include "platform/wine_detection.h"
#include "playlist/line_length_limit.h"
#include "playlist/runner_phrases.h"
#include "playlist/trace_writer.h"
#include "program_fixture.h"
#include "test_support.h"

#include <QAccessible>
#include <QDate>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

namespace {

// The window's parts, found by their component names.
QTableView *tableOf(const PlayListWindow *window)
{
    return window->findChild<QTableView *>(QStringLiteral("playListTable"));
}

QLineEdit *filterEditOf(const PlayListWindow *window)
{
    return window->findChild<QLineEdit *>(QStringLiteral("filterEdit"));
}

QLabel *warningLabelOf(const PlayListWindow *window)
{
    return window->findChild<QLabel *>(QStringLiteral("warningLabel"));
}

QPushButton *startFromLineButtonOf(const PlayListWindow *window)
{
    return window->findChild<QPushButton *>(QStringLiteral("startFromLineButton"));
}

QLabel *messageLabelOf(const PlayListWindow *window)
{
    return window->findChild<QLabel *>(QStringLiteral("messageLabel"));
}

// A loopback server that keeps what it received and may answer every piece with "*".
class EchoServer : public QObject
{
public:
    explicit EchoServer(bool acknowledge) : m_acknowledge(acknowledge)
    {
        TestSupport::listenOnSettingsPort(m_server);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = m_server.nextPendingConnection()) {
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                    bytes += peer->readAll();
                    if (m_acknowledge)
                        peer->write("*");
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray bytes;

private:
    QTcpServer m_server;
    bool m_acknowledge;
};

QString cell(const QAbstractItemModel &model, int row, int column)
{
    return model.index(row, column).data().toString();
}

// The figures of a row: sent, acknowledged, NOT Sent, follow-ups.
QStringList figures(const PlayListModel &model, int row)
{
    return {cell(model, row, PlayListModel::SentColumn),
            cell(model, row, PlayListModel::AcknowledgedColumn),
            cell(model, row, PlayListModel::NotSentColumn),
            cell(model, row, PlayListModel::FollowUpColumn)};
}

constexpr int MsPerIntervalUnit = 100;

} // namespace

class TestPlayListWindow : public QObject
{
    Q_OBJECT

private:
    // A runner on a play list file and a model fed as the play session feeds it.
    struct Bench
    {
        QTemporaryDir dir;
        FakePlayListHost host;
        PlayListModel model;
        std::unique_ptr<PlayListRunner> runner;

        explicit Bench(const QByteArray &playList)
        {
            QFile file(dir.filePath(PlayListRunner::PlayListFileName));
            if (file.open(QIODevice::WriteOnly))
                file.write(playList);
            file.close();
            runner =
                std::make_unique<PlayListRunner>(&host, nullptr, dir.path() + QLatin1Char('/'));
            QObject::connect(runner.get(), &PlayListRunner::lineOutcome, &model,
                             &PlayListModel::take);
            QObject::connect(runner.get(), &PlayListRunner::positionChanged, &model,
                             &PlayListModel::setPlayPosition);
            QObject::connect(runner.get(), &PlayListRunner::playListLoaded, &model,
                             [this] { model.setLines(runner->playList()); });
        }
        // Play Events, with the ticks driven by the test instead of the timer.
        void start()
        {
            runner->startPlayList();
            runner->timer().setEnabled(false);
        }
        void tick() { runner->tick(); }
    };

    // The program against a loopback server with a play list, its Play List window open.
    PlayListWindow *openWindow(ProgramFixture &fixture, const QByteArray &playList,
                               quint16 port = 0, bool waitAck = false)
    {
        fixture.writeSettings(port ? TestSupport::playSettings(port, waitAck)
                                   : QByteArray("[Brevanto_DI_Server]\r\nEnable=0\r\n"));
        fixture.writeFile(PlayListRunner::PlayListFileName, playList);
        fixture.timings.playList.msPerIntervalSecond = MsPerIntervalUnit;
        if (!fixture.start())
            return nullptr;
        fixture.action("playListAction")->trigger();
        PlayListWindow *window = fixture.window()->playListWindow();
        if (window && !QTest::qWaitFor([window] { return window->fileRead(); }))
            return nullptr;
        return window;
    }

private Q_SLOTS:

    void onlyChangedRowsAreSignalled();
    void figuresFollowTheRun_data();
    void figuresFollowTheRun();
    void latencyMarks_data();
    void latencyMarks();
    void filterSearchesOffTheGuiThread();
    void filter_data();
    void filter();
    void warningLine_data();
    void warningLine();
    void fifoAsThePlayList();
    void goToLine();
    void reportModelAndTraceAgree();
    void startFromThisLineSendsItFirst_data();
    void startFromThisLineSendsItFirst();
    void startFromLineNoLongerInTheList();
    void startFromLineAfterTheFileChanged_data();
    void startFromLineAfterTheFileChanged();
    void placementRememberedApartFromTheMainWindow();
    void layoutKeysAndNames();
};

void TestPlayListWindow::onlyChangedRowsAreSignalled()
{
    QByteArray list;
    for (int i = 1; i <= 20000; ++i)
        list += "5,Line " + QByteArray::number(i) + "\r\n";
    Bench bench(list);
    bench.start();
    QCOMPARE(bench.model.rowCount(), 20000);

    // Through the window's filter too: the lines holding "Line 7" (7, 70 to 79, and so on).
    PlayListFilterModel proxy;
    proxy.setSourceModel(&bench.model);
    proxy.setFilterText(QStringLiteral("line 7"));
    QTRY_VERIFY(!proxy.searching());

    QSignalSpy changed(&bench.model, &QAbstractItemModel::dataChanged);
    QSignalSpy proxyChanged(&proxy, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&bench.model, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&proxy, &QAbstractItemModel::layoutChanged);
    for (int tick = 1; tick <= 8; ++tick) {
        changed.clear();
        proxyChanged.clear();
        bench.tick();
        // The row left, the row played: each signalled alone across all its columns.
        QSet<int> rows;
        for (const QList<QVariant> &args : changed) {
            const auto from = args.at(0).value<QModelIndex>();
            const auto to = args.at(1).value<QModelIndex>();
            QCOMPARE(from.row(), to.row());
            QCOMPARE(from.column(), 0);
            QCOMPARE(to.column(), PlayListModel::ColumnCount - 1);
            rows.insert(from.row());
        }
        QSet<int> expected{tick - 1};
        if (tick > 1)
            expected.insert(tick - 2);
        QCOMPARE(rows, expected);
        // The filter passes on only the row it shows (line 7), mapped to its own row 0.
        for (const QList<QVariant> &args : proxyChanged)
            QCOMPARE(args.at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(proxyChanged.isEmpty(), tick != 7 && tick != 8);
    }
    QCOMPARE(reset.count(), 0);
    QCOMPARE(layout.count(), 0);
    QCOMPARE(proxy.rowCount(), 1111);

    // Play pressed again on the same file keeps the figures and resets nothing.
    bench.start();
    QCOMPARE(reset.count(), 0);
    QCOMPARE(cell(bench.model, 0, PlayListModel::SentColumn), QStringLiteral("1"));
}

// clang-format off
void TestPlayListWindow::figuresFollowTheRun_data()
{
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<bool>("sendsFail");
    QTest::addColumn<int>("switchAt"); // the tick acknowledgement mode is switched on at, or -1
    QTest::addColumn<QList<QStringList>>("expected"); // per row: sent, ack, NOT Sent, follow-up

    // Four ticks over three lines: line 1 twice. "7" is followed by "200" each time, "8" by
    // "201" after it.
    QTest::newRow("timed") << false << false << -1 << QList<QStringList>{ {"2", "", "", "2"}, {"1", "", "", "1"}, {"1", "", "", ""}};
    QTest::newRow("acknowledgement mode") << true << false << -1 << QList<QStringList>{{"2", "2", "", "2"}, {"1", "1", "", "1"}, {"1", "1", "", ""}};
    // Each line and each follow-up that did not go out is one "NOT Sent".
    QTest::newRow("sends fail") << false << true << -1 << QList<QStringList>{ {"", "", "4", ""}, {"", "", "2", ""}, {"", "", "1", ""}};
    // The server answers every line; only the "*" of a line that waited for one counts.
    QTest::newRow("switched to acknowledgement mode") << false << false << 3 << QList<QStringList>{{"2", "1", "", "2"}, {"1", "", "", "1"}, {"1", "", "", ""}};
}
// clang-format on

void TestPlayListWindow::figuresFollowTheRun()
{
    QFETCH(bool, waitAck);
    QFETCH(bool, sendsFail);
    QFETCH(int, switchAt);
    QFETCH(QList<QStringList>, expected);
    const bool acknowledged = waitAck || switchAt >= 0; // the server sends "*"

    Bench bench("7,A\r\n8,B\r\n5,C\r\n");
    bench.host.waitAck = waitAck;
    bench.host.sendsFail = sendsFail;
    QSignalSpy latencies(&bench.model, &PlayListModel::latencyMeasured);
    QSignalSpy current(&bench.model, &PlayListModel::currentRowChanged);
    bench.start();
    QCOMPARE(bench.model.currentRow(), -1);
    for (int tick = 0; tick < 4; ++tick) {
        if (tick == switchAt)
            bench.host.waitAck = true;
        bench.tick();
        if (acknowledged) {
            // The line's "*" and then the follow-up's: only the first is the line's answer.
            bench.runner->takeAcknowledgement(QStringLiteral("*"));
            bench.runner->takeAcknowledgement(QStringLiteral("*"));
        }
    }
    for (int row = 0; row < 3; ++row)
        QCOMPARE(figures(bench.model, row), expected.at(row));

    QCOMPARE(bench.model.currentRow(), 0);
    QCOMPARE(current.count(), 4);
    QVERIFY(bench.model.index(0, 0).data(Qt::BackgroundRole).isValid());
    const QString lastSent = cell(bench.model, 1, PlayListModel::LastSentColumn);
    if (sendsFail) {
        QVERIFY(lastSent.isEmpty());
        QVERIFY(bench.model.index(1, 0).data(Qt::BackgroundRole).isValid());
    } else {
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$"))
                     .match(lastSent)
                     .hasMatch(),
                 qPrintable(lastSent));
    }
    QCOMPARE(latencies.count(), acknowledged ? 4 : 0);
    QCOMPARE(cell(bench.model, 2, PlayListModel::LatencyColumn).isEmpty(), !acknowledged);
}

// clang-format off
void TestPlayListWindow::latencyMarks_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("p95");

    QList<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.append(i);
    QTest::newRow("1 to 100, newest smallest") << hundred << 50.0 << 95.0;
    QTest::newRow("one") << QList<double>{7.5} << 7.5 << 7.5;
    QTest::newRow("none") << QList<double>{} << 0.0 << 0.0;
    // Past capacity the oldest leave: 1000 ms at first, then only 2 ms.
    QList<double> wrapped(LatencyTimeline::Capacity, 1000.0);
    wrapped += QList<double>(LatencyTimeline::Capacity, 2.0);
    QTest::newRow("oldest dropped") << wrapped << 2.0 << 2.0;
}
// clang-format on

void TestPlayListWindow::latencyMarks()
{
    QFETCH(QList<double>, values);
    QFETCH(double, median);
    QFETCH(double, p95);

    LatencyTimeline timeline;
    for (double value : values)
        timeline.addLatency(value);
    QCOMPARE(timeline.median(), median);
    QCOMPARE(timeline.p95(), p95);
    QCOMPARE(qsizetype(timeline.values().size()),
             std::min(values.size(), qsizetype(LatencyTimeline::Capacity)));
    if (!values.isEmpty())
        QCOMPARE(timeline.values().back(), values.last());
    // "1 acknowledgement", not "1 acknowledgements".
    if (values.size() == 1)
        QCOMPARE(timeline.summaryText(), QStringLiteral("last 1 acknowledgement, max 7.5 ms"));
    else if (!values.isEmpty())
        QVERIFY(timeline.summaryText().contains(QLatin1String(" acknowledgements, max ")));
    // A y axis from 0 in a few round steps up to the largest value shown, no further.
    const std::vector<double> ticks = timeline.axisTicks();
    if (values.isEmpty()) {
        QVERIFY(ticks.empty());
    } else {
        const std::vector<double> shownValues = timeline.values();
        const double largest = *std::max_element(shownValues.begin(), shownValues.end());
        QVERIFY(ticks.size() >= 2 && ticks.size() <= 5);
        QCOMPARE(ticks.front(), 0.0);
        QVERIFY(ticks.back() <= std::max(largest, 1.0) * 1.1);
        QVERIFY(ticks.back() >= largest / 2);
    }
    timeline.resize(timeline.sizeHint());
    QVERIFY(!timeline.grab().isNull()); // draws without any value too
}

// A new filter text leaves the rows shown as they are until the search, on its worker, is
// done; a search made stale by newer text is dropped, and its result never shows.
void TestPlayListWindow::filterSearchesOffTheGuiThread()
{
    QByteArray list;
    for (int i = 1; i <= 200000; ++i)
        list += "5,Line " + QByteArray::number(i) + "\r\n";
    Bench bench(list);
    bench.start();
    PlayListFilterModel proxy;
    proxy.setSourceModel(&bench.model);
    QSignalSpy applied(&proxy, &PlayListFilterModel::filterApplied);
    QCOMPARE(proxy.rowCount(), 200000);

    proxy.setFilterText(QStringLiteral("Line 1999"));
    QVERIFY(proxy.searching());
    QCOMPARE(proxy.rowCount(), 200000); // nothing searched on this thread
    proxy.setFilterText(QStringLiteral("line 12345"));
    QTRY_VERIFY(!proxy.searching());
    QCOMPARE(applied.size(), 1);
    QCOMPARE(proxy.rowCount(), 11); // 12345 and 123450 to 123459
    QCOMPARE(proxy.mapToSource(proxy.index(0, 0)).row(), 12344);
    QCOMPARE(proxy.mapFromSource(bench.model.index(123449, 0)).row(), 1);
    QVERIFY(!proxy.mapFromSource(bench.model.index(0, 0)).isValid());

    proxy.setFilterText(QString());
    QCOMPARE(proxy.rowCount(), 200000);
}

// clang-format off
void TestPlayListWindow::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lines"); // the line numbers shown

    QTest::newRow("none") << QString() << QStringLiteral("1 2 3 4");
    QTest::newRow("any case") << QStringLiteral("zürich") << QStringLiteral("2 4");
    // The filter reads the whole line, not the part a cell shows.
    QTest::newRow("past the shown part") << QStringLiteral("tail") << QStringLiteral("3");
    QTest::newRow("nothing") << QStringLiteral("Bern") << QString();
}
// clang-format on

void TestPlayListWindow::filter()
{
    QFETCH(QString, text);
    QFETCH(QString, lines);

    ProgramFixture fixture;
    const QByteArray longLine =
        "5," + QByteArray(PlayListModel::ShownCharacters + 40, 'x') + "tail";
    PlayListWindow *window = openWindow(fixture, "\xef\xbb\xbf"
                                                 "7,Basel\r\n8,Z\xc3\x9cRICH\r\n" +
                                                     longLine + "\r\n5,zürich\r\n");
    QVERIFY(window);
    QTRY_VERIFY(window->isVisible());
    const QAbstractItemModel *shown = tableOf(window)->model();
    QCOMPARE(shown->rowCount(), 4);
    QVERIFY(cell(*shown, 2, PlayListModel::TextColumn).size() < PlayListModel::ShownCharacters + 5);
    QCOMPARE(shown->index(2, PlayListModel::TextColumn).data(Qt::ToolTipRole).toString(),
             QString::fromLatin1(longLine));

    filterEditOf(window)->setText(QStringLiteral("no such text"));
    filterEditOf(window)->setText(text);
    auto shownLines = [shown] {
        QStringList numbers;
        for (int row = 0; row < shown->rowCount(); ++row)
            numbers.append(cell(*shown, row, PlayListModel::LineColumn));
        return numbers.join(QLatin1Char(' '));
    };
    QTRY_COMPARE(shownLines(), lines);
}

// clang-format off
void TestPlayListWindow::warningLine_data()
{
    QTest::addColumn<QByteArray>("playList");
    QTest::addColumn<QString>("warning"); // a part of the line; empty: no line shown
    QTest::addColumn<QList<int>>("marked"); // the rows marked as warned of

    QTest::newRow("clean") << QByteArray("7,A\r\n8,B\r\n") << QString() << QList<int>{};
    QTest::newRow("UTF-8 without a mark") << QByteArray("7,Z\xc3\xbcrich\r\n") << QStringLiteral("without a byte-order mark (sent as windows-1252): line 1") << QList<int>{0};
    QTest::newRow("empty line") << QByteArray("7,A\r\n\r\n8,B\r\n") << QStringLiteral("acknowledgement mode stops there): line 2") << QList<int>{1};
    QTest::newRow("NUL and an escape") << QByteArray("7,A\r\n7,\0B\r\n5,C\r\n8,\x1b\r\n", 21) << QStringLiteral("2 lines with NUL or other control characters: lines 2, 4") << QList<int>{1, 3};
    QTest::newRow("line over the limit") << "7,A\r\n" + QByteArray(LineLengthLimit::MaxLineBytes + 1, 'x') << QStringLiteral(": Line 2 is longer than 1048576 bytes (1 MiB)") << QList<int>{};
}
// clang-format on

void TestPlayListWindow::warningLine()
{
    QFETCH(QByteArray, playList);
    QFETCH(QString, warning);
    QFETCH(QList<int>, marked);

    ProgramFixture fixture;
    PlayListWindow *window = openWindow(fixture, playList);
    QVERIFY(window);
    const QStringList paneBefore = fixture.statusPane()->lines();
    QCOMPARE(warningLabelOf(window)->isVisible(), !warning.isEmpty());
    QVERIFY2(warningLabelOf(window)->text().contains(warning),
             qPrintable(warningLabelOf(window)->text()));
    // The rows it names are marked in the table, and only those.
    QList<int> shownMarked;
    const QAbstractItemModel *shown = tableOf(window)->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QModelIndex line = shown->index(row, PlayListModel::LineColumn);
        if (line.data(PlayListModel::WarnedRole).toBool()) {
            shownMarked.append(row);
            QVERIFY(!line.data(Qt::DecorationRole).value<QIcon>().isNull());
        }
    }
    QCOMPARE(shownMarked, marked);
    // The warnings go to the window alone.
    QCOMPARE(fixture.statusPane()->lines(), paneBefore);
    for (const QString &line : fixture.program->eventLog->queuedLines())
        QVERIFY2(!line.contains(QLatin1String("Play list:")), qPrintable(line));
}

// Ctrl+G and a number select that line and show it, even past the filter; a number beyond the
// list selects nothing and says so.
void TestPlayListWindow::goToLine()
{
    ProgramFixture fixture;
    QByteArray playList;
    for (int line = 1; line <= 200; ++line)
        playList += "5,line " + QByteArray::number(line) + "\r\n";
    PlayListWindow *window = openWindow(fixture, playList);
    QVERIFY(window);
    QTRY_VERIFY(window->isVisible());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("goToLineEdit"));
    QVERIFY(field);
    QVERIFY(!field->accessibleName().isEmpty());
    QTableView *table = tableOf(window);

    filterEditOf(window)->setText(QStringLiteral("line 2"));
    QTRY_VERIFY(table->model()->rowCount() < 200);
    QTest::keyClick(window, Qt::Key_G, Qt::ControlModifier);
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("150"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(window->selectedRow(), 149);
    QCOMPARE(table->model()->rowCount(), 200); // the filter hid "line 150"
    QVERIFY(table->viewport()->rect().contains(
        table->visualRect(table->selectionModel()->currentIndex()).center()));
    QVERIFY(table->hasFocus());

    auto *message = window->findChild<QLabel *>(QStringLiteral("messageLabel"));
    QVERIFY(!window->goToLine(201));
    QCOMPARE(window->selectedRow(), 149);
    QCOMPARE(message->text(), QStringLiteral("No line 201: the list has 200"));
    QVERIFY(window->goToLine(1));
    QCOMPARE(window->selectedRow(), 0);
    QVERIFY(message->text().isEmpty());
}

// A FIFO without a writer where the list should be: the window says it cannot read it instead
// of waiting for a writer, and it closes (its destruction waits for the read) at once.
void TestPlayListWindow::fifoAsThePlayList()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoFifos);
    ProgramFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\r\nEnable=0\r\n");
    QVERIFY(FileFixtures::makeFifo(fixture.folder() + PlayListRunner::PlayListFileName));
    QVERIFY(fixture.start());
    fixture.action("playListAction")->trigger();
    PlayListWindow *window = fixture.window()->playListWindow();
    QVERIFY(window);
    QTRY_VERIFY(window->fileRead());
    QVERIFY2(warningLabelOf(window)->text().endsWith(QLatin1String(": Not a regular file")),
             qPrintable(warningLabelOf(window)->text()));
    QCOMPARE(window->model()->rowCount(), 0);
    fixture.program.reset();
}

// The run report, the window's table and the trace take the same outcomes: the same lines sent
// and acknowledged, the same follow-ups, the same latencies.
void TestPlayListWindow::reportModelAndTraceAgree()
{
    EchoServer server(true);
    ProgramFixture fixture;
    QTemporaryDir traceFolder;
    TraceWriter trace;
    QVERIFY(trace.open(traceFolder.filePath(QStringLiteral("trace.jsonl"))));
    PlayListWindow *window = openWindow(fixture, "7,A\r\n8,B\r\n5,C\r\n", server.port(), true);
    QVERIFY(window);
    PlaySession *session = fixture.session();
    session->attachTrace(trace);
    QTRY_VERIFY(session->primaryLink()->isConnected());
    fixture.startButton()->click();
    // Round the list and into the second pass; stopped while the fifth line waits for its "*".
    QTRY_VERIFY_WITH_TIMEOUT(session->report().linesSent() >= 5, 15000);
    fixture.stopButton()->click();
    QTRY_COMPARE(session->report().linesAwaitingAcknowledgement(), 0);
    QVERIFY(trace.finish());

    QFile file(trace.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<int, int> tracedSent, tracedFollowUps, tracedAcknowledged;
    QMap<int, qint64> lastLatencyUs;
    qint64 largestLatencyUs = -1;
    for (const QByteArray &record : file.readAll().split('\n')) {
        const QJsonObject json = QJsonDocument::fromJson(record).object();
        const QString event = json.value(QStringLiteral("event")).toString();
        const int row = json.value(QStringLiteral("line")).toInt() - 1;
        if (event == QLatin1String("sent"))
            ++tracedSent[row];
        else if (event == QLatin1String("followUp"))
            ++tracedFollowUps[row];
        else if (event == QLatin1String("acknowledged") &&
                 json.contains(QStringLiteral("latencyUs"))) {
            const qint64 us = json.value(QStringLiteral("latencyUs")).toInteger();
            ++tracedAcknowledged[row];
            lastLatencyUs[row] = us;
            largestLatencyUs = std::max(largestLatencyUs, us);
        }
    }

    const RunReport &report = session->report();
    const PlayListModel &model = *window->model();
    int sent = 0;
    int followUps = 0;
    int acknowledged = 0;
    for (int row = 0; row < 3; ++row) {
        const QStringList shown = figures(model, row);
        QCOMPARE(shown.at(0), QString::number(tracedSent.value(row)));
        QCOMPARE(shown.at(1), QString::number(tracedAcknowledged.value(row)));
        QCOMPARE(shown.at(3), tracedFollowUps.value(row)
                                  ? QString::number(tracedFollowUps.value(row))
                                  : QString());
        QCOMPARE(cell(model, row, PlayListModel::LatencyColumn),
                 QString::number(float(double(lastLatencyUs.value(row)) / 1000.0), 'f', 1));
        sent += tracedSent.value(row);
        followUps += tracedFollowUps.value(row);
        acknowledged += tracedAcknowledged.value(row);
    }
    QCOMPARE(report.linesSent(), sent);
    QCOMPARE(report.followUpsSent(), followUps);
    QCOMPARE(report.linesAcknowledged(), acknowledged);
    QCOMPARE(report.acknowledgementLatency().count(), acknowledged);
    QCOMPARE(report.acknowledgementLatency().max(), double(largestLatencyUs) / 1000.0);
}

// clang-format off
void TestPlayListWindow::startFromThisLineSendsItFirst_data()
{
    QTest::addColumn<bool>("waitAck");
    QTest::newRow("timed") << false;
    QTest::newRow("acknowledgement mode") << true;
}
// clang-format on

void TestPlayListWindow::startFromThisLineSendsItFirst()
{
    QFETCH(bool, waitAck);

    EchoServer server(waitAck);
    ProgramFixture fixture;
    PlayListWindow *window =
        openWindow(fixture, "7,A\r\n5,B\r\n8,C\r\n5,D\r\n", server.port(), waitAck);
    QVERIFY(window);
    QTRY_VERIFY(fixture.session()->primaryLink()->isConnected());
    QVERIFY(!startFromLineButtonOf(window)->isEnabled());

    // Line 3 picked through the filter, where it is the only row.
    filterEditOf(window)->setText(QStringLiteral("8,"));
    QTRY_COMPARE(tableOf(window)->model()->rowCount(), 1);
    tableOf(window)->selectRow(0);
    QCOMPARE(window->selectedRow(), 2);
    QVERIFY(startFromLineButtonOf(window)->isEnabled());
    startFromLineButtonOf(window)->click();
    QVERIFY(fixture.session()->runner().active());

    // The first send one second later, then on from there; the follow-up state is Play's:
    // nothing answered a "7" yet, so the "8" gets no "201".
    QTRY_VERIFY_WITH_TIMEOUT(server.bytes.size() >= 9, 5000);
    fixture.stopButton()->click();
    QCOMPARE(server.bytes.left(9), QByteArray("8,C5,D7,A"));

    PlayListModel *model = window->model();
    QCOMPARE(figures(*model, 2).first(), QStringLiteral("1"));
    QCOMPARE(figures(*model, 1).first(), QString()); // line 2 comes after a loop only
    QTRY_COMPARE(cell(*model, 2, PlayListModel::LatencyColumn).isEmpty(), !waitAck);

    // The status pane shows what Play shows, from "Play List Started" on.
    QStringList pane;
    for (const QString &line : fixture.statusPane()->lines())
        pane.append(line.mid(15));
    pane = pane.mid(pane.lastIndexOf(RunnerPhrases::PlayListStarted.toString()));
    QCOMPARE(pane.first(), RunnerPhrases::PlayListStarted);
    QCOMPARE(pane.at(1), RunnerPhrases::dataSentStatus(u"8,C"));
    for (const QString &line : pane)
        QVERIFY2(line.startsWith(QLatin1String("STATUS - ")), qPrintable(line));

    // So does the event log.
    EventLog *log = fixture.program->eventLog.get();
    log->flush();
    log->shutdown();
    QFile file(log->eventLogFolder() + EventLog::logFileName(QDate::currentDate()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> logged = LogCapture::messagesOf(file.readAll());
    logged = logged.mid(logged.lastIndexOf(RunnerPhrases::PlayListStarted.toUtf8()));
    QCOMPARE(logged.mid(0, 3),
             (QList<QByteArray>{
                 RunnerPhrases::PlayListStarted.toUtf8(), RunnerPhrases::tickSent(u"8,C").toUtf8(),
                 LinkPhrases::commandSent(u"127.0.0.1", QString::number(server.port()), u"8,C")
                     .toUtf8()}));
}

void TestPlayListWindow::startFromLineNoLongerInTheList()
{
    ProgramFixture fixture;
    PlayListWindow *window = openWindow(fixture, "5,A\r\n5,B\r\n5,C\r\n");
    QVERIFY(window);
    QCOMPARE(window->model()->rowCount(), 3);
    fixture.writeFile(PlayListRunner::PlayListFileName, "5,A\r\n");
    tableOf(window)->selectRow(2);
    const QStringList paneBefore = fixture.statusPane()->lines();
    window->startFromSelectedLine();

    QVERIFY(!fixture.session()->runner().active());
    QVERIFY(!fixture.session()->runner().timer().enabled());
    QCOMPARE(messageLabelOf(window)->text(),
             QStringLiteral("Line 3 (\"5,C\") is no longer in the play list file; nothing was "
                            "started."));
    QCOMPARE(fixture.statusPane()->lines(), paneBefore);
    QCOMPARE(fixture.boxes, QStringList());
    // The table shows the list as the runner read it.
    QCOMPARE(window->model()->rowCount(), 1);
}

// clang-format off
void TestPlayListWindow::startFromLineAfterTheFileChanged_data()
{
    QTest::addColumn<QByteArray>("edited"); // the file as it is when Start is pressed
    QTest::addColumn<int>("played");        // the line the first tick plays (from 1), 0 for none
    QTest::addColumn<QString>("message");

    // Line 3 ("8,C") of "5,A 5,B 8,C 5,D" is selected.
    QTest::newRow("unchanged") << QByteArray("5,A\r\n5,B\r\n8,C\r\n5,D\r\n") << 3 << QString();
    QTest::newRow("a line inserted above") << QByteArray("7,X\r\n5,A\r\n5,B\r\n8,C\r\n5,D\r\n") << 4
        << "Line 3 (\"8,C\") is line 4 now: the play list file changed; playing from there.";
    QTest::newRow("a line removed above") << QByteArray("5,B\r\n8,C\r\n5,D\r\n") << 2
        << "Line 3 (\"8,C\") is line 2 now: the play list file changed; playing from there.";
    QTest::newRow("the nearer of two copies") << QByteArray("8,C\r\n5,A\r\n5,B\r\n5,E\r\n5,F\r\n8,C\r\n") << 1
        << "Line 3 (\"8,C\") is line 1 now: the play list file changed; playing from there.";
    QTest::newRow("replaced") << QByteArray("5,A\r\n5,B\r\n7,Z\r\n5,D\r\n") << 0
        << "Line 3 (\"8,C\") is no longer in the play list file; nothing was started.";
    QTest::newRow("two copies equally near") << QByteArray("5,A\r\n8,C\r\n7,Z\r\n8,C\r\n") << 0
        << "Line 3 (\"8,C\") is both line 2 and line 4 now: the play list file changed; "
           "choose the line again.";
    QTest::newRow("only its case differs") << QByteArray("5,A\r\n5,B\r\n8,c\r\n5,D\r\n") << 0
        << "Line 3 (\"8,C\") is no longer in the play list file; nothing was started.";
}
// clang-format on

// The file is edited between the choice of a line and Start From This Line.
void TestPlayListWindow::startFromLineAfterTheFileChanged()
{
    QFETCH(QByteArray, edited);
    QFETCH(int, played);
    QFETCH(QString, message);

    ProgramFixture fixture;
    PlayListWindow *window = openWindow(fixture, "5,A\r\n5,B\r\n8,C\r\n5,D\r\n");
    QVERIFY(window);
    PlaySession *session = fixture.session();
    tableOf(window)->selectRow(2);
    QCOMPARE(window->selectedRow(), 2);
    fixture.writeFile(PlayListRunner::PlayListFileName, edited);

    QSignalSpy outcomes(session, &PlaySession::lineOutcome);
    const QStringList paneBefore = fixture.statusPane()->lines();
    window->startFromSelectedLine();
    QCOMPARE(messageLabelOf(window)->text(), message);
    QCOMPARE(session->playing(), played > 0);
    if (played == 0) {
        // Refused: nothing started, nothing said on the pane, nothing selected any more.
        QCOMPARE(fixture.statusPane()->lines(), paneBefore);
        QCOMPARE(window->selectedRow(), -1);
        return;
    }
    // The first tick plays the chosen line where it is now (nothing listens: it is due
    // while not connected, which names it all the same), and the table shows it chosen.
    QCOMPARE(session->playList().at(played - 1), QStringLiteral("8,C"));
    QCOMPARE(window->selectedRow(), played - 1);
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 5000);
    const auto first = outcomes.first().first().value<LineOutcome>();
    QCOMPARE(first.line, played);
    fixture.stopButton()->click();
}

void TestPlayListWindow::placementRememberedApartFromTheMainWindow()
{
    ProgramFixture fixture;
    PlayListWindow *window = openWindow(fixture, "5,A\r\n");
    QVERIFY(window);
    QTRY_VERIFY(window->isVisible());
    window->resize(500, 300);
    // Closing the main window closes this one too; each keeps its own placement.
    fixture.window()->close();
    QVERIFY(!window->isVisible());
    const auto stored = PlacementStore(QStringLiteral("PlayList")).load();
    QVERIFY(stored.has_value());
    QCOMPARE(stored->geometry.size(), QSize(500, 300));
    const auto mainStored = PlacementStore().load();
    QVERIFY(mainStored.has_value());
    QCOMPARE(mainStored->geometry.width(), 740);

    // In a later run it opens where it was left.
    fixture.program.reset();
    ProgramFixture later;
    qputenv("XDG_CONFIG_HOME", fixture.config.path().toLocal8Bit());
    PlayListWindow *again = openWindow(later, "5,A\r\n");
    QVERIFY(again);
    QTRY_VERIFY(again->isVisible());
    QCOMPARE(again->size(), QSize(500, 300));
}

// Headers stay whole (in bold, as while a row is selected), Text has room, Tab leaves the
// table, and a screen reader finds every part by a name.
void TestPlayListWindow::layoutKeysAndNames()
{
    ProgramFixture fixture;
    PlayListWindow *window = openWindow(fixture, "5,A\r\n5,B\r\n");
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTableView *table = tableOf(window);
    QHeaderView *header = table->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int column = 0; column < PlayListModel::ColumnCount; ++column) {
        const QString title = window->model()->headerData(column, Qt::Horizontal).toString();
        QVERIFY2(header->sectionSize(column) >= metrics.horizontalAdvance(title) + 2 * margin,
                 qPrintable(title));
    }
    // Under Wine the offscreen platform finds none of the system's fonts and measures in a wider
    // fallback, so the window asks for more than the 800-pixel offscreen screen and is cut to it.
    if (runsUnderWine())
        QSKIP("Wine's offscreen platform has no system font: the columns outgrow its screen");
    // Text takes what the figures leave.
    int sections = 0;
    for (int column = 0; column < PlayListModel::ColumnCount; ++column)
        sections += header->sectionSize(column);
    QCOMPARE(sections, header->viewport()->width());
    QVERIFY(header->sectionSize(PlayListModel::TextColumn) >=
            20 * table->fontMetrics().averageCharWidth());

    table->setFocus();
    table->selectRow(0);
    QVERIFY(table->hasFocus());
    QTest::keyClick(table, Qt::Key_Tab);
    QVERIFY(!table->hasFocus());
    QCOMPARE(window->selectedRow(), 0);

    const auto nameOf = [](QObject *object) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(object);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(window);
    QVERIFY(frame);
    QCOMPARE(frame->role(), QAccessible::Window);
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Play List"));
    QCOMPARE(nameOf(filterEditOf(window)), QStringLiteral("Filter lines by text"));
    QCOMPARE(nameOf(table), QStringLiteral("Play list lines"));
    QCOMPARE(nameOf(window->timeline()), QStringLiteral("Latency of the last acknowledgements"));
    const QList<QToolButton *> clear = filterEditOf(window)->findChildren<QToolButton *>();
    QCOMPARE(clear.size(), 1);
    QCOMPARE(nameOf(clear.first()), QStringLiteral("Clear the filter"));
}

QTEST_MAIN(TestPlayListWindow)
#include "tst_playlist_window.moc"
