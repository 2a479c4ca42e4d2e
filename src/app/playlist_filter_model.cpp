/*
 * Maps the rows of a PlayListModel to those whose line holds the filter text. A new text or a
 * changed list leads to search(), which raises the generation number and posts a job with its own
 * copies of lines and text; the job queues its row numbers back to takeResult() on the GUI thread,
 * which swaps them in under a model reset. The generation ties the steps together: a job or a
 * result carrying an older number is dropped. Index mapping and change notices go through m_rows,
 * or straight through while it is null.
 */
#include "playlist_filter_model.h"

#include "app/playlist_model.h"

#include <algorithm>

namespace {

// Rows searched between two looks at whether a newer text made the search stale.
constexpr int RowsBetweenLooks = 8192;

} // namespace

PlayListFilterModel::PlayListFilterModel(QObject *parent)
    : QAbstractProxyModel(parent), m_generation(std::make_shared<std::atomic<quint64>>(0)),
      m_receiver(std::make_shared<Receiver>())
{
    m_receiver->model = this;
}

PlayListFilterModel::~PlayListFilterModel()
{
    // The lock waits for a job that is just posting its result; one that comes later finds a null
    // model and posts nothing. The job shares ownership of the counter and the receiver, so both
    // stay valid for it.
    ++*m_generation; // a search under way gives up
    const std::lock_guard<std::mutex> locker(m_receiver->mutex);
    m_receiver->model = nullptr;
}

void PlayListFilterModel::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    for (const QMetaObject::Connection &connection : m_sourceConnections)
        disconnect(connection);
    m_sourceConnections.clear();
    // A source of another type becomes null here, and this model then has no rows and no columns.
    m_source = qobject_cast<PlayListModel *>(source);
    QAbstractProxyModel::setSourceModel(m_source);
    m_rows.reset();
    if (m_source) {
        // The play list model changes only by resets and by rows' figures; anything else is
        // taken as a reset too.
        const auto resetting = [this] { beginResetModel(); };
        const auto reset = [this] {
            // The row numbers belong to the old list and could point past the end of the new one.
            // Until the new search is done, the whole list shows.
            m_rows.reset();
            endResetModel();
            search();
        };
        m_sourceConnections = {
            connect(m_source, &QAbstractItemModel::modelAboutToBeReset, this, resetting),
            connect(m_source, &QAbstractItemModel::modelReset, this, reset),
            connect(m_source, &QAbstractItemModel::rowsAboutToBeInserted, this, resetting),
            connect(m_source, &QAbstractItemModel::rowsInserted, this, reset),
            connect(m_source, &QAbstractItemModel::rowsAboutToBeRemoved, this, resetting),
            connect(m_source, &QAbstractItemModel::rowsRemoved, this, reset),
            connect(m_source, &QAbstractItemModel::layoutAboutToBeChanged, this, resetting),
            connect(m_source, &QAbstractItemModel::layoutChanged, this, reset),
            connect(m_source, &QAbstractItemModel::dataChanged, this,
                    &PlayListFilterModel::sourceDataChanged),
            connect(m_source, &QAbstractItemModel::headerDataChanged, this,
                    &QAbstractItemModel::headerDataChanged),
        };
    }
    endResetModel();
    // Comes after endResetModel() because search() may reset the model itself, and resets must not
    // be nested.
    search();
}

void PlayListFilterModel::setFilterText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    search();
}

void PlayListFilterModel::search()
{
    // Raised even when no search follows: clearing the text has to make a result that is still on
    // its way stale.
    const quint64 generation = ++*m_generation;
    if (m_text.isEmpty() || !m_source) {
        m_searching = false;
        if (m_rows) {
            beginResetModel();
            m_rows.reset();
            endResetModel();
        }
        Q_EMIT filterApplied();
        return;
    }
    m_searching = true;
    const bool posted =
        m_worker.start() && m_worker.post([lines = m_source->lines(), text = m_text, generation,
                                           current = m_generation, receiver = m_receiver] {
            auto rows = std::make_shared<std::vector<int>>();
            for (qsizetype row = 0; row < lines.size(); ++row) {
                // Row 0 is a look too, so a job that went stale while waiting in the queue ends
                // before it searches a line.
                if (row % RowsBetweenLooks == 0 && current->load() != generation)
                    return;
                if (lines.at(row).contains(text, Qt::CaseInsensitive))
                    rows->push_back(int(row));
            }
            // Held from the check until the call is posted, so that the destructor cannot run to
            // its end in between.
            const std::lock_guard<std::mutex> locker(receiver->mutex);
            if (receiver->model) {
                QMetaObject::invokeMethod(
                    receiver->model,
                    [model = receiver->model, generation, rows = std::move(rows)]() mutable {
                        model->takeResult(generation, std::move(rows));
                    },
                    Qt::QueuedConnection);
            }
        });
    if (!posted) {
        // No thread for the search: it runs here rather than not at all.
        auto rows = std::make_shared<std::vector<int>>();
        // Nothing else can raise the generation during this loop on the GUI thread, so
        // takeResult() accepts the rows at once.
        const TextLines &lines = m_source->lines();
        for (qsizetype row = 0; row < lines.size(); ++row) {
            if (lines.at(row).contains(m_text, Qt::CaseInsensitive))
                rows->push_back(int(row));
        }
        takeResult(generation, std::move(rows));
    }
}

void PlayListFilterModel::takeResult(quint64 generation,
                                     std::shared_ptr<const std::vector<int>> rows)
{
    // Checked again here because the text can change while the result waits in the event queue: a
    // result of generation 2 arriving after a second text made it 3 is dropped, and that newer
    // search will report instead.
    if (generation != m_generation->load())
        return; // a newer text or list is being searched
    m_searching = false;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    Q_EMIT filterApplied();
}

void PlayListFilterModel::sourceDataChanged(const QModelIndex &topLeft,
                                            const QModelIndex &bottomRight, const QList<int> &roles)
{
    int first = topLeft.row();
    int last = bottomRight.row();
    if (m_rows) {
        // Translates a range of source rows into shown rows. With m_rows {2, 5, 9}, a change of
        // rows 4 to 9 gives the shown rows 1 to 2; a change of rows 3 to 4 finds both ends at 5,
        // so nothing shown is concerned.
        const auto begin = std::lower_bound(m_rows->begin(), m_rows->end(), first);
        const auto end = std::upper_bound(begin, m_rows->end(), last);
        if (begin == end)
            return;
        first = int(begin - m_rows->begin());
        last = int(end - m_rows->begin()) - 1;
    }
    Q_EMIT dataChanged(index(first, topLeft.column()), index(last, bottomRight.column()), roles);
}

QModelIndex PlayListFilterModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex PlayListFilterModel::parent(const QModelIndex &) const
{
    return {};
}

int PlayListFilterModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_source)
        return 0;
    return m_rows ? int(m_rows->size()) : m_source->rowCount();
}

int PlayListFilterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_source ? 0 : m_source->columnCount();
}

QModelIndex PlayListFilterModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !m_source)
        return {};
    // With m_rows {2, 5, 9}, shown row 1 is source row 5. The row is not checked against the size:
    // the index must come from this model since its last reset.
    const int row = m_rows ? (*m_rows)[size_t(proxyIndex.row())] : proxyIndex.row();
    return m_source->index(row, proxyIndex.column());
}

QModelIndex PlayListFilterModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    int row = sourceIndex.row();
    if (m_rows) {
        // The binary search relies on ascending rows, which the search yields by walking the list
        // from the top. With {2, 5, 9}, source row 5 maps to 1, while 6 lands on 9 and is reported
        // as hidden.
        const auto found = std::lower_bound(m_rows->begin(), m_rows->end(), row);
        if (found == m_rows->end() || *found != row)
            return {};
        row = int(found - m_rows->begin());
    }
    return index(row, sourceIndex.column());
}
