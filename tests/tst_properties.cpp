/*
 * Drives the properties dialog through its real widgets and checks three things against each
 * other: what the fields show, what the live settings hold and what the settings file contains.
 * Most tests use DialogFixture, where a test writes an ini file, calls open() to read it and build
 * the dialog, then acts on the fields or on Save/Apply. The live settings are shared between
 * dialog and fixture, and each applied connection is recorded as a snapshot. Failed saves are
 * provoked with a folder, a FIFO, a full disk and an oversized file in the settings file's place,
 * and the old content must survive. The oversized file is tested with the whole program instead,
 * because its message goes to the status pane.
 */
#include "app/properties_dialog.h"
#include "faulty_disk.h"
#include "file_fixtures.h"
#include "platform/ini_file.h"
#include "program_fixture.h"
#include "recording_reporter.h"
#include "settings/live_settings.h"
#include "settings/settings_file.h"
#include "tmpfs_mount.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike. Comparing the result with non-empty bytes catches both.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the link was asked to follow, each time the connection was applied.
struct Applied
{
    QString address;
    int port;
    bool on;
    // QCOMPARE needs this for single records, and for whole lists through the comparison of QList.
    bool operator==(const Applied &other) const
    {
        return address == other.address && port == other.port && on == other.on;
    }
};

} // namespace

// The dialog alone on its live settings, with its settings file in a temporary folder and the
// general error report recorded.
class DialogFixture
{
public:
    // Connected before open() can read a file, so the applications made during start-up are
    // recorded too. The values are read from the settings at the moment of the signal; later edits
    // do not alter an entry already in the list.
    DialogFixture()
    {
        QObject::connect(&settings, &LiveSettings::connectionApplied, &settings, [this] {
            applied.append({settings.address(), settings.port(), settings.connectionOn()});
        });
    }
    // The dialog goes first, while the other members still exist. Left to the member order, the
    // list of applied connections, declared after the dialog, would be gone before it, and a
    // signal raised during the dialog's destruction would append to a dead list.
    ~DialogFixture() { dialog.reset(); }

    QString iniFileName() const { return folder.filePath(QStringLiteral("Brevanto_DI.ini")); }
    // Call it before open(), which reads the file once. The file is opened without text
    // translation, so line ends reach the disk exactly as given. A failed check leaves only this
    // helper: the test is marked as failed, but its next line still runs.
    void writeSettings(const QByteArray &ini)
    {
        QFile file(iniFileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(ini), qint64(ini.size()));
    }
    // Reads the settings file as start-up does, then builds the dialog on what it read.
    PropertiesDialog *open(const QString &iniFileName = QString())
    {
        // The parameter hides the member function of the same name, hence the explicit this. An
        // empty name selects the file in the fixture's own folder.
        const QString name = iniFileName.isEmpty() ? this->iniFileName() : iniFileName;
        // The settings are filled before the dialog exists, so the dialog is built on settings
        // already read. The returned text is kept for tests that check what start-up had to say.
        readProblem = SettingsFile(name).readInto(&settings);
        // The disk pointer is handed over here, so a test that wants failing writes must set it
        // before calling open().
        dialog = std::make_unique<PropertiesDialog>(name, &settings, &errors, nullptr, disk);
        return dialog.get();
    }

    // Looks a widget up by type and object name, and gives null when either does not match. The
    // accessors below pass the pointer on unchecked, so renaming a widget in the dialog breaks
    // these tests. Only usable after open(), since it goes through the dialog pointer.
    template <typename T> T *part(const char *objectName) const
    {
        return dialog->findChild<T *>(QLatin1String(objectName));
    }
    QTabWidget *tabs() const { return part<QTabWidget>("pages"); }
    QLineEdit *address() const { return part<QLineEdit>("txt_IP"); }
    QSpinBox *port() const { return part<QSpinBox>("jv_Port"); }
    QCheckBox *enable() const { return part<QCheckBox>("chk_Enable"); }
    QSpinBox *interval() const { return part<QSpinBox>("jv_Play_List_Interval"); }
    QCheckBox *waitAck() const { return part<QCheckBox>("chk_PlayList_ACK"); }
    QToolButton *saveButton() const { return part<QToolButton>("cmdSave"); }
    QToolButton *exitButton() const { return part<QToolButton>("cmdExit"); }

    QTemporaryDir folder;
    LiveSettings settings;
    DiskWrites *disk = nullptr; // the system's own when null
    RecordingReporter errors;
    // Refers into the recorder above, so it has to be declared after it.
    QStringList &generalErrors = errors.generalErrors;
    std::unique_ptr<PropertiesDialog> dialog;
    QList<Applied> applied;
    QString readProblem;
};

// Qt Test runs the slots in the order declared. A slot ending in _data is not a test: it fills the
// table for the test of the same name, which then runs once per row.
class TestProperties : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutAndTexts();
    void defaultsWithoutFile();
    void readsStoredValues_data();
    void readsStoredValues();
    void startUpOutcomes_data();
    void startUpOutcomes();
    void handlerRunsOncePerStateChange();
    void settingsFollowFields();
    void saveWritesFiveKeys();
    void saveKeepsOtherContent();
    void saveFailureKeepsFile();
    void saveOnFullDiskKeepsFile_data();
    void saveOnFullDiskKeepsFile();
    void settingsFileNotAFile();
    void tooLargeFileSaidOnceOnStatusPane();
    void spinFieldsSettleTypedText_data();
    void spinFieldsSettleTypedText();
    void addressKeepsNoControlCharacters_data();
    void addressKeepsNoControlCharacters();
};

// Fixes the texts and limits that users and the other tests depend on. The spin limits asserted at
// the end are those to which stored and typed numbers are cut elsewhere, such as port 70000 to
// 9999 and interval 1 to 3.
void TestProperties::layoutAndTexts()
{
    DialogFixture fixture;
    PropertiesDialog *properties = fixture.open();
    QCOMPARE(properties->windowTitle(), QStringLiteral("Properties"));
    QCOMPARE(properties->size(), QSize(465, 312));
    QCOMPARE(fixture.tabs()->count(), 2);
    QCOMPARE(fixture.tabs()->tabText(0), QStringLiteral("Brevanto DI Server"));
    QCOMPARE(fixture.tabs()->tabText(1), QStringLiteral("Play List"));
    QCOMPARE(fixture.tabs()->currentIndex(), 0);
    // The labels are not looked up by object name; all their texts are collected and searched, so
    // their order does not matter.
    QStringList labels;
    for (const QLabel *label : properties->findChildren<QLabel *>())
        labels.append(label->text());
    // The text is also passed as the failure message, which then tells which label is missing.
    for (const char *text : {"Brevanto DI Election Server:", "TCP/IP Address:", "Port:", "(8711)",
                             "Play List Interval (seconds):"})
        QVERIFY2(labels.contains(QLatin1String(text)), text);
    QCOMPARE(fixture.enable()->text(), QStringLiteral("Enable Connection?"));
    QCOMPARE(fixture.waitAck()->text(), QStringLiteral("Wait for ACK (DI Only)?"));
    QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Save/Apply"));
    QCOMPARE(fixture.exitButton()->text(), QStringLiteral("Exit"));
    QCOMPARE(fixture.port()->minimum(), 0);
    QCOMPARE(fixture.port()->maximum(), 9999);
    QCOMPARE(fixture.interval()->minimum(), 3);
    QCOMPARE(fixture.interval()->maximum(), 100);
}

void TestProperties::defaultsWithoutFile()
{
    DialogFixture fixture;
    fixture.open();
    QCOMPARE(fixture.address()->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(fixture.port()->value(), 8701);
    QVERIFY(fixture.enable()->isChecked());
    QCOMPARE(fixture.interval()->value(), 6);
    QVERIFY(fixture.waitAck()->isChecked());
    // Address and port are locked while the connection is on; they open again when the box is
    // cleared.
    QVERIFY(!fixture.address()->isEnabled());
    QVERIFY(!fixture.port()->isEnabled());
    // Both boxes were switched on: the connection was applied twice.
    const Applied dialled{QStringLiteral("127.0.0.1"), 8701, true};
    // One application comes from each box switched on, and both carry the same values. The
    // parentheses around the list keep the macro from taking the commas inside the braces as
    // separators of its arguments.
    QCOMPARE(fixture.applied, (QList<Applied>{dialled, dialled}));
    QCOMPARE(fixture.settings.intervalSeconds(), 6);
    QVERIFY(fixture.settings.waitForAcknowledgement());
    // Opening the dialog must not create the file; only Save/Apply writes.
    QVERIFY(!QFileInfo::exists(fixture.iniFileName()));
    QCOMPARE(fixture.readProblem, QString()); // a missing file is not worth a word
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

    // Section and key names match whatever their case. No port is stored here, so 8701 is
    // expected.
    QTest::newRow("lower-case names") << QByteArray("[brevanto_di_server]\r\nip=10.0.0.9\r\nenable=0\r\n" "[playlist]\r\ninterval=10\r\nwaitack=0\r\n") << "10.0.0.9" << 8701 << false << 10 << false;
    // Blanks outside the quotes and the quotes themselves are dropped. The lines end in a bare
    // line feed, which must be read as well as CR LF.
    QTest::newRow("blanks and quotes around the address") << QByteArray("[Brevanto_DI_Server]\nIP=  \"127.0.0.2\"  \nEnable=0\n") << "127.0.0.2" << 8701 << false << 6 << true;
    // Numbers out of range are cut to the nearest limit and not replaced by the default: 70000
    // becomes 9999 and 1 becomes 3.
    QTest::newRow("beyond the limits") << QByteArray("[Brevanto_DI_Server]\nPort=70000\nEnable=0\n[PlayList]\nInterval=1\n") << "127.0.0.1" << 9999 << false << 3 << true;
    // Stored text that is no number gives the default, so "abc" reads as 8701. The same text typed
    // into the port field settles at the lower limit, 0, instead; see
    // spinFieldsSettleTypedText_data.
    QTest::newRow("not numbers") << QByteArray("[Brevanto_DI_Server]\nPort=abc\nEnable=0\n[PlayList]\nInterval=6s\n") << "127.0.0.1" << 8701 << false << 6 << true;
    // A dollar sign marks a hexadecimal number: 21FE is 8192 + 256 + 240 + 14 = 8702.
    QTest::newRow("hexadecimal port") << QByteArray("[Brevanto_DI_Server]\nPort=$21FE\nEnable=0\n") << "127.0.0.1" << 8702 << false << 6 << true;
    // The key is present but its value is not 1, so the box is off. It does not fall back to the
    // default, which would be on.
    QTest::newRow("True is not 1") << QByteArray("[Brevanto_DI_Server]\nEnable=True\n") << "127.0.0.1" << 8701 << false << 6 << true;
    // Nothing readable: every default.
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

    DialogFixture fixture;
    fixture.writeSettings(ini);
    fixture.open();
    QCOMPARE(fixture.address()->text(), ip);
    QCOMPARE(fixture.port()->value(), port);
    QCOMPARE(fixture.enable()->isChecked(), enable);
    QCOMPARE(fixture.interval()->value(), interval);
    QCOMPARE(fixture.waitAck()->isChecked(), waitAck);
    // The live settings hold what the fields show, limits applied.
    QCOMPARE(fixture.settings.address(), ip);
    QCOMPARE(fixture.settings.port(), port);
    QCOMPARE(fixture.settings.connectionOn(), enable);
    QCOMPARE(fixture.settings.intervalSeconds(), interval);
    QCOMPARE(fixture.settings.waitForAcknowledgement(), waitAck);
    // Read-only use: the file is as it was.
    QCOMPARE(readFile(fixture.iniFileName()), ini);
}

// clang-format off
void TestProperties::startUpOutcomes_data()
{
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<int>("applications");

    QTest::newRow("enable, wait") << true << true << 2;
    QTest::newRow("enable only") << true << false << 1;
    QTest::newRow("wait only") << false << true << 1;
    QTest::newRow("neither") << false << false << 0;
}
// clang-format on

// The boxes start cleared: reading the file applies the connection once for each box it
// switches on, always with the stored address and port.
void TestProperties::startUpOutcomes()
{
    // With both boxes cleared beforehand, a stored 0 changes no state and applies nothing, which
    // is why the "neither" row expects no application at all.
    QFETCH(bool, enable);
    QFETCH(bool, waitAck);
    QFETCH(int, applications);

    DialogFixture fixture;
    fixture.writeSettings(QByteArray("[Brevanto_DI_Server]\nIP=127.0.0.3\nPort=8702\nEnable=") +
                          (enable ? "1" : "0") + "\n[Playlist]\nWaitACK=" + (waitAck ? "1" : "0") +
                          "\n");
    fixture.open();
    QCOMPARE(fixture.applied.size(), applications);
    for (const Applied &applied : std::as_const(fixture.applied)) {
        QCOMPARE(applied.address, QStringLiteral("127.0.0.3"));
        QCOMPARE(applied.port, 8702);
    }
    // Taking the last entry of an empty list is not allowed, hence the guard. In the "wait only"
    // row the single application must carry the connection as off, because the acknowledgement box
    // reapplies whatever state the connection box has.
    if (applications > 0)
        QCOMPARE(fixture.applied.last().on, enable);
    QCOMPARE(fixture.address()->isEnabled(), !enable);
}

// Both boxes are stored as off, so the list of applications starts empty and the counts below come
// from this test's own clicks.
void TestProperties::handlerRunsOncePerStateChange()
{
    DialogFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\nPort=8702\nEnable=0\n[Playlist]\nWaitACK=0\n");
    fixture.open();

    fixture.waitAck()->setChecked(false); // same state: no run
    QVERIFY(fixture.applied.isEmpty());

    // Setting the text alone applies nothing. Once the connection is switched on, the blanks
    // around the address must be gone from the field as well as from the applied value.
    fixture.address()->setText(QStringLiteral("  127.0.0.1\t"));
    fixture.enable()->setChecked(true);
    QCOMPARE(fixture.address()->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(fixture.applied, (QList<Applied>{{QStringLiteral("127.0.0.1"), 8702, true}}));
    QVERIFY(!fixture.address()->isEnabled());
    QVERIFY(!fixture.port()->isEnabled());

    fixture.waitAck()->setChecked(true); // reapplies the connection
    QCOMPARE(fixture.applied.size(), 2);
    QVERIFY(fixture.settings.waitForAcknowledgement());

    // Switching off is also an application, this time with the connection off, and it unlocks the
    // address again.
    fixture.enable()->setChecked(false);
    QCOMPARE(fixture.applied.size(), 3);
    QVERIFY(!fixture.applied.last().on);
    QVERIFY(fixture.address()->isEnabled());
}

// The run reads the interval and the acknowledgement mode as the fields show them, saved or
// not; the address and port reach the link only when the connection is applied.
void TestProperties::settingsFollowFields()
{
    DialogFixture fixture;
    const QByteArray ini("[Brevanto_DI_Server]\nEnable=0\n[Playlist]\nWaitACK=0\n");
    fixture.writeSettings(ini);
    fixture.open();
    // Created after open(), so changes made while reading the file are not counted and a single
    // signal is expected for the single edit.
    QSignalSpy intervals(&fixture.settings, &LiveSettings::intervalSecondsChanged);
    fixture.interval()->setValue(42);
    QCOMPARE(fixture.settings.intervalSeconds(), 42);
    QCOMPARE(intervals.size(), 1);
    fixture.waitAck()->setChecked(true);
    QVERIFY(fixture.settings.waitForAcknowledgement());
    fixture.port()->setValue(8712);
    fixture.address()->setText(QStringLiteral("10.0.0.5"));
    QCOMPARE(fixture.applied.size(), 1); // the box above, before the address was changed
    fixture.enable()->setChecked(true);
    QCOMPARE(fixture.applied.last(), (Applied{QStringLiteral("10.0.0.5"), 8712, true}));
    // All the edits above took effect without Save/Apply, so the file must still hold its first
    // bytes.
    QCOMPARE(readFile(fixture.iniFileName()), ini);
}

// Saving without an earlier file creates one holding the five keys, in a fixed order under their
// two sections.
void TestProperties::saveWritesFiveKeys()
{
    DialogFixture fixture;
    fixture.open();
    fixture.saveButton()->click();

    const QByteArray content = readFile(fixture.iniFileName());
    QStringList lines;
    // Trimming removes the carriage returns, and blank lines are skipped, so spacing between the
    // sections is left open. The line ends are checked separately on the raw content.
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
    DialogFixture fixture;
    // A comment, a foreign section and an unknown key must survive the save. There is no play list
    // section, so saving has to add one.
    const QByteArray original =
        "; operator notes\r\n[Other]\r\nKey=Value\r\n"
        "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8702\r\nExtra=1\r\nEnable=0\r\n";
    fixture.writeSettings(original);
    fixture.open();
    fixture.interval()->setValue(9);
    fixture.waitAck()->setChecked(false);
    fixture.saveButton()->click();

    IniFile written;
    const QByteArray content = readFile(fixture.iniFileName());
    written.setContents(content);
    // Compared as raw bytes, because the comment and the line order would not show when reading
    // single values back.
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
    DialogFixture fixture;
    // Opened while nothing is in the file's place, so reading succeeds with the defaults and the
    // folder made next affects only the save.
    fixture.open();
    // A folder where the file should be: it cannot be replaced.
    QVERIFY(QDir(fixture.folder.path()).mkdir(QStringLiteral("Brevanto_DI.ini")));
    fixture.saveButton()->click();
    // Comparing the whole list also proves that the failure is reported once and not once per key.
    QCOMPARE(fixture.generalErrors, QStringList{QStringLiteral("Unable to write to ") +
                                                fixture.iniFileName() + QStringLiteral(".")});
    QVERIFY(QFileInfo(fixture.iniFileName()).isDir());
    QCOMPARE(fixture.port()->value(), 8701);
}

// clang-format off
void TestProperties::saveOnFullDiskKeepsFile_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("tmpfs") << true;
    QTest::newRow("writes that find the disk full") << false;
}
// clang-format on

// The settings file lies on a small file system that is full (or its writes fail as there):
// Save/Apply reports it and the old file stays as it was.
void TestProperties::saveOnFullDiskKeepsFile()
{
    QFETCH(bool, tmpfs);
    // Declared ahead of the fixture and so destroyed after it, which keeps the mount in place as
    // long as the dialog exists.
    std::unique_ptr<TmpfsMount> disk;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (tmpfs) {
        disk = std::make_unique<TmpfsMount>();
        // Where no small file system can be mounted, this row is skipped with the reason; the
        // other row covers the full disk by simulated write errors.
        if (!disk->isMounted())
            QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + disk->error()));
    }
    const QByteArray old("[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8701\r\nEnable=0\r\n"
                         "[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
    const QString stored = tmpfs ? disk->filePath(QStringLiteral("Brevanto_DI.ini"))
                                 : folder.filePath(QStringLiteral("Brevanto_DI.ini"));
    {
        // The inner block closes the file, so its bytes are written out before the disk is filled.
        QFile file(stored);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(old.size()));
    }
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoLinks);
    DialogFixture fixture;
    FaultyDisk faulty;
    // The settings file is a link to the file on the full disk.
    QVERIFY(QFile::link(stored, fixture.iniFileName()));
    if (tmpfs) {
        // Filled only now, after the old settings have found room.
        QVERIFY(disk->fill());
    } else {
        // The simulated fault has to be set and handed over before open(), since the dialog
        // receives its disk when it is built.
        faulty.setFault(FaultyDisk::Fault::Full, 10);
        fixture.disk = &faulty;
    }
    fixture.open();
    fixture.address()->setText(QStringLiteral("10.1.2.3"));
    fixture.interval()->setValue(42);
    fixture.saveButton()->click();
    QCOMPARE(fixture.generalErrors, QStringList{QStringLiteral("Unable to write to ") +
                                                fixture.iniFileName() + QStringLiteral(".")});
    // Read at the link's target and not through the link, so a save that merely replaced the link
    // could not pass.
    QCOMPARE(readFile(stored), old);
    // Nothing may be left beside the settings file: a partly written temporary file would show up
    // as a further entry. Hidden names are listed in the ordinary folder for the same reason.
    if (tmpfs)
        QCOMPARE(disk->entries(),
                 (QStringList{QStringLiteral("Brevanto_DI.ini"), QStringLiteral("filler")}));
    else
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("Brevanto_DI.ini")});
    // The edits stay in the fields after the failed save, so the user can try again without
    // retyping them.
    QCOMPARE(fixture.address()->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(fixture.interval()->value(), 42);
}

// A FIFO in the settings file's place: the dialog neither waits for a writer nor reads it, the
// defaults apply, and Save/Apply does not replace it.
void TestProperties::settingsFileNotAFile()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoFifos);
    DialogFixture fixture;
    const QString path = fixture.iniFileName();
    // The FIFO has no writer, so a plain blocking open for reading would hang the test here.
    QVERIFY(FileFixtures::makeFifo(path));
    fixture.open();
    QCOMPARE(fixture.port()->value(), 8701);
    QVERIFY(fixture.enable()->isChecked());
    fixture.saveButton()->click();
    QCOMPARE(fixture.generalErrors,
             QStringList{QStringLiteral("Unable to write to ") + path + QStringLiteral(".")});
    // A save that renamed a finished file over this path would have succeeded, and left an
    // ordinary file.
    QVERIFY(FileFixtures::isFifo(path));
}

// Start-up with a settings file over 64 MiB: the defaults switch the connection on, and the
// status pane says why once the first activation has cleared it.
void TestProperties::tooLargeFileSaidOnceOnStatusPane()
{
    ProgramFixture fixture(ProgramFixture::Settings::None);
    // The file asks for the connection to be off. Finding it on after the start therefore proves
    // that the content was not used.
    fixture.writeSettings("[Brevanto_DI_Server]\r\nEnable=0\r\n");
    const QString path = fixture.folder() + QStringLiteral("Brevanto_DI.ini");
    // One byte beyond 64 MiB, that is 67108865 bytes: the smallest size that must be refused.
    QVERIFY(QFile::resize(path, qint64(64) * 1024 * 1024 + 1));
    QVERIFY(fixture.start());
    QVERIFY(fixture.session()->primaryLink()->connectionSwitch());
    const QStringList lines = fixture.statusPane()->lines();
    // Exactly one line is expected. Only its end is compared, which leaves open what the pane puts
    // before the message.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).endsWith(SettingsFile::tooLargeStatus(path)), qPrintable(lines.at(0)));
    QVERIFY(fixture.generalErrors.isEmpty());

    // Save/Apply says why it leaves the file alone; the file is writable, so not that it is not.
    auto *save = fixture.program->propertiesDialog()->findChild<QToolButton *>("cmdSave");
    QVERIFY(save);
    save->click();
    QCOMPARE(fixture.generalErrors, QStringList{SettingsFile::tooLargeToSave(path)});
    QCOMPARE(QFileInfo(path).size(), qint64(64) * 1024 * 1024 + 1);
    // The refusal to save goes to the general errors; the status pane gains no second line.
    QCOMPARE(fixture.statusPane()->lineCount(), 1);
}

// clang-format off
void TestProperties::spinFieldsSettleTypedText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("appended"); // typed after the shown value, else over it
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("bySave"); // settled by Save/Apply, else by leaving the field
    QTest::addColumn<int>("value");

    // The 5 lands behind the shown 8701, making 87015, which settles at 9999.
    QTest::newRow("port, extra digit") << "jv_Port" << true << "5" << false << 9999;
    QTest::newRow("port, beyond the upper limit") << "jv_Port" << false << "123456" << true << 9999;
    QTest::newRow("port, below the lower limit") << "jv_Port" << false << "-7" << false << 0;
    // Text that is no number settles at the lower limit, and so does an empty field. The value
    // shown before is not restored.
    QTest::newRow("port, not a number") << "jv_Port" << false << "abc" << true << 0;
    QTest::newRow("port, empty") << "jv_Port" << false << "" << false << 0;
    QTest::newRow("port, within the limits") << "jv_Port" << false << "8712" << true << 8712;
    QTest::newRow("interval, beyond the upper limit") << "jv_Play_List_Interval" << false << "500" << true << 100;
    // The shown 6 becomes 600, which settles at 100.
    QTest::newRow("interval, extra digit") << "jv_Play_List_Interval" << true << "00" << false << 100;
    QTest::newRow("interval, below the lower limit") << "jv_Play_List_Interval" << false << "1" << false << 3;
    // The leading 6 is not picked out of the text: the whole entry counts as no number and gives
    // the lower limit, 3.
    QTest::newRow("interval, not a number") << "jv_Play_List_Interval" << false << "6s" << false << 3;
    QTest::newRow("interval, empty") << "jv_Play_List_Interval" << false << "" << true << 3;
    QTest::newRow("interval, blanks around") << "jv_Play_List_Interval" << false << " 12 " << false << 12;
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

    DialogFixture fixture;
    // Connection off, so the address and port can be edited. The interval starts at 6.
    fixture.writeSettings("[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8702\r\nEnable=0\r\n"
                          "[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
    PropertiesDialog *properties = fixture.open();
    const bool isPort = field == u"jv_Port";
    auto *spin = properties->findChild<QSpinBox *>(field);
    QVERIFY(spin);
    // Leaving the field needs another widget on the same page, because one on the hidden page
    // could not take the focus.
    QWidget *next = isPort ? static_cast<QWidget *>(fixture.address()) : fixture.waitAck();
    if (isPort)
        spin->setValue(8701);
    // The page must be in front before focus is requested, for the same reason.
    fixture.tabs()->setCurrentIndex(isPort ? 0 : 1);
    properties->show();
    // Focus and key events depend on an active window, so the test waits for it instead of
    // assuming it.
    QVERIFY(QTest::qWaitForWindowActive(properties));
    spin->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(spin->hasFocus());

    // Arriving by Tab selects the whole value. End drops that selection and puts the cursor behind
    // the last digit; otherwise Ctrl+A and Delete clear the field, so that the rows typing nothing
    // really leave it empty.
    QTest::keyClick(spin, appended ? Qt::Key_End : Qt::Key_A,
                    appended ? Qt::NoModifier : Qt::ControlModifier);
    if (!appended)
        QTest::keyClick(spin, Qt::Key_Delete);
    QTest::keyClicks(spin, typed);
    // With bySave the test does not move the focus itself, so the click on Save/Apply has to
    // settle the pending text before it is written.
    if (bySave) {
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
    } else {
        next->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!spin->hasFocus());
    }
    // Value, shown text and live setting must agree: a field still showing 87015 over a value of
    // 9999 would fail here.
    QCOMPARE(spin->value(), value);
    QCOMPARE(spin->text(), QString::number(value));
    QCOMPARE(isPort ? fixture.settings.port() : fixture.settings.intervalSeconds(), value);
    if (bySave) {
        IniFile written;
        written.setContents(readFile(fixture.iniFileName()));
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
    // Empty when the row tests the stored address alone; nothing is then pasted.
    QTest::addColumn<QString>("entered"); // pasted into the field
    QTest::addColumn<QString>("address");

    // Written out unfiltered, the line breaks would add a section and a second port line to the
    // settings file.
    const QString evil = QStringLiteral("1.2.3.4\r\n[Evil]\r\nPort=1");
    // Only the line breaks go. The brackets and the equals sign stay, harmless in the middle of a
    // line.
    QTest::newRow("pasted") << QByteArray("127.0.0.1") << evil << "1.2.3.4[Evil]Port=1";
    // Besides the tab, the Unicode line separator, the next-line character and the delete
    // character must vanish.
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

    DialogFixture fixture;
    // The file already has the form Save/Apply gives it, so after saving, the whole content can be
    // compared and only the address may differ.
    fixture.writeSettings("[Brevanto_DI_Server]\r\nIP=" + storedAddress +
                          "\r\nPort=8702\r\nEnable=0\r\n[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
    PropertiesDialog *properties = fixture.open();
    QLineEdit *edit = fixture.address();
    if (!entered.isEmpty()) {
        // Pasting goes through the clipboard and a real key press, so it takes the same way as a
        // user's input; that needs a shown and active window. The selection makes the paste
        // replace the stored address.
        properties->show();
        QVERIFY(QTest::qWaitForWindowActive(properties));
        edit->setFocus();
        edit->selectAll();
        QApplication::clipboard()->setText(entered);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        properties->hide();
    }
    QCOMPARE(edit->text(), address);

    fixture.saveButton()->click();
    QVERIFY(fixture.generalErrors.isEmpty());
    QCOMPARE(readFile(fixture.iniFileName()),
             "[Brevanto_DI_Server]\r\nIP=" + address.toLatin1() +
                 "\r\nPort=8702\r\nEnable=0\r\n[PlayList]\r\nInterval=6\r\nWaitACK=0\r\n");
}

// Creates the QApplication that widgets need. The moc output is included below because the class
// with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestProperties)
#include "tst_properties.moc"
