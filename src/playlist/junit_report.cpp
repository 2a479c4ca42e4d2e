/*
 * Turns a verdict into JUnit XML held in memory. toXml opens two nested suite elements, gives both
 * the same totals, then adds one testcase for each check in the verdict's order, with the run
 * report last. The stream writer takes attributes only straight after a start tag or an empty
 * element, so totals and names have to be written before any child or text.
 */
#include "junit_report.h"

#include <QXmlStreamWriter>

namespace {

constexpr QLatin1String SuiteName("Brevanto_DI");

QString seconds(double value)
{
    // Three decimals with a point, whatever the locale: 12.5 becomes 12.500.
    return QString::number(value, 'f', 3);
}

void writeCounts(QXmlStreamWriter &xml, const RunVerdict &verdict, double time)
{
    int failures = 0;
    int skipped = 0;
    for (const RunVerdict::Check &check : verdict.checks()) {
        // A comparison adds 1 or 0; a passed check raises neither count.
        failures += check.state == RunVerdict::State::Failed;
        skipped += check.state == RunVerdict::State::NotAsked;
    }
    xml.writeAttribute(QStringLiteral("tests"), QString::number(verdict.checks().size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    // No state of a check maps to a JUnit error, so this count is fixed.
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), seconds(time));
}

// The class name's last part and the failure's type.
QString kindName(RunVerdict::Kind kind, bool plural)
{
    switch (kind) {
    case RunVerdict::Kind::Run:
        return QStringLiteral("run");
    case RunVerdict::Kind::Feed:
        return plural ? QStringLiteral("feeds") : QStringLiteral("feed");
    // Breaks out instead of returning, so that the function ends in a return on every path.
    case RunVerdict::Kind::Threshold:
        break;
    }
    return plural ? QStringLiteral("thresholds") : QStringLiteral("threshold");
}

void writeCase(QXmlStreamWriter &xml, const RunVerdict::Check &check, double time)
{
    const bool timed = check.kind != RunVerdict::Kind::Threshold;
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("name"), check.name);
    xml.writeAttribute(QStringLiteral("classname"),
                       SuiteName + QLatin1Char('.') + kindName(check.kind, true));
    // The thresholds are read from the report at exit; the run and each feed took the whole
    // time.
    xml.writeAttribute(QStringLiteral("time"), seconds(timed ? time : 0));
    switch (check.state) {
    case RunVerdict::State::Failed:
        xml.writeStartElement(QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("message"), check.figures);
        xml.writeAttribute(QStringLiteral("type"), kindName(check.kind, false));
        xml.writeCharacters(check.figures);
        xml.writeEndElement();
        break;
    case RunVerdict::State::NotAsked:
        // The empty element still takes the attribute written next; the write after that closes
        // it.
        xml.writeEmptyElement(QStringLiteral("skipped"));
        xml.writeAttribute(QStringLiteral("message"),
                           QStringLiteral("not asked for: no ") + check.option);
        break;
    case RunVerdict::State::Passed:
        xml.writeTextElement(QStringLiteral("system-out"), check.figures);
        break;
    }
    xml.writeEndElement();
}

} // namespace

QByteArray JunitReport::toXml(const RunVerdict &verdict, const QDateTime &startedAt, double time,
                              const QString &systemOut)
{
    // The writer keeps a pointer to bytes, so bytes is declared first and outlives it.
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), SuiteName);
    writeCounts(xml, verdict, time);
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), SuiteName + QStringLiteral(" run"));
    writeCounts(xml, verdict, time);
    // For a UTC time the ISO text ends in Z; its first 19 characters, yyyy-MM-ddTHH:mm:ss, leave
    // that off.
    xml.writeAttribute(QStringLiteral("timestamp"),
                       startedAt.toString(Qt::ISODate).left(19)); // no zone: JUnit's own form
    for (const RunVerdict::Check &check : verdict.checks())
        writeCase(xml, check, time);
    xml.writeTextElement(QStringLiteral("system-out"), systemOut);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    bytes.append('\n');
    return bytes;
}
