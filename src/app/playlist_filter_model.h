#pragma once

#include "platform/text_lines.h"
#include "platform/worker_thread.h"

#include <QAbstractProxyModel>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class PlayListModel;

// The Play List window's filter: the rows of the play list model whose whole line holds a
// text, in any case. The lines are searched on a worker thread, so that typing into the filter
// of a list of millions of lines never holds up the GUI thread (and the play list's ticks):
// until a search is done the rows found by the previous one stay shown, and a search that a
// newer text makes stale gives up. Taking a result is a reset of this model, nothing more.
// Everything but the search runs on the GUI thread.
class PlayListFilterModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit PlayListFilterModel(QObject *parent = nullptr);
    ~PlayListFilterModel() override;

    void setSourceModel(QAbstractItemModel *source) override;
    // Shows only the lines holding text (all lines when it is empty), once the search is done.
    void setFilterText(const QString &text);
    QString filterText() const { return m_text; }
    // A search is under way.
    bool searching() const { return m_searching; }

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

Q_SIGNALS:
    // The rows shown follow the latest filter text.
    void filterApplied();

private:
    struct Receiver
    {
        std::mutex mutex;
        PlayListFilterModel *model = nullptr;
    };

    void search();
    void takeResult(quint64 generation, std::shared_ptr<const std::vector<int>> rows);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);

    PlayListModel *m_source = nullptr;
    QString m_text;
    // Source rows shown, ascending; null while every row is.
    std::shared_ptr<const std::vector<int>> m_rows;
    bool m_searching = false;
    std::shared_ptr<std::atomic<quint64>> m_generation;
    std::shared_ptr<Receiver> m_receiver;
    std::vector<QMetaObject::Connection> m_sourceConnections;
    WorkerThread m_worker; // last: stopped before what its jobs report to goes
};
