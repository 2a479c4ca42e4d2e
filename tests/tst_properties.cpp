#include "app/properties_dialog.h"
#include "link/server_link.h"
#include "loopbackports.h"
#include "platform/inifile.h"
#include "programfixture.h"
#include "tmpfsmount.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Without a settings file the link dials 127.0.0.1:8701, where other software may listen. A
// test that starts so holds that port itself first: the link then reaches only its server.
bool holdDefaultPort(QTcpServer &server)
{
    return server.listen(QHostAddress::LocalHost, 8701);
}
const char DefaultPortTaken[] = "127.0.0.1:8701 is in use by other software; this test starts "
                                "with the default settings and talks only to its own server there";

// A port below 10000 (the port field's limit) on which nothing listens.
quint16 closedSettingsPort()
{
    QTcpServer server;
    return TestSupport::listenOnSettingsPort(server) ? server.serverPort() : 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestProperties : public QObject
{
    Q_OBJECT

private:
    static PropertiesDialog *dialog(ProgramFixture &fixture)
    {
        return fixture.program->properties.get();
    }

private Q_SLOTS:
    void layoutAndTexts();
    void defaultsWithoutFile();
    void readsStoredValues_data();
    void readsStoredValues();
    void startUpOutcomes_data();
    void startUpOutcomes();
    void handlerRunsOncePerStateChange();
    void saveWritesFiveKeys();
    void saveKeepsOtherContent();
    void saveFailureKeepsFile();
    void saveOnFullDiskKeepsFile();
    void settingsFileNotAFile();
    void spinFieldsSettleTypedText_data();
    void spinFieldsSettleTypedText();
    void addressKeepsNoControlCharacters_data();
    void addressKeepsNoControlCharacters();
};

void TestProperties::layoutAndTexts()
{
    QTcpServer server;
    if (!holdDefaultPort(server))
        QSKIP(DefaultPortTaken);
    ProgramFixture fixture;
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    QCOMPARE(properties->windowTitle(), QStringLiteral("Properties"));
    QCOMPARE(properties->size(), QSize(465, 312));
    QCOMPARE(properties->tabs->count(), 2);
    QCOMPARE(properties->tabs->tabText(0), QStringLiteral("Brevanto DI Server"));
    QCOMPARE(properties->tabs->tabText(1), QStringLiteral("Play List"));
    QCOMPARE(properties->tabs->currentIndex(), 0);
    QStringList labels;
    for (const QLabel *label : properties->findChildren<QLabel *>())
        labels.append(label->text());
    for (const char *text : {"Brevanto DI Election Server:", "TCP/IP Address:", "Port:", "(8711)",
                             "Play List Interval (seconds):"})
        QVERIFY2(labels.contains(QLatin1String(text)), text);
    QCOMPARE(properties->enableCheck->text(), QStringLiteral("Enable Connection?"));
    QCOMPARE(properties->waitAckCheck->text(), QStringLiteral("Wait for ACK (DI Only)?"));
    QCOMPARE(properties->saveButton->text(), QStringLiteral("Save/Apply"));
    QCOMPARE(properties->exitButton->text(), QStringLiteral("Exit"));
    QCOMPARE(properties->portField->minimum(), 0);
    QCOMPARE(properties->portField->maximum(), 9999);
    QCOMPARE(properties->intervalField->minimum(), 3);
    QCOMPARE(properties->intervalField->maximum(), 100);
}

void TestProperties::defaultsWithoutFile()
{
    QTcpServer server;
    if (!holdDefaultPort(server))
        QSKIP(DefaultPortTaken);
    ProgramFixture fixture(ProgramFixture::Settings::None);
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    QCOMPARE(properties->addressEdit->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(properties->portField->value(), 8701);
    QVERIFY(properties->enableCheck->isChecked());
    QCOMPARE(properties->intervalField->value(), 6);
    QVERIFY(properties->waitAckCheck->isChecked());
    QVERIFY(!properties->addressEdit->isEnabled());
    QVERIFY(!properties->portField->isEnabled());
    ServerLink *link = fixture.window()->primaryLink();
    QVERIFY(link->connectionSwitch());
    QCOMPARE(link->serverAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(link->serverPort(), 8701);
    QCOMPARE(fixture.window()->connectionLabel->text(),
             QStringLiteral("Brevanto DI Server NOT Connected"));
    QVERIFY(!QFileInfo::exists(fixture.folder() + QStringLiteral("Brevanto_DI.ini")));
    QTRY_VERIFY(server.hasPendingConnections());
}

// clang-format off
void TestProperties::readsStoredValues_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("waitAck");

    // Rows about values switch the connection off, so that nothing is dialled.
    QTest::newRow("lower-case names") << QByteArray("[brevanto_di_server]\r\nip=10.0.0.9\r\nenable=0\r\n" "[playlist]\r\ninterval=10\r\nwaitack=0\r\n") << "10.0.0.9" << 8701 << false << 10 << false;
    QTest::newRow("blanks and quotes around the address") << QByteArray("[Brevanto_DI_Server]\nIP=  \"127.0.0.2\"  \nEnable=0\n") << "127.0.0.2" << 8701 << false << 6 << true;
    QTest::newRow("beyond the limits") << QByteArray("[Brevanto_DI_Server]\nPort=70000\nEnable=0\n[PlayList]\nInterval=1\n") << "127.0.0.1" << 9999 << false << 3 << true;
    QTest::newRow("not numbers") << QByteArray("[Brevanto_DI_Server]\nPort=abc\nEnable=0\n[PlayList]\nInterval=6s\n") << "127.0.0.1" << 8701 << false << 6 << true;
    QTest::newRow("hexadecimal port") << QByteArray("[Brevanto_DI_Server]\nPort=$21FE\nEnable=0\n") << "127.0.0.1" << 8702 << false << 6 << true;
    QTest::newRow("True is not 1") << QByteArray("[Brevanto_DI_Server]\nEnable=True\n") << "127.0.0.1" << 8701 << false << 6 << true;
    // Every default, so the link dials 127.0.0.1:8701.
    QTest::newRow("garbage") << QByteArray("\x00\xff[\x01=\n==[]\r\r\x80", 13) << "127.0.0.1" << 8701 << true << 6 << true;
}
// clang-format on

void TestProperties::readsStoredValues()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, ip);
    QFETCH(int, port);
    QFETCH(bool, enable);
    QFETCH(int, interval);
    QFETCH(bool, waitAck);

    QTcpServer server;
    if (enable && !holdDefaultPort(server))
        QSKIP(DefaultPortTaken);
    ProgramFixture fixture;
    fixture.writeSettings(ini);
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    QCOMPARE(properties->addressEdit->text(), ip);
    QCOMPARE(properties->portField->value(), port);
    QCOMPARE(properties->enableCheck->isChecked(), enable);
    QCOMPARE(properties->intervalField->value(), interval);
    QCOMPARE(properties->waitAckCheck->isChecked(), waitAck);
    // Read-only use: the file is as it was.
    QFile file(properties->iniFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ini);
}

// clang-format off
void TestProperties::startUpOutcomes_data()
{
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<bool>("linkCalled");
    QTest::addColumn<QString>("label");

    QTest::newRow("enable, wait") << true << true << true << "Brevanto DI Server NOT Connected";
    QTest::newRow("enable only") << true << false << true << "Brevanto DI Server NOT Connected";
    QTest::newRow("wait only") << false << true << true << "Brevanto DI Server NOT Connected";
    QTest::newRow("neither") << false << false << false << "";
}
// clang-format on

void TestProperties::startUpOutcomes()
{
    QFETCH(bool, enable);
    QFETCH(bool, waitAck);
    QFETCH(bool, linkCalled);
    QFETCH(QString, label);

    const quint16 port = closedSettingsPort();
    QVERIFY(port != 0);
    ProgramFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\nIP=127.0.0.1\nPort=" + QByteArray::number(port) +
                          "\nEnable=" + (enable ? "1" : "0") +
                          "\n[Playlist]\nWaitACK=" + (waitAck ? "1" : "0") + "\n");
    QVERIFY(fixture.start(false));
    ServerLink *link = fixture.window()->primaryLink();
    QCOMPARE(link->connectionSwitch(), enable);
    // The connect operation stores the address it was given; untouched it stays empty.
    QCOMPARE(link->serverAddress().isEmpty(), !linkCalled);
    if (linkCalled)
        QCOMPARE(link->serverPort(), int(port));
    QCOMPARE(dialog(fixture)->addressEdit->isEnabled(), !enable);
    QCOMPARE(fixture.window()->connectionLabel->text(), label);
}

void TestProperties::handlerRunsOncePerStateChange()
{
    const quint16 port = closedSettingsPort();
    QVERIFY(port != 0);
    ProgramFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\nPort=" + QByteArray::number(port) +
                          "\nEnable=0\n[Playlist]\nWaitACK=0\n");
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    ServerLink *link = fixture.window()->primaryLink();

    properties->waitAckCheck->setChecked(false); // same state: no run
    QVERIFY(link->serverAddress().isEmpty());

    properties->addressEdit->setText(QStringLiteral("  127.0.0.1\t"));
    properties->enableCheck->setChecked(true);
    QCOMPARE(properties->addressEdit->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(link->connectionSwitch());
    QVERIFY(!properties->addressEdit->isEnabled());
    QVERIFY(!properties->portField->isEnabled());

    fixture.window()->serverStatusTimer.setInterval(10000);
    properties->waitAckCheck->setChecked(true); // reapplies the connection
    QCOMPARE(fixture.window()->serverStatusTimer.interval(), 1000);

    properties->enableCheck->setChecked(false);
    QVERIFY(!link->connectionSwitch());
    QVERIFY(properties->addressEdit->isEnabled());
}

void TestProperties::saveWritesFiveKeys()
{
    QTcpServer server;
    if (!holdDefaultPort(server))
        QSKIP(DefaultPortTaken);
    ProgramFixture fixture(ProgramFixture::Settings::None);
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    properties->saveButton->click();

    QFile file(properties->iniFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QStringList lines;
    for (const QByteArray &line : content.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(QString::fromLatin1(trimmed));
    }
    QCOMPARE(lines, (QStringList{"[Brevanto_DI_Server]", "IP=127.0.0.1", "Port=8701", "Enable=1",
                                 "[PlayList]", "Interval=6", "WaitACK=1"}));
    QVERIFY(content.contains("\r\n"));
    QVERIFY(fixture.generalErrors.isEmpty());
}

void TestProperties::saveKeepsOtherContent()
{
    ProgramFixture fixture;
    const QByteArray original =
        "; operator notes\r\n[Other]\r\nKey=Value\r\n"
        "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8702\r\nExtra=1\r\nEnable=0\r\n";
    fixture.writeSettings(original);
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    properties->intervalField->setValue(9);
    properties->waitAckCheck->setChecked(false);
    properties->saveButton->click();

    IniFile written;
    QFile file(properties->iniFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    written.setContents(content);
    QVERIFY(
        content.startsWith("; operator notes\r\n[Other]\r\nKey=Value\r\n[Brevanto_DI_Server]\r\n"));
    QCOMPARE(written.readString("Other", "Key", QString()), QStringLiteral("Value"));
    QCOMPARE(written.readString("Brevanto_DI_Server", "Extra", QString()), QStringLiteral("1"));
    QCOMPARE(written.readString("Brevanto_DI_Server", "Port", QString()), QStringLiteral("8702"));
    QCOMPARE(written.readString("PlayList", "Interval", QString()), QStringLiteral("9"));
    QCOMPARE(written.readString("PlayList", "WaitACK", QString()), QStringLiteral("0"));
}

void TestProperties::saveFailureKeepsFile()
{
    QTcpServer server;
    if (!holdDefaultPort(server))
        QSKIP(DefaultPortTaken);
    ProgramFixture fixture(ProgramFixture::Settings::None);
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    // A folder where the file should be: it cannot be replaced.
    QVERIFY(QDir(fixture.folder()).mkdir(QStringLiteral("Brevanto_DI.ini")));
    properties->saveButton->click();
    QCOMPARE(fixture.generalErrors, QStringList{QStringLiteral("Unable to write to ") +
                                                properties->iniFileName() + QStringLiteral(".")});
    QVERIFY(QFileInfo(properties->iniFileName()).isDir());
    QCOMPARE(properties->portField->value(), 8701);
}

// The settings file lies on a small file system that is full: Save/Apply reports it and the
// old file stays as it was.
void TestProperties::saveOnFullDiskKeepsFile()
{
    TmpfsMount disk;
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + disk.error()));
    const QByteArray old("[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8701\r\nEnable=0\r\n"
                         "[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
    const QString stored = disk.filePath(QStringLiteral("Brevanto_DI.ini"));
    {
        QFile file(stored);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(old.size()));
    }
    ProgramFixture fixture(ProgramFixture::Settings::None);
    // The program's settings file is a link to the file on the full disk.
    QVERIFY(QFile::link(stored, fixture.folder() + QStringLiteral("Brevanto_DI.ini")));
    QVERIFY(disk.fill());
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    properties->addressEdit->setText(QStringLiteral("10.1.2.3"));
    properties->intervalField->setValue(42);
    properties->saveButton->click();
    QCOMPARE(fixture.generalErrors, QStringList{QStringLiteral("Unable to write to ") +
                                                properties->iniFileName() + QStringLiteral(".")});
    QCOMPARE(readFile(stored), old);
    QCOMPARE(disk.entries(),
             (QStringList{QStringLiteral("Brevanto_DI.ini"), QStringLiteral("filler")}));
    QCOMPARE(properties->addressEdit->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(properties->intervalField->value(), 42);
}

// A FIFO in the settings file's place: start-up neither waits for a writer nor reads it, the
// defaults apply, and Save/Apply does not replace it.
void TestProperties::settingsFileNotAFile()
{
    QTcpServer server;
    if (!holdDefaultPort(server))
        QSKIP(DefaultPortTaken);
    ProgramFixture fixture(ProgramFixture::Settings::None);
    const QString path = fixture.folder() + QStringLiteral("Brevanto_DI.ini");
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    QCOMPARE(properties->portField->value(), 8701);
    QVERIFY(properties->enableCheck->isChecked());
    properties->saveButton->click();
    QCOMPARE(fixture.generalErrors,
             QStringList{QStringLiteral("Unable to write to ") + path + QStringLiteral(".")});
    struct stat info = {};
    QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

// clang-format off
void TestProperties::spinFieldsSettleTypedText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("appended"); // typed after the shown value, else over it
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("bySave"); // settled by Save/Apply, else by leaving the field
    QTest::addColumn<int>("value");

    QTest::newRow("port, extra digit") << "jv_Port" << true << "5" << false << 9999;
    QTest::newRow("port, beyond the upper limit") << "jv_Port" << false << "123456" << true << 9999;
    QTest::newRow("port, below the lower limit") << "jv_Port" << false << "-7" << false << 0;
    QTest::newRow("port, not a number") << "jv_Port" << false << "abc" << true << 0;
    QTest::newRow("port, empty") << "jv_Port" << false << "" << false << 0;
    QTest::newRow("port, within the limits") << "jv_Port" << false << "8712" << true << 8712;
    QTest::newRow("interval, beyond the upper limit") << "jv_Play_List_Interval" << false << "500" << true << 100;
    QTest::newRow("interval, extra digit") << "jv_Play_List_Interval" << true << "00" << false << 100;
    QTest::newRow("interval, below the lower limit") << "jv_Play_List_Interval" << false << "1" << false << 3;
    QTest::newRow("interval, not a number") << "jv_Play_List_Interval" << false << "6s" << false << 3;
    QTest::newRow("interval, empty") << "jv_Play_List_Interval" << false << "" << true << 3;
}
// clang-format on

// Typed into the shown dialog as an operator would.
void TestProperties::spinFieldsSettleTypedText()
{
    QFETCH(QString, field);
    QFETCH(bool, appended);
    QFETCH(QString, typed);
    QFETCH(bool, bySave);
    QFETCH(int, value);

    const quint16 port = closedSettingsPort();
    QVERIFY(port != 0);
    ProgramFixture fixture;
    // Connection off, so the address and port can be edited. The interval starts at 6.
    fixture.writeSettings(
        "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(port) +
        "\r\nEnable=0\r\n[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    const bool isPort = field == u"jv_Port";
    QSpinBox *spin = isPort ? properties->portField : properties->intervalField;
    QWidget *next =
        isPort ? static_cast<QWidget *>(properties->addressEdit) : properties->waitAckCheck;
    if (isPort)
        spin->setValue(8701);
    properties->tabs->setCurrentIndex(isPort ? 0 : 1);
    properties->show();
    QVERIFY(QTest::qWaitForWindowActive(properties));
    spin->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(spin->hasFocus());

    QTest::keyClick(spin, appended ? Qt::Key_End : Qt::Key_A,
                    appended ? Qt::NoModifier : Qt::ControlModifier);
    if (!appended)
        QTest::keyClick(spin, Qt::Key_Delete);
    QTest::keyClicks(spin, typed);
    if (bySave) {
        QTest::mouseClick(properties->saveButton, Qt::LeftButton);
    } else {
        next->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!spin->hasFocus());
    }
    QCOMPARE(spin->value(), value);
    QCOMPARE(spin->text(), QString::number(value));
    if (bySave) {
        IniFile written;
        written.setContents(readFile(properties->iniFileName()));
        QCOMPARE(written.readString(isPort ? "Brevanto_DI_Server" : "PlayList",
                                    isPort ? "Port" : "Interval", QString()),
                 QString::number(value));
    }
    properties->hide();
}

// clang-format off
void TestProperties::addressKeepsNoControlCharacters_data()
{
    QTest::addColumn<QByteArray>("storedAddress");
    QTest::addColumn<QString>("entered"); // pasted into the field
    QTest::addColumn<QString>("address");

    const QString evil = QStringLiteral("1.2.3.4\r\n[Evil]\r\nPort=1");
    QTest::newRow("pasted") << QByteArray("127.0.0.1") << evil << "1.2.3.4[Evil]Port=1";
    QTest::newRow("pasted with tab and separators") << QByteArray("127.0.0.1") << QStringLiteral(u"10.0.\t0.1\u2028\u0085\x7f") << "10.0.0.1";
    // A coded value may hold anything; the field takes it without the line breaks.
    QTest::newRow("stored, coded") << QByteArray("UTF7-coded:1.2.3.4+AA0ACg-[Evil]") << QString() << "1.2.3.4[Evil]";
}
// clang-format on

// Whatever reaches the address field, Save/Apply writes it on the one line of "IP".
void TestProperties::addressKeepsNoControlCharacters()
{
    QFETCH(QByteArray, storedAddress);
    QFETCH(QString, entered);
    QFETCH(QString, address);

    const quint16 port = closedSettingsPort();
    QVERIFY(port != 0);
    const QByteArray portText = QByteArray::number(port);
    ProgramFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\r\nIP=" + storedAddress + "\r\nPort=" + portText +
                          "\r\nEnable=0\r\n[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
    QVERIFY(fixture.start(false));
    PropertiesDialog *properties = dialog(fixture);
    if (!entered.isEmpty()) {
        properties->show();
        QVERIFY(QTest::qWaitForWindowActive(properties));
        properties->addressEdit->setFocus();
        properties->addressEdit->selectAll();
        QApplication::clipboard()->setText(entered);
        QTest::keyClick(properties->addressEdit, Qt::Key_V, Qt::ControlModifier);
        properties->hide();
    }
    QCOMPARE(properties->addressEdit->text(), address);

    properties->saveButton->click();
    QVERIFY(fixture.generalErrors.isEmpty());
    QCOMPARE(readFile(properties->iniFileName()),
             "[Brevanto_DI_Server]\r\nIP=" + address.toLatin1() + "\r\nPort=" + portText +
                 "\r\nEnable=0\r\n[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
}

QTEST_MAIN(TestProperties)
#include "tst_properties.moc"
