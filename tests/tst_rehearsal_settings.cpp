// The program's own [Rehearsal] section of the settings file: how its timeout reads, and that
// Save/Apply, which knows only its five keys, leaves it as it stands.
#include "settings/rehearsal_settings.h"
#include "settings/settings_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each case writes its own settings file into a fresh temporary directory, so no row sees a file
// left by another.
class TestRehearsalSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acknowledgementTimeout_data();
    void acknowledgementTimeout();
    void survivesSaveApply();
};

// clang-format off
void TestRehearsalSettings::acknowledgementTimeout_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("ms");

    // The text ends inside the server section, so a row that adds the key with no header of its
    // own puts it in that section, where it must not count.
    const QByteArray head = "[Brevanto_DI_Server]\r\nPort=8701\r\n";
    QTest::newRow("whole seconds") << head + "[Rehearsal]\r\nAckTimeoutSeconds=2\r\n" << qint64(2000);
    // Section and key are found whatever their case, and the blanks around the value are dropped:
    // 1.5 s reads as 1500 ms.
    QTest::newRow("fraction, blanks") << head + "[rehearsal]\r\nackTimeoutSeconds = 1.5 \r\n" << qint64(1500);
    QTest::newRow("one millisecond") << head + "[Rehearsal]\r\nAckTimeoutSeconds=0.001\r\n" << qint64(1);
    // 2147483 s is 2147483000 ms, which still fits a signed 32-bit integer (at most 2147483647);
    // one second more does not, and reads as 0 in the rows below.
    QTest::newRow("longest") << head + "[Rehearsal]\r\nAckTimeoutSeconds=2147483\r\n" << qint64(2147483000);
    // A value that is unusable reads as 0, no timeout, and is not rounded or cut to its leading
    // digits: 0.0001 s is below one millisecond, and "5s" does not become 5.
    for (const char *value : {"0", "-1", "0.0001", "2147484", "nan", "inf", "5s", ""})
        QTest::newRow(qPrintable(QStringLiteral("off: '%1'").arg(value))) << head + "[Rehearsal]\r\nAckTimeoutSeconds=" + value + "\r\n" << qint64(0);
    QTest::newRow("key in another section") << head + "AckTimeoutSeconds=2\r\n" << qint64(0);
    QTest::newRow("no file") << QByteArray() << qint64(0);
}
// clang-format on

void TestRehearsalSettings::acknowledgementTimeout()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, ms);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("Brevanto_DI.ini"));
    // Empty bytes leave the file uncreated, so the "no file" row asks about a path that does not
    // exist.
    if (!file.isEmpty()) {
        QFile ini(name);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(file);
    }
    QCOMPARE(RehearsalSettings::acknowledgementTimeoutMs(name), ms);
}

void TestRehearsalSettings::survivesSaveApply()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("Brevanto_DI.ini"));
    // The section carries a comment line as well as the key, so the search below catches a rewrite
    // that keeps the value but loses the text around it.
    const QByteArray section = "[Rehearsal]\r\n; ends a wait for \"*\"\r\nAckTimeoutSeconds=4\r\n";
    {
        // The inner block closes the file, which flushes these bytes to disk before the settings
        // are written over them.
        QFile ini(name);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\n" + section);
    }
    StoredSettings values;
    values.address = QStringLiteral("127.0.0.2");
    values.port = 8702;
    values.connectionOn = true;
    values.intervalSeconds = 5;
    values.waitForAcknowledgement = true;
    SettingsFile(name).write(values);

    QFile ini(name);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray written = ini.readAll();
    // The new address proves that the write took place; without it, an untouched file would pass
    // the next check too.
    QVERIFY2(written.contains("IP=127.0.0.2\r\n"), written.constData());
    QVERIFY2(written.contains(section), written.constData());
    QCOMPARE(RehearsalSettings::acknowledgementTimeoutMs(name), qint64(4000));
}

QTEST_GUILESS_MAIN(TestRehearsalSettings)
#include "tst_rehearsal_settings.moc"
