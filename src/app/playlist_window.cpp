#include "playlist_window.h"

#include "app/latency_timeline.h"
#include "app/playlist_model.h"
#include "platform/failure.h"
#include "platform/wholefile.h"
#include "playlist/playlist_check.h"
#include "playlist/playlist_runner.h"
#include "playlist/run_report_wiring.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <utility>

// What the background read of the play list file found.
struct PlayListWindow::FileRead
{
    bool ok = false;
    TextLines lines;
    QString warnings; // the one-line summary, empty without warnings
    QString error;
};

PlayListWindow::PlayListWindow(PlayListRunner &runner, const QString &playListPath, QWidget *parent)
    : QWidget(parent, Qt::Window), m_runner(runner), m_path(playListPath),
      m_model(new PlayListModel(this)), m_placement(QStringLiteral("PlayList"))
{
    setObjectName(QStringLiteral("frmPlayList"));
    setWindowTitle(QStringLiteral("Play List"));
    resize(760, 520);

    warningLabel = new QLabel(this);
    warningLabel->setObjectName(QStringLiteral("lbl_PlayList_Warning"));
    warningLabel->setWordWrap(true);
    warningLabel->setStyleSheet(QStringLiteral("color: #800000; font-weight: bold;"));
    warningLabel->hide();

    filterEdit = new QLineEdit(this);
    filterEdit->setObjectName(QStringLiteral("edt_PlayList_Filter"));
    filterEdit->setPlaceholderText(QStringLiteral("Filter lines by text"));
    filterEdit->setClearButtonEnabled(true);

    startFromLineButton = new QPushButton(QStringLiteral("Start From This Line"), this);
    startFromLineButton->setObjectName(QStringLiteral("cmd_Start_From_Line"));
    startFromLineButton->setEnabled(false);

    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setObjectName(QStringLiteral("PlayListFilter"));
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterKeyColumn(PlayListModel::TextColumn);
    m_proxy->setFilterRole(PlayListModel::FullTextRole);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The texts never change while a list is shown: a row's figures changing need no
    // filtering again.
    m_proxy->setDynamicSortFilter(false);

    table = new QTableView(this);
    table->setObjectName(QStringLiteral("grd_PlayList"));
    table->setModel(m_proxy);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->verticalHeader()->hide();
    // Fixed row heights and column widths: nothing is measured over the whole list.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(PlayListModel::TextColumn, QHeaderView::Stretch);
    const int widths[PlayListModel::ColumnCount] = {60, 0, 50, 96, 92, 82, 64, 96};
    for (int column = 0; column < PlayListModel::ColumnCount; ++column)
        if (widths[column])
            table->setColumnWidth(column, widths[column]);

    m_timeline = new LatencyTimeline(this);
    m_timeline->setObjectName(QStringLiteral("pnt_Latency_Timeline"));

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("lbl_PlayList_Message"));

    auto *top = new QHBoxLayout;
    top->addWidget(filterEdit, 1);
    top->addWidget(startFromLineButton);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("spl_PlayList"));
    splitter->addWidget(table);
    splitter->addWidget(m_timeline);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(warningLabel);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addWidget(messageLabel);

    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(FilterDelayMs);
    connect(m_filterDelay, &QTimer::timeout, this, &PlayListWindow::applyFilter);
    connect(filterEdit, &QLineEdit::textChanged, m_filterDelay, qOverload<>(&QTimer::start));
    connect(startFromLineButton, &QPushButton::clicked, this,
            &PlayListWindow::startFromSelectedLine);
    connect(table, &QTableView::customContextMenuRequested, this, &PlayListWindow::showContextMenu);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { startFromLineButton->setEnabled(selectedRow() >= 0); });

    connectRunnerEvents(m_runner, m_model, m_model);
    connect(m_model, &PlayListModel::currentRowChanged, this, &PlayListWindow::followCurrentRow);
    connect(m_model, &PlayListModel::latencyMeasured, m_timeline, &LatencyTimeline::addLatency);
    connect(&m_runner, &PlayListRunner::playListLoaded, this, [this] {
        // The runner's own lines, so that its positions are the table's rows; the warnings
        // come from reading the file once more in the background.
        m_model->setLines(m_runner.playList());
        readFileInBackground();
    });

    if (!m_runner.playList().isEmpty())
        m_model->setLines(m_runner.playList());
    readFileInBackground();
}

PlayListWindow::~PlayListWindow()
{
    // A read still going is waited for: it holds nothing but a copy of the path.
    if (m_reader) {
        m_reader->wait();
        delete m_reader;
    }
}

void PlayListWindow::readFileInBackground()
{
    if (m_reader) {
        m_rereadWanted = true; // one more read once this one is done
        return;
    }
    auto read = std::make_shared<FileRead>();
    m_reader = QThread::create([read, path = m_path] {
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw Failure(file.errorString());
            const QByteArray bytes = readWholeFile(file);
            read->lines = TextLines(bytes);
            read->warnings = playListWarningSummary(bytes);
            read->ok = true;
        } catch (const Failure &failure) {
            read->error = failure.message();
        }
    });
    connect(m_reader, &QThread::finished, this, [this, read] {
        m_reader->deleteLater();
        m_reader = nullptr;
        takeFileRead(*read);
        if (std::exchange(m_rereadWanted, false))
            readFileInBackground();
    });
    m_reader->start(QThread::LowPriority);
}

void PlayListWindow::takeFileRead(const FileRead &read)
{
    if (m_rereadWanted)
        return; // the file was loaded again meanwhile; the next read tells
    m_fileRead = true;
    if (!read.ok) {
        warningLabel->setText(QStringLiteral("Cannot read %1: %2").arg(m_path, read.error));
        warningLabel->show();
    } else {
        warningLabel->setText(read.warnings);
        warningLabel->setVisible(!read.warnings.isEmpty());
        // Before Play has loaded it, the table shows the file as it stands.
        if (m_runner.playList().isEmpty())
            m_model->setLines(read.lines);
    }
    Q_EMIT fileReadDone();
}

void PlayListWindow::followCurrentRow(int row)
{
    if (row < 0 || !isVisible())
        return;
    const QModelIndex index = m_proxy->mapFromSource(m_model->index(row, 0));
    if (index.isValid())
        table->scrollTo(index, QAbstractItemView::EnsureVisible);
}

int PlayListWindow::selectedRow() const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    return m_proxy->mapToSource(rows.first()).row();
}

void PlayListWindow::startFromSelectedLine()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    messageLabel->clear();
    // A failed load is reported by the runner as Play reports it; a line the file no longer
    // has is said here only.
    if (m_runner.playFromLine(row) == PlayListRunner::StartOutcome::OutOfRange) {
        const qsizetype lines = m_runner.playList().size();
        messageLabel->setText(
            QStringLiteral("Line %1 is no longer in the play list; it has %2 %3 now.")
                .arg(row + 1)
                .arg(lines)
                .arg(lines == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
    }
}

void PlayListWindow::showContextMenu(const QPoint &position)
{
    if (!table->indexAt(position).isValid())
        return;
    QMenu menu(this);
    QAction *start = menu.addAction(QStringLiteral("Start From This Line"));
    start->setObjectName(QStringLiteral("act_Start_From_Line"));
    connect(start, &QAction::triggered, this, &PlayListWindow::startFromSelectedLine);
    menu.exec(table->viewport()->mapToGlobal(position));
}

void PlayListWindow::applyFilter()
{
    m_proxy->setFilterFixedString(filterEdit->text());
    followCurrentRow(m_model->currentRow());
}

void PlayListWindow::showWithStoredPlacement()
{
    if (!m_placed) {
        m_placed = true;
        m_placement.showRestored(this);
    } else {
        show();
    }
    raise();
    activateWindow();
    followCurrentRow(m_model->currentRow());
}

void PlayListWindow::closeEvent(QCloseEvent *event)
{
    m_placement.store(this);
    QWidget::closeEvent(event);
}
