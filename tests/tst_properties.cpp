#include "link/tcp_data.h"
#include "platform/inifile.h"
#include "programfixture.h"
#include "settings/properties.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

class TestProperties : public QObject
{
    Q_OBJECT

private:
    static TfrmProperties *dialog(ProgramFixture &fixture)
    {
        return fixture.program->frmProperties.get();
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
};

void TestProperties::layoutAndTexts()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start(false));
    TfrmProperties *properties = dialog(fixture);
    QCOMPARE(properties->windowTitle(), QStringLiteral("Properties"));
    QCOMPARE(properties->size(), QSize(465, 312));
    QCOMPARE(properties->PageControl1->count(), 2);
    QCOMPARE(properties->PageControl1->tabText(0), QStringLiteral("Brevanto DI Server"));
    QCOMPARE(properties->PageControl1->tabText(1), QStringLiteral("Play List"));
    QCOMPARE(properties->PageControl1->currentIndex(), 0);
    QStringList labels;
    for (const QLabel *label : properties->findChildren<QLabel *>())
        labels.append(label->text());
    for (const char *text : {"Brevanto DI Election Server:", "TCP/IP Address:", "Port:", "(8711)",
                             "Play List Interval (seconds):"})
        QVERIFY2(labels.contains(QLatin1String(text)), text);
    QCOMPARE(properties->chk_Enable->text(), QStringLiteral("Enable Connection?"));
    QCOMPARE(properties->chk_PlayList_ACK->text(), QStringLiteral("Wait for ACK (DI Only)?"));
    QCOMPARE(properties->cmdSave->text(), QStringLiteral("Save/Apply"));
    QCOMPARE(properties->cmdExit->text(), QStringLiteral("Exit"));
    QCOMPARE(properties->jv_Port->minimum(), 0);
    QCOMPARE(properties->jv_Port->maximum(), 9999);
    QCOMPARE(properties->jv_Play_List_Interval->minimum(), 3);
    QCOMPARE(properties->jv_Play_List_Interval->maximum(), 100);
}

void TestProperties::defaultsWithoutFile()
{
    ProgramFixture fixture(ProgramFixture::Settings::None);
    QVERIFY(fixture.start(false));
    TfrmProperties *properties = dialog(fixture);
    QCOMPARE(properties->txt_IP->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(properties->jv_Port->value(), 8701);
    QVERIFY(properties->chk_Enable->isChecked());
    QCOMPARE(properties->jv_Play_List_Interval->value(), 6);
    QVERIFY(properties->chk_PlayList_ACK->isChecked());
    QVERIFY(!properties->txt_IP->isEnabled());
    QVERIFY(!properties->jv_Port->isEnabled());
    TfrmTCP_Data *link = fixture.window()->primaryLink();
    QVERIFY(link->connectionSwitch());
    QCOMPARE(link->serverAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(link->serverPort(), 8701);
    QCOMPARE(fixture.window()->lbl_Status_01->text(),
             QStringLiteral("Brevanto DI Server NOT Connected"));
    QVERIFY(!QFileInfo::exists(fixture.folder() + QStringLiteral("Brevanto_DI.ini")));
}

void TestProperties::readsStoredValues_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("waitAck");

    QTest::newRow("lower-case names")
        << QByteArray(
               "[brevanto_di_server]\r\nip=10.0.0.9\r\n[playlist]\r\ninterval=10\r\nwaitack=0\r\n")
        << "10.0.0.9" << 8701 << true << 10 << false;
    QTest::newRow("blanks and quotes around the address")
        << QByteArray("[Brevanto_DI_Server]\nIP=  \"127.0.0.2\"  \n") << "127.0.0.2" << 8701 << true
        << 6 << true;
    QTest::newRow("beyond the limits")
        << QByteArray("[Brevanto_DI_Server]\nPort=70000\n[PlayList]\nInterval=1\n") << "127.0.0.1"
        << 9999 << true << 3 << true;
    QTest::newRow("not numbers") << QByteArray(
                                        "[Brevanto_DI_Server]\nPort=abc\n[PlayList]\nInterval=6s\n")
                                 << "127.0.0.1" << 8701 << true << 6 << true;
    QTest::newRow("hexadecimal port") << QByteArray("[Brevanto_DI_Server]\nPort=$21FE\n")
                                      << "127.0.0.1" << 8702 << true << 6 << true;
    QTest::newRow("True is not 1") << QByteArray("[Brevanto_DI_Server]\nEnable=True\n")
                                   << "127.0.0.1" << 8701 << false << 6 << true;
    QTest::newRow("garbage") << QByteArray("\x00\xff[\x01=\n==[]\r\r\x80", 13) << "127.0.0.1"
                             << 8701 << true << 6 << true;
}

void TestProperties::readsStoredValues()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, ip);
    QFETCH(int, port);
    QFETCH(bool, enable);
    QFETCH(int, interval);
    QFETCH(bool, waitAck);

    ProgramFixture fixture;
    fixture.writeSettings(ini);
    QVERIFY(fixture.start(false));
    TfrmProperties *properties = dialog(fixture);
    QCOMPARE(properties->txt_IP->text(), ip);
    QCOMPARE(properties->jv_Port->value(), port);
    QCOMPARE(properties->chk_Enable->isChecked(), enable);
    QCOMPARE(properties->jv_Play_List_Interval->value(), interval);
    QCOMPARE(properties->chk_PlayList_ACK->isChecked(), waitAck);
    // Read-only use: the file is as it was.
    QFile file(properties->iniFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ini);
}

void TestProperties::startUpOutcomes_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("linkCalled");
    QTest::addColumn<QString>("label");

    QTest::newRow("enable, wait") << QByteArray(
                                         "[Brevanto_DI_Server]\nEnable=1\n[Playlist]\nWaitACK=1\n")
                                  << true << true << "Brevanto DI Server NOT Connected";
    QTest::newRow("enable only") << QByteArray(
                                        "[Brevanto_DI_Server]\nEnable=1\n[Playlist]\nWaitACK=0\n")
                                 << true << true << "Brevanto DI Server NOT Connected";
    QTest::newRow("wait only") << QByteArray(
                                      "[Brevanto_DI_Server]\nEnable=0\n[Playlist]\nWaitACK=1\n")
                               << false << true << "Brevanto DI Server NOT Connected";
    QTest::newRow("neither") << QByteArray(
                                    "[Brevanto_DI_Server]\nEnable=0\n[Playlist]\nWaitACK=0\n")
                             << false << false << "";
}

void TestProperties::startUpOutcomes()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, switchOn);
    QFETCH(bool, linkCalled);
    QFETCH(QString, label);

    ProgramFixture fixture;
    fixture.writeSettings(ini);
    QVERIFY(fixture.start(false));
    TfrmTCP_Data *link = fixture.window()->primaryLink();
    QCOMPARE(link->connectionSwitch(), switchOn);
    // The connect operation stores the address it was given; untouched it stays empty.
    QCOMPARE(link->serverAddress().isEmpty(), !linkCalled);
    QCOMPARE(dialog(fixture)->txt_IP->isEnabled(), !switchOn);
    QCOMPARE(fixture.window()->lbl_Status_01->text(), label);
}

void TestProperties::handlerRunsOncePerStateChange()
{
    ProgramFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\nEnable=0\n[Playlist]\nWaitACK=0\n");
    QVERIFY(fixture.start(false));
    TfrmProperties *properties = dialog(fixture);
    TfrmTCP_Data *link = fixture.window()->primaryLink();

    properties->chk_PlayList_ACK->setChecked(false); // same state: no run
    QVERIFY(link->serverAddress().isEmpty());

    properties->txt_IP->setText(QStringLiteral("  127.0.0.1\t"));
    properties->chk_Enable->setChecked(true);
    QCOMPARE(properties->txt_IP->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(link->connectionSwitch());
    QVERIFY(!properties->txt_IP->isEnabled());
    QVERIFY(!properties->jv_Port->isEnabled());

    fixture.window()->tmr_DI_Server_Status.setInterval(10000);
    properties->chk_PlayList_ACK->setChecked(true); // reapplies the connection
    QCOMPARE(fixture.window()->tmr_DI_Server_Status.interval(), 1000);

    properties->chk_Enable->setChecked(false);
    QVERIFY(!link->connectionSwitch());
    QVERIFY(properties->txt_IP->isEnabled());
}

void TestProperties::saveWritesFiveKeys()
{
    ProgramFixture fixture(ProgramFixture::Settings::None);
    QVERIFY(fixture.start(false));
    TfrmProperties *properties = dialog(fixture);
    properties->cmdSave->click();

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
    const QByteArray original = "; operator notes\r\n[Other]\r\nKey=Value\r\n"
                                "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8702\r\nExtra=1\r\n";
    fixture.writeSettings(original);
    QVERIFY(fixture.start(false));
    TfrmProperties *properties = dialog(fixture);
    properties->jv_Play_List_Interval->setValue(9);
    properties->chk_PlayList_ACK->setChecked(false);
    properties->cmdSave->click();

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
    ProgramFixture fixture(ProgramFixture::Settings::None);
    QVERIFY(fixture.start(false));
    TfrmProperties *properties = dialog(fixture);
    // A folder where the file should be: it cannot be replaced.
    QVERIFY(QDir(fixture.folder()).mkdir(QStringLiteral("Brevanto_DI.ini")));
    properties->cmdSave->click();
    QCOMPARE(fixture.generalErrors, QStringList{QStringLiteral("Unable to write to ") +
                                                properties->iniFileName() + QStringLiteral(".")});
    QVERIFY(QFileInfo(properties->iniFileName()).isDir());
    QCOMPARE(properties->jv_Port->value(), 8701);
}

QTEST_MAIN(TestProperties)
#include "tst_properties.moc"
