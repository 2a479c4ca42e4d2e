#pragma once

#include <QObject>
#include <QString>

class PlayListRunner;
class TfrmTCP_Data;

// A per-line trace for automation: one JSON object per event, written by a background writer
// at least every second and at finish().
class TraceWriter : public QObject
{
    Q_OBJECT
public:
    explicit TraceWriter(QObject *parent = nullptr);
    ~TraceWriter() override;

    // Creates (truncates) the trace file; false with errorString when it cannot.
    bool open(const QString &fileName, QString *errorString = nullptr);
    // Writes what is queued and stops the writer. False when any write failed.
    bool finish();
    // A write has failed (reported once on stderr).
    bool failed() const;
};

// Feeds the trace from the runner's and the link's signals while trace lives.
void connectRunnerToTrace(PlayListRunner &runner, TfrmTCP_Data &link, TraceWriter &trace);
