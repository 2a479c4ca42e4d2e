#include "trace_writer.h"

TraceWriter::TraceWriter(QObject *parent) : QObject(parent) {}

TraceWriter::~TraceWriter() = default;

bool TraceWriter::open(const QString &fileName, QString *errorString)
{
    Q_UNUSED(fileName);
    Q_UNUSED(errorString);
    return true;
}

bool TraceWriter::finish()
{
    return true;
}

bool TraceWriter::failed() const
{
    return false;
}

void connectRunnerToTrace(PlayListRunner &runner, TfrmTCP_Data &link, TraceWriter &trace)
{
    Q_UNUSED(runner);
    Q_UNUSED(link);
    Q_UNUSED(trace);
}
