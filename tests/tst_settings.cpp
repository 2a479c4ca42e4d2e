#include "file_fixtures.h"
#include "platform/failure.h"
#include "platform/ini_store.h"
#include "settings/live_settings.h"
#include "settings/settings_file.h"

#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Which connection the settings were told to follow, each time.
QStringList appliedConnections(LiveSettings &settings, const SettingsFile &file,
                               QString *problem = nullptr)
{
    QStringList applied;
    const QMetaObject::Connection connection =
        QObject::connect(&settings, &LiveSettings::connectionApplied, &settings, [&] {
            applied.append(
                settings.address() + u':' + QString::number(settings.port()) +
                (settings.connectionOn() ? QStringLiteral(" on") : QStringLiteral(" off")));
        });
    const QString said = file.readInto(&settings);
    if (problem)
        *problem = said;
    QObject::disconnect(connection);
    return applied;
}

constexpr char ConnectionOff[] = "[Brevanto_DI_Server]\r\nIP=127.0.0.5\r\nPort=8702\r\nEnable=0\r\n"
                                 "[PlayList]\r\nInterval=9\r\nWaitACK=0\r\n";

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void propertiesNotifyOnlyOnChange_data();
    void propertiesNotifyOnlyOnChange();
    void readHoldsFieldLimits_data();
    void readHoldsFieldLimits();
    void rewriteInPlace_data();
    void rewriteInPlace();
    void sizeLimits_data();
    void sizeLimits();
    void unreadableFileIsNotCalledUnwritable();
};

// clang-format off
void TestSettings::propertiesNotifyOnlyOnChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("other");

    QTest::newRow("address") << QByteArray("address") << QVariant(QStringLiteral("10.0.0.1"));
    QTest::newRow("port") << QByteArray("port") << QVariant(8702);
    QTest::newRow("connectionOn") << QByteArray("connectionOn") << QVariant(false);
    QTest::newRow("intervalSeconds") << QByteArray("intervalSeconds") << QVariant(42);
    QTest::newRow("waitForAcknowledgement") << QByteArray("waitForAcknowledgement") << QVariant(false);
}
// clang-format on

// Setting the value already held emits nothing; a new value is announced once, with itself.
void TestSettings::propertiesNotifyOnlyOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, other);

    LiveSettings settings;
    const QMetaObject *meta = settings.metaObject();
    const QMetaProperty metaProperty = meta->property(meta->indexOfProperty(property));
    QVERIFY(metaProperty.isValid());
    QVERIFY(metaProperty.hasNotifySignal());
    QSignalSpy changed(&settings, metaProperty.notifySignal());
    QSignalSpy applied(&settings, &LiveSettings::connectionApplied);
    const QVariant held = settings.property(property);

    QVERIFY(settings.setProperty(property, held));
    QCOMPARE(changed.size(), 0);
    QVERIFY(settings.setProperty(property, other));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0), other);
    QCOMPARE(settings.property(property), other);
    QVERIFY(settings.setProperty(property, other));
    QCOMPARE(changed.size(), 1);
    QVERIFY(settings.setProperty(property, held));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(applied.size(), 0);
}

// clang-format off
void TestSettings::readHoldsFieldLimits_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("interval");

    QTest::newRow("within") << QByteArray("Port=9999\r\n[PlayList]\r\nInterval=100\r\n") << 9999 << 100;
    QTest::newRow("interval above 100") << QByteArray("[PlayList]\r\nInterval=101\r\n") << 8701 << 100;
    QTest::newRow("interval far above") << QByteArray("[PlayList]\r\nInterval=500\r\n") << 8701 << 100;
    QTest::newRow("interval below 3") << QByteArray("[PlayList]\r\nInterval=2\r\n") << 8701 << 3;
    QTest::newRow("port above 9999") << QByteArray("Port=10000\r\n") << 9999 << 6;
    QTest::newRow("port below 0") << QByteArray("Port=-1\r\n") << 0 << 6;
}
// clang-format on

// The run follows what start-up read even if the dialog is never opened: the limits of the
// fields hold without them.
void TestSettings::readHoldsFieldLimits()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, port);
    QFETCH(int, interval);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brevanto_DI.ini"));
    QVERIFY(writeFile(path, "[Brevanto_DI_Server]\r\nEnable=0\r\n" + ini));
    LiveSettings settings;
    QCOMPARE(SettingsFile(path).readInto(&settings), QString());
    QCOMPARE(settings.port(), port);
    QCOMPARE(settings.intervalSeconds(), interval);
}

// clang-format off
void TestSettings::rewriteInPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");

    QTest::newRow("no file") << "missing" << "127.0.0.1";
    QTest::newRow("comments and blank lines") << "comments" << "10.1.2.3";
    QTest::newRow("duplicate keys and sections") << "duplicate_keys" << "10.1.2.3";
    QTest::newRow("UTF-8 with BOM") << "utf8_bom" << QStringLiteral(u"Zürich");
    QTest::newRow("UTF-16 LE with BOM") << "utf16le" << QStringLiteral(u"srv-漢");
    QTest::newRow("UTF-16 BE with BOM") << "utf16be" << "10.1.2.3";
    QTest::newRow("code page, no BOM") << "ansi" << QStringLiteral(u"Café");
    QTest::newRow("CR only") << "cr_only" << "10.1.2.3";
    QTest::newRow("mixed line ends") << "mixed_line_ends" << "10.1.2.3";
    QTest::newRow("no final line end") << "no_final_newline" << "10.1.2.3";
}
// clang-format on

// Save/Apply on a file as operators leave them: tests/data/settings/NAME.ini rewritten with
// the row's address and the other settings below must give NAME.ref byte for byte (without an
// .ini, on a fresh start with the default settings).
void TestSettings::rewriteInPlace()
{
    QFETCH(QString, name);
    QFETCH(QString, address);

    const bool fresh = name == u"missing";
    const StoredSettings values = fresh ? StoredSettings{address, 8701, true, 6, true}
                                        : StoredSettings{address, 8702, false, 42, false};
    const QString data = QFINDTESTDATA("data/settings/" + name + ".ref");
    QVERIFY(!data.isEmpty());
    const QString input = data.chopped(4) + QStringLiteral(".ini");
    QCOMPARE(QFile::exists(input), !fresh);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brevanto_DI.ini"));
    if (!fresh)
        QVERIFY(QFile::copy(input, path));
    const SettingsFile file(path);
    file.write(values);
    QCOMPARE(readFile(path), readFile(data));

    // What was written reads back as the values.
    LiveSettings settings;
    QCOMPARE(file.readInto(&settings), QString());
    QCOMPARE(settings.address(), values.address);
    QCOMPARE(settings.port(), values.port);
    QCOMPARE(settings.connectionOn(), values.connectionOn);
    QCOMPARE(settings.intervalSeconds(), values.intervalSeconds);
    QCOMPARE(settings.waitForAcknowledgement(), values.waitForAcknowledgement);
}

// clang-format off
void TestSettings::sizeLimits_data()
{
    QTest::addColumn<qint64>("size"); // filled up with a comment, or sparse
    QTest::addColumn<bool>("sparse");
    QTest::addColumn<bool>("readable");

    QTest::newRow("1.5 MiB") << qint64(3) * 512 * 1024 << false << true;
    QTest::newRow("64 MiB and a byte, sparse") << qint64(64) * 1024 * 1024 + 1 << true << false;
    QTest::newRow("65 MiB, sparse") << qint64(65) * 1024 * 1024 << true << false;
}
// clang-format on

// A file of any size up to 64 MiB is read and rewritten in place; a larger one is not read,
// the connection then follows the defaults, the status pane is told why, and Save/Apply says
// why it leaves the file alone rather than calling it unwritable.
void TestSettings::sizeLimits()
{
    QFETCH(qint64, size);
    QFETCH(bool, sparse);
    QFETCH(bool, readable);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brevanto_DI.ini"));
    QByteArray content = QByteArray(ConnectionOff) + ';';
    if (!sparse)
        content += QByteArray(size - content.size() - 2, 'x') + "\r\n";
    QVERIFY(writeFile(path, content));
    if (sparse)
        QVERIFY(QFile::resize(path, size));
    QCOMPARE(QFileInfo(path).size(), size);

    LiveSettings settings;
    const SettingsFile file(path);
    QString problem;
    const QStringList applied = appliedConnections(settings, file, &problem);
    QString failure;
    try {
        file.write({QStringLiteral("10.1.2.3"), 8703, false, 42, true});
    } catch (const Failure &caught) {
        failure = caught.message();
    }

    if (readable) {
        QCOMPARE(applied, QStringList());
        QCOMPARE(settings.address(), QStringLiteral("127.0.0.5"));
        QCOMPARE(settings.intervalSeconds(), 9);
        QCOMPARE(problem, QString());
        QCOMPARE(failure, QString());
        QByteArray expected = content;
        expected.replace("127.0.0.5", "10.1.2.3").replace("8702", "8703");
        expected.replace("Interval=9", "Interval=42").replace("WaitACK=0", "WaitACK=1");
        QCOMPARE(readFile(path), expected);
        return;
    }
    // As a file that cannot be read: the defaults, the connection switched on twice.
    QCOMPARE(applied, (QStringList{"127.0.0.1:8701 on", "127.0.0.1:8701 on"}));
    QCOMPARE(problem, QStringLiteral("STATUS - Settings: ") + path +
                          " is too large to be a settings file (over 64 MiB or 1048576 lines);"
                          " it was not read and the default settings apply.");
    QCOMPARE(failure, QStringLiteral("The settings were not saved: ") + path +
                          " is too large to be a settings file (over 64 MiB or 1048576 lines)"
                          " and is left as it is.");
    QCOMPARE(QFileInfo(path).size(), size);
    QVERIFY(readFile(path).startsWith(ConnectionOff));
}

// A file that may be written but not read: the defaults apply without a word, as for any
// unreadable file, and Save/Apply leaves it alone saying why.
void TestSettings::unreadableFileIsNotCalledUnwritable()
{
    if (FileFixtures::runsAsRoot())
        QSKIP("permission bits do not stop root from reading");
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoPermissionBits);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brevanto_DI.ini"));
    QVERIFY(writeFile(path, ConnectionOff));
    QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));

    LiveSettings settings;
    const SettingsFile file(path);
    QString problem;
    QCOMPARE(appliedConnections(settings, file, &problem),
             (QStringList{"127.0.0.1:8701 on", "127.0.0.1:8701 on"}));
    QCOMPARE(problem, QString());
    QString failure;
    try {
        file.write({QStringLiteral("10.1.2.3"), 8703, false, 42, true});
    } catch (const Failure &caught) {
        failure = caught.message();
    }
    QCOMPARE(failure, SettingsFile::unreadableToSave(path, qt_error_string(EACCES)));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(readFile(path), QByteArray(ConnectionOff));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
