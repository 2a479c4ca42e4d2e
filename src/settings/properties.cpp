/*
 * Builds a two-tab dialog whose widgets hold the settings, and ties them to an ini file and the
 * primary link. The constructor creates the controls, connects both check boxes to one handler and
 * only then loads the file, so a tick found there already drives the link. The handler takes its
 * values back from the widgets. Saving goes from the widgets to the file and makes no call to the
 * link.
 */
#include "properties.h"

#include "app/tool_button.h"
#include "link/tcp_data.h"
#include "platform/errorreport.h"
#include "platform/failure.h"
#include "platform/inistore.h"
#include "platform/intervaltimer.h"
#include "settings/address_validator.h"
#include "settings/settings_keys.h"
#include "settings/spin_field.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace SettingsKeys;

namespace {

// Moves two indexes inwards past codes up to 32. For a blank, "host" and a tab, begin goes from 0
// to 1 and end from 6 to 5, so mid(1, 4) gives "host". In text of blanks alone the indexes meet
// and the result is empty.
QString trimmedOfControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// The range must be set before any value: a QSpinBox starts with 0 to 99, which would cut a port
// of 8701 to 99. Setting it also lifts a starting 0 to a higher minimum.
QSpinBox *makeSpinField(QWidget *parent, const QString &name, int minimum, int maximum)
{
    auto *spin = new SpinField(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    return spin;
}

} // namespace

// The link, label and timer are borrowed and must stay alive while the boxes can change. The link
// may be null; when it is given, the label and timer must be too, because the handler uses them,
// possibly during the load that ends this constructor.
TfrmProperties::TfrmProperties(const QString &iniFileName, TfrmTCP_Data *primaryLink,
                               QLabel *lbl_Status_01, IntervalTimer *tmr_DI_Server_Status,
                               QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_iniFileName(iniFileName), m_primaryLink(primaryLink), m_statusLabel(lbl_Status_01),
      m_statusTimer(tmr_DI_Server_Status)
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QStringLiteral("Properties"));
    setFixedSize(465, 312);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1, 1);
    buildServerTab();
    buildPlayListTab();

    auto *ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    auto makeButton = [&](const QString &name, const QString &caption, const QString &icon) {
        QToolButton *button = makeToolButton(ToolBar1, name, caption, icon);
        ToolBar1->addWidget(button);
        return button;
    };
    cmdSave = makeButton(QStringLiteral("cmdSave"), QStringLiteral("Save/Apply"),
                         QStringLiteral(":/icons/save.svg"));
    cmdExit = makeButton(QStringLiteral("cmdExit"), QStringLiteral("Exit"),
                         QStringLiteral(":/icons/exit.svg"));
    connect(cmdSave, &QToolButton::clicked, this, &TfrmProperties::cmdSaveClick);
    connect(cmdExit, &QToolButton::clicked, this, &TfrmProperties::cmdExitClick);
    layout->addWidget(ToolBar1);

    // A state change of either box, by a click or by the program, runs the handler once;
    // setting the state a box already has does not.
    connect(chk_Enable, &QCheckBox::toggled, this, &TfrmProperties::chk_EnableClick);
    // Toggling this box also trims the address and calls the link again with the current values.
    // The signal's bool is dropped; the handler asks the connection box itself.
    connect(chk_PlayList_ACK, &QCheckBox::toggled, this, &TfrmProperties::chk_EnableClick);

    // FormCreate
    subReadIni();
}

void TfrmProperties::buildServerTab()
{
    auto *page = new QWidget(PageControl1);
    page->setObjectName(QStringLiteral("tabServer"));
    auto *grid = new QGridLayout(page);

    auto *Label5 = new QLabel(QStringLiteral("Brevanto DI Election Server:"), page);
    Label5->setObjectName(QStringLiteral("Label5"));
    QFont bold = Label5->font();
    bold.setBold(true);
    Label5->setFont(bold);
    grid->addWidget(Label5, 0, 0, 1, 3);

    auto *Label8 = new QLabel(QStringLiteral("TCP/IP Address:"), page);
    Label8->setObjectName(QStringLiteral("Label8"));
    txt_IP = new QLineEdit(page);
    txt_IP->setObjectName(QStringLiteral("txt_IP"));
    txt_IP->setAccessibleName(QStringLiteral("TCP/IP Address"));
    txt_IP->setValidator(new AddressValidator(txt_IP));
    Label8->setBuddy(txt_IP);
    grid->addWidget(Label8, 1, 0);
    grid->addWidget(txt_IP, 1, 1, 1, 2);

    auto *Label1 = new QLabel(QStringLiteral("Port:"), page);
    Label1->setObjectName(QStringLiteral("Label1"));
    jv_Port = makeSpinField(page, QStringLiteral("jv_Port"), MinPort, MaxPort);
    jv_Port->setAccessibleName(QStringLiteral("Port"));
    auto *Label2 = new QLabel(QStringLiteral("(8711)"), page);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label1->setBuddy(jv_Port);
    grid->addWidget(Label1, 2, 0);
    grid->addWidget(jv_Port, 2, 1);
    grid->addWidget(Label2, 2, 2);

    auto *Bevel11 = new QFrame(page);
    Bevel11->setObjectName(QStringLiteral("Bevel11"));
    Bevel11->setFrameShape(QFrame::HLine);
    Bevel11->setFrameShadow(QFrame::Sunken);
    grid->addWidget(Bevel11, 3, 0, 1, 3);

    chk_Enable = new QCheckBox(QStringLiteral("Enable Connection?"), page);
    chk_Enable->setObjectName(QStringLiteral("chk_Enable"));
    grid->addWidget(chk_Enable, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);

    // Tab goes from the check box to the port and then the address, the reverse of their order on
    // the page.
    QWidget::setTabOrder(chk_Enable, jv_Port);
    QWidget::setTabOrder(jv_Port, txt_IP);
    PageControl1->addTab(page, QStringLiteral("Brevanto DI Server"));
}

void TfrmProperties::buildPlayListTab()
{
    auto *page = new QWidget(PageControl1);
    page->setObjectName(QStringLiteral("tabPlayList"));
    auto *grid = new QGridLayout(page);
    auto *Label3 = new QLabel(QStringLiteral("Play List Interval (seconds):"), page);
    Label3->setObjectName(QStringLiteral("Label3"));
    jv_Play_List_Interval =
        makeSpinField(page, QStringLiteral("jv_Play_List_Interval"), MinInterval, MaxInterval);
    jv_Play_List_Interval->setAccessibleName(QStringLiteral("Play List Interval (seconds)"));
    Label3->setBuddy(jv_Play_List_Interval);
    chk_PlayList_ACK = new QCheckBox(QStringLiteral("Wait for ACK (DI Only)?"), page);
    chk_PlayList_ACK->setObjectName(QStringLiteral("chk_PlayList_ACK"));
    grid->addWidget(Label3, 0, 0);
    grid->addWidget(jv_Play_List_Interval, 0, 1);
    grid->addWidget(chk_PlayList_ACK, 0, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(3, 1);
    QWidget::setTabOrder(jv_Play_List_Interval, chk_PlayList_ACK);
    PageControl1->addTab(page, QStringLiteral("Play List"));
}

void TfrmProperties::trimAddress()
{
    // setText also puts the cursor at the end and clears the field's undo history, even when
    // nothing was trimmed.
    txt_IP->setText(trimmedOfControls(txt_IP->text()));
}

// Address and port are filled in before the connection box, because ticking it runs the handler at
// once with what the fields then hold. In a new dialog, both boxes stored as on run it twice; both
// off do not run it, so the address stays untrimmed and the label unchanged. A number outside a
// field's range is pulled to the limit: a stored port of 12000 becomes 9999.
void TfrmProperties::subReadIni()
{
    IniStore OvcIniFileStore1(m_iniFileName);
    OvcIniFileStore1.open();
    txt_IP->setText(OvcIniFileStore1.readString(ServerSection, IpKey, DefaultIp));
    jv_Port->setValue(OvcIniFileStore1.readInteger(ServerSection, PortKey, DefaultPort));
    chk_Enable->setChecked(OvcIniFileStore1.readBoolean(ServerSection, EnableKey, DefaultEnable));
    jv_Play_List_Interval->setValue(
        OvcIniFileStore1.readInteger(IntervalSection, IntervalKey, DefaultInterval));
    chk_PlayList_ACK->setChecked(
        OvcIniFileStore1.readBoolean(WaitAckSection, WaitAckKey, DefaultWaitAck));
}

void TfrmProperties::subWriteIni()
{
    // "Save/Apply" takes no focus from a spin field: settle what was typed into it first.
    jv_Port->interpretText();
    jv_Play_List_Interval->interpretText();
    trimAddress();
    IniStore OvcIniFileStore1(m_iniFileName);
    OvcIniFileStore1.open();
    OvcIniFileStore1.writeString(ServerSection, IpKey, txt_IP->text());
    OvcIniFileStore1.writeInteger(ServerSection, PortKey, jv_Port->value());
    OvcIniFileStore1.writeBoolean(ServerSection, EnableKey, chk_Enable->isChecked());
    OvcIniFileStore1.writeInteger(IntervalSection, IntervalKey, jv_Play_List_Interval->value());
    OvcIniFileStore1.writeBoolean(WaitAckSection, WaitAckKey, chk_PlayList_ACK->isChecked());
    OvcIniFileStore1.close();
}

// A Failure becomes an error report and the dialog stays open with its values; other exceptions
// pass through.
void TfrmProperties::cmdSaveClick()
{
    try {
        subWriteIni();
    } catch (const Failure &failure) {
        ErrorReport::reportGeneralError(failure.message());
    }
}

// Closes without saving and without undoing edits: the widgets keep what they show, and the file
// keeps what it had.
void TfrmProperties::cmdExitClick()
{
    accept();
}

void TfrmProperties::chk_EnableClick()
{
    trimAddress();
    const bool connectionOn = chk_Enable->isChecked();
    // Disabling blocks only the user; the program can still set the text and the number.
    txt_IP->setEnabled(!connectionOn);
    jv_Port->setEnabled(!connectionOn);
    // Without a link the address is still trimmed and the fields still locked, but the label and
    // timer are left alone.
    if (!m_primaryLink)
        return;
    m_primaryLink->sub_TD_Connect_to_BREVANTO_DI_SERVER(txt_IP->text(), jv_Port->value(), 0,
                                                        connectionOn);
    // The label shows the state straight after the call above; a connection completed later is not
    // picked up here.
    if (m_primaryLink->sub_TD_GET_Server_State()) {
        m_statusLabel->setText(QStringLiteral("Brevanto DI Server Connected"));
    } else {
        m_statusLabel->setText(QStringLiteral("Brevanto DI Server NOT Connected"));
        m_statusTimer->setInterval(1000);
    }
}
