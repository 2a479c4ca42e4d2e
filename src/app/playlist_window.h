#pragma once

#include "app/placement_store.h"

#include <QWidget>

class LatencyTimeline;
class PlayListFilterModel;
class PlayListModel;
class PlaySession;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QThread;
class QTimer;

// Every line of the play list with what happened to it, the latency of the last
// acknowledgements, a filter, and "Start From This Line". Non-modal; it observes the play
// session's line outcomes while it exists and writes nothing to the status pane or the event
// log. GUI thread; the file is read again on a worker thread for the warning line. Failures: a
// file it cannot read is said in the warning line.
class PlayListWindow : public QWidget
{
    Q_OBJECT
public:
    // How long typing may pause before the filter is applied to a long list.
    static constexpr int FilterDelayMs = 150;

    // Follows session, which must outlive the window.
    explicit PlayListWindow(PlaySession &session, QWidget *parent = nullptr);
    ~PlayListWindow() override;

    // Shows the window, on its first showing where the user left it last time.
    void showWithStoredPlacement();

    PlayListModel *model() const { return m_model; }
    LatencyTimeline *timeline() const { return m_timeline; }
    // Plays from the selected line as Play Events plays from the first.
    void startFromSelectedLine();
    // Selects line (from 1) and shows it, clearing a filter that hides it; false when the list
    // has no such line (the bottom line says so).
    bool goToLine(int line);
    // The source row of the selected line, -1 without one.
    int selectedRow() const;
    // The file as read for the window is in (lines and warning line); for tests.
    bool fileRead() const { return m_fileRead; }

Q_SIGNALS:
    // The file read in the background has arrived (its lines or its warnings).
    void fileReadDone();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct FileRead;

    // Returns the width the figure columns take together.
    int sizeFigureColumns();
    void readFileInBackground();
    void takeFileRead(const FileRead &read);
    void followCurrentRow(int row);
    void showContextMenu(const QPoint &position);
    void applyFilter();

    PlaySession &m_session;
    QString m_path;
    QLabel *m_warningLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    QLineEdit *m_filterEdit = nullptr;
    QLineEdit *m_goToLineEdit = nullptr;
    QTableView *m_table = nullptr;
    QPushButton *m_startFromLineButton = nullptr;
    PlayListModel *m_model = nullptr;
    PlayListFilterModel *m_proxy = nullptr;
    LatencyTimeline *m_timeline = nullptr;
    QTimer *m_filterDelay = nullptr;
    QThread *m_reader = nullptr;
    bool m_rereadWanted = false;
    bool m_fileRead = false;
    bool m_placed = false;
    PlacementStore m_placement;
};
