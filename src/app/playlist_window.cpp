#include "playlist_window.h"

#include "app/latency_timeline.h"
#include "app/playlist_filter_model.h"
#include "app/playlist_model.h"
#include "core/play_session.h"
#include "platform/failure.h"
#include "platform/whole_file.h"
#include "playlist/line_length_limit.h"
#include "playlist/playlist_check.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace {

// A window of its own to a screen reader, as the main window is, rather than a pane of one.
QAccessibleInterface *accessibleWindow(const QString &, QObject *object)
{
    if (auto *window = qobject_cast<PlayListWindow *>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}

} // namespace

// What the background read of the play list file found.
struct PlayListWindow::FileRead
{
    bool ok = false;
    TextLines lines;
    QString warnings; // the one-line summary, empty without warnings
    QList<qsizetype> warnedLines;
    QString error;
};

PlayListWindow::PlayListWindow(PlaySession &session, QWidget *parent)
    : QWidget(parent, Qt::Window), m_session(session), m_path(session.playListPath()),
      m_model(new PlayListModel(this)), m_placement(QStringLiteral("PlayList"))
{
    setObjectName(QStringLiteral("playListWindow"));
    setWindowTitle(QStringLiteral("Play List"));
    static const bool accessibleAsWindow = [] {
        QAccessible::installFactory(accessibleWindow);
        return true;
    }();
    Q_UNUSED(accessibleAsWindow);

    m_warningLabel = new QLabel(this);
    m_warningLabel->setObjectName(QStringLiteral("warningLabel"));
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setStyleSheet(QStringLiteral("color: #800000; font-weight: bold;"));
    m_warningLabel->hide();

    m_filterEdit = new QLineEdit(this);
    m_filterEdit->setObjectName(QStringLiteral("filterEdit"));
    m_filterEdit->setPlaceholderText(QStringLiteral("Filter lines by text"));
    m_filterEdit->setAccessibleName(QStringLiteral("Filter lines by text"));
    m_filterEdit->setClearButtonEnabled(true);
    // The clear button is named by its action's text.
    for (QAction *action : m_filterEdit->findChildren<QAction *>()) {
        action->setText(QStringLiteral("Clear the filter"));
        action->setToolTip(QStringLiteral("Clear the filter"));
    }

    m_goToLineEdit = new QLineEdit(this);
    m_goToLineEdit->setObjectName(QStringLiteral("goToLineEdit"));
    m_goToLineEdit->setPlaceholderText(QStringLiteral("Go to line"));
    m_goToLineEdit->setAccessibleName(QStringLiteral("Go to line (Ctrl+G)"));
    m_goToLineEdit->setToolTip(QStringLiteral("Go to line (Ctrl+G): type its number, then Enter"));
    m_goToLineEdit->setValidator(new QIntValidator(1, std::numeric_limits<int>::max(), this));
    m_goToLineEdit->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("Go to line")) +
                                    24);
    auto *goToLineShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
    connect(goToLineShortcut, &QShortcut::activated, this, [this] {
        m_goToLineEdit->setFocus(Qt::ShortcutFocusReason);
        m_goToLineEdit->selectAll();
    });
    connect(m_goToLineEdit, &QLineEdit::returnPressed, this, [this] {
        if (goToLine(m_goToLineEdit->text().toInt()))
            m_table->setFocus(Qt::OtherFocusReason);
    });

    m_startFromLineButton = new QPushButton(QStringLiteral("Start From This Line"), this);
    m_startFromLineButton->setObjectName(QStringLiteral("startFromLineButton"));
    m_startFromLineButton->setEnabled(false);

    // The lines are searched off the GUI thread; a row's figures changing needs no search.
    m_proxy = new PlayListFilterModel(this);
    m_proxy->setObjectName(QStringLiteral("filterModel"));
    m_proxy->setSourceModel(m_model);
    connect(m_proxy, &PlayListFilterModel::filterApplied, this,
            [this] { followCurrentRow(m_model->currentRow()); });

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("playListTable"));
    m_table->setModel(m_proxy);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setAccessibleName(QStringLiteral("Play list lines"));
    // Tab leaves the table, as it leaves every other control; the arrows move within it.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    // Fixed row heights and column widths: nothing is measured over the whole list.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(PlayListModel::TextColumn, QHeaderView::Stretch);
    // The figures at their widths, and room for a line's text beside them.
    resize(std::max(760, sizeFigureColumns() + 36 * fontMetrics().averageCharWidth() + 48), 520);

    m_timeline = new LatencyTimeline(this);
    m_timeline->setObjectName(QStringLiteral("latencyTimeline"));
    m_timeline->setAccessibleName(QStringLiteral("Latency of the last acknowledgements"));

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));

    auto *top = new QHBoxLayout;
    top->addWidget(m_filterEdit, 1);
    top->addWidget(m_goToLineEdit);
    top->addWidget(m_startFromLineButton);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(m_table);
    splitter->addWidget(m_timeline);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_warningLabel);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_messageLabel);

    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(FilterDelayMs);
    connect(m_filterDelay, &QTimer::timeout, this, &PlayListWindow::applyFilter);
    connect(m_filterEdit, &QLineEdit::textChanged, m_filterDelay, qOverload<>(&QTimer::start));
    connect(m_startFromLineButton, &QPushButton::clicked, this,
            &PlayListWindow::startFromSelectedLine);
    connect(m_table, &QTableView::customContextMenuRequested, this,
            &PlayListWindow::showContextMenu);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_startFromLineButton->setEnabled(selectedRow() >= 0); });

    connect(&m_session, &PlaySession::lineOutcome, m_model, &PlayListModel::take);
    connect(&m_session, &PlaySession::positionChanged, m_model, &PlayListModel::setPlayPosition);
    connect(m_model, &PlayListModel::currentRowChanged, this, &PlayListWindow::followCurrentRow);
    connect(m_model, &PlayListModel::latencyMeasured, m_timeline, &LatencyTimeline::addLatency);
    connect(&m_session, &PlaySession::playListLoaded, this, [this] {
        // The runner's own lines, so that its positions are the table's rows; the warnings
        // come from reading the file once more in the background.
        m_model->setLines(m_session.playList());
        readFileInBackground();
    });

    if (!m_session.playList().isEmpty())
        m_model->setLines(m_session.playList());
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

int PlayListWindow::sizeFigureColumns()
{
    // Wide enough for the header in bold (as it shows while a row is selected) and for the
    // widest figure the column holds; Text takes the rest.
    static const char *const widest[PlayListModel::ColumnCount] = {
        "0000000", "", "000000", "00:00:00:000", "000000", "00000.0", "000000", "000000"};
    QHeaderView *header = m_table->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    const QFontMetrics headerMetrics(bold);
    const QFontMetrics cellMetrics(m_table->font());
    const int margins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
    int total = 0;
    for (int column = 0; column < PlayListModel::ColumnCount; ++column) {
        if (column == PlayListModel::TextColumn)
            continue;
        const QString title = m_model->headerData(column, Qt::Horizontal).toString();
        const int width = std::max(headerMetrics.horizontalAdvance(title),
                                   cellMetrics.horizontalAdvance(QLatin1String(widest[column])));
        m_table->setColumnWidth(column, width + margins);
        total += width + margins;
    }
    return total;
}

void PlayListWindow::readFileInBackground()
{
    if (m_reader) {
        m_rereadWanted = true; // one more read once this one is done
        return;
    }
    auto read = std::make_shared<FileRead>();
    m_reader = QThread::create([read, path = m_path] {
        // Read as Play reads it: only a regular file, so a FIFO in its place cannot hold
        // this thread (and the window's destruction, which waits for it) for ever.
        WholeFile file;
        try {
            read->lines = TextLines::readFile(path, file);
        } catch (const Failure &failure) {
            read->error = failure.message(); // nothing may escape this thread
            return;
        }
        if (file.status != WholeFile::Status::Read) {
            read->error = file.problem();
            return;
        }
        if (const std::optional<QString> refusal = LineLengthLimit::refusal(read->lines)) {
            read->error = *refusal; // as Play refuses it
            read->lines = TextLines();
            return;
        }
        try {
            const PlayListCheck check = checkPlayList(file.bytes);
            read->warnings = playListWarningSummary(check);
            read->warnedLines = playListWarnedLines(check);
        } catch (const Failure &failure) {
            read->warnings = QStringLiteral("Play list: ") + failure.message();
        }
        read->ok = true;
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
        m_warningLabel->setText(QStringLiteral("Cannot read %1: %2").arg(m_path, read.error));
        m_warningLabel->show();
    } else {
        m_warningLabel->setText(read.warnings);
        m_warningLabel->setVisible(!read.warnings.isEmpty());
        // Before Play has loaded it, the table shows the file as it stands.
        if (m_session.playList().isEmpty())
            m_model->setLines(read.lines);
        // The marks belong to the file read; on rows of another list they would mislead.
        m_model->setWarnedLines(read.lines.size() == m_model->rowCount() ? read.warnedLines
                                                                         : QList<qsizetype>());
    }
    Q_EMIT fileReadDone();
}

bool PlayListWindow::goToLine(int line)
{
    if (line < 1 || line > m_model->rowCount()) {
        m_messageLabel->setText(
            m_model->rowCount() == 0
                ? QStringLiteral("The list shows no lines")
                : QStringLiteral("No line %1: the list has %2").arg(line).arg(m_model->rowCount()));
        return false;
    }
    QModelIndex index = m_proxy->mapFromSource(m_model->index(line - 1, 0));
    if (!index.isValid()) {
        // Hidden by the filter: the line asked for wins over it.
        m_filterEdit->clear();
        m_filterDelay->stop();
        applyFilter();
        index = m_proxy->mapFromSource(m_model->index(line - 1, 0));
    }
    m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    m_table->scrollTo(index, QAbstractItemView::PositionAtCenter);
    m_messageLabel->clear();
    return true;
}

void PlayListWindow::followCurrentRow(int row)
{
    if (row < 0 || !isVisible())
        return;
    const QModelIndex index = m_proxy->mapFromSource(m_model->index(row, 0));
    if (index.isValid())
        m_table->scrollTo(index, QAbstractItemView::EnsureVisible);
}

int PlayListWindow::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    return m_proxy->mapToSource(rows.first()).row();
}

void PlayListWindow::startFromSelectedLine()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    m_messageLabel->clear();
    // The line is chosen by what it reads: the file is read again, and a line that moved in
    // the meantime is followed, never swapped for whatever now stands at its old place. A
    // failed load is reported by the runner as Play reports it; the rest is said here only.
    const QString chosen = m_model->lines().at(row);
    const PlayListRunner::ChosenLineStart start = m_session.playFromChosenLine(row, chosen);
    const QString quoted =
        QStringLiteral("Line %1 (\"%2\")")
            .arg(QString::number(row + 1),
                 chosen.size() > 60 ? chosen.left(57) + QStringLiteral("...") : chosen);
    switch (start.outcome) {
    case PlayListRunner::StartOutcome::Started:
        if (start.line != row) {
            m_messageLabel->setText(
                QStringLiteral("%1 is line %2 now: the play list file changed; playing from there.")
                    .arg(quoted, QString::number(start.line + 1)));
            const QModelIndex index = m_proxy->mapFromSource(m_model->index(start.line, 0));
            if (index.isValid())
                m_table->selectRow(index.row());
        }
        break;
    case PlayListRunner::StartOutcome::TextNotFound:
        m_messageLabel->setText(
            QStringLiteral("%1 is no longer in the play list file; nothing was started.")
                .arg(quoted));
        break;
    case PlayListRunner::StartOutcome::TextAmbiguous:
        m_messageLabel->setText(QStringLiteral("%1 is both line %2 and line %3 now: the play list "
                                               "file changed; choose the line again.")
                                    .arg(quoted, QString::number(start.line + 1),
                                         QString::number(start.otherLine + 1)));
        break;
    case PlayListRunner::StartOutcome::NotLoaded:
    case PlayListRunner::StartOutcome::OutOfRange:
        break;
    }
}

void PlayListWindow::showContextMenu(const QPoint &position)
{
    if (!m_table->indexAt(position).isValid())
        return;
    QMenu menu(this);
    QAction *start = menu.addAction(QStringLiteral("Start From This Line"));
    start->setObjectName(QStringLiteral("startFromLineAction"));
    connect(start, &QAction::triggered, this, &PlayListWindow::startFromSelectedLine);
    menu.exec(m_table->viewport()->mapToGlobal(position));
}

void PlayListWindow::applyFilter()
{
    m_proxy->setFilterText(m_filterEdit->text());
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
