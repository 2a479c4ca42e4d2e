#include "properties_dialog.h"

#include "app/address_validator.h"
#include "app/spin_field.h"
#include "app/tool_button.h"
#include "link/server_link.h"
#include "platform/errorreport.h"
#include "platform/failure.h"
#include "platform/inistore.h"
#include "platform/intervaltimer.h"
#include "settings/settings_keys.h"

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

QSpinBox *makeSpinField(QWidget *parent, const QString &name, int minimum, int maximum)
{
    auto *spin = new SpinField(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    return spin;
}

} // namespace

PropertiesDialog::PropertiesDialog(const QString &iniFileName, ServerLink *primaryLink,
                                   QLabel *connectionLabel, IntervalTimer *serverStatusTimer,
                                   QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_iniFileName(iniFileName), m_primaryLink(primaryLink), m_statusLabel(connectionLabel),
      m_statusTimer(serverStatusTimer)
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QStringLiteral("Properties"));
    setFixedSize(465, 312);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(tabs, 1);
    buildServerTab();
    buildPlayListTab();

    auto *toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setMovable(false);
    auto makeButton = [&](const QString &name, const QString &caption, const QString &icon) {
        QToolButton *button = makeToolButton(toolBar, name, caption, icon);
        toolBar->addWidget(button);
        return button;
    };
    saveButton = makeButton(QStringLiteral("cmdSave"), QStringLiteral("Save/Apply"),
                            QStringLiteral(":/icons/save.svg"));
    exitButton = makeButton(QStringLiteral("cmdExit"), QStringLiteral("Exit"),
                            QStringLiteral(":/icons/exit.svg"));
    connect(saveButton, &QToolButton::clicked, this, &PropertiesDialog::save);
    connect(exitButton, &QToolButton::clicked, this, &PropertiesDialog::closeDialog);
    layout->addWidget(toolBar);

    // A state change of either box, by a click or by the program, runs the handler once;
    // setting the state a box already has does not.
    connect(enableCheck, &QCheckBox::toggled, this, &PropertiesDialog::onEnableClicked);
    connect(waitAckCheck, &QCheckBox::toggled, this, &PropertiesDialog::onEnableClicked);

    // Creation: what the window does once its widgets exist.
    readIni();
}

void PropertiesDialog::buildServerTab()
{
    auto *page = new QWidget(tabs);
    page->setObjectName(QStringLiteral("tabServer"));
    auto *grid = new QGridLayout(page);

    auto *serverLabel = new QLabel(QStringLiteral("Brevanto DI Election Server:"), page);
    serverLabel->setObjectName(QStringLiteral("Label5"));
    QFont bold = serverLabel->font();
    bold.setBold(true);
    serverLabel->setFont(bold);
    grid->addWidget(serverLabel, 0, 0, 1, 3);

    auto *addressLabel = new QLabel(QStringLiteral("TCP/IP Address:"), page);
    addressLabel->setObjectName(QStringLiteral("Label8"));
    addressEdit = new QLineEdit(page);
    addressEdit->setObjectName(QStringLiteral("txt_IP"));
    addressEdit->setAccessibleName(QStringLiteral("TCP/IP Address"));
    addressEdit->setValidator(new AddressValidator(addressEdit));
    addressLabel->setBuddy(addressEdit);
    grid->addWidget(addressLabel, 1, 0);
    grid->addWidget(addressEdit, 1, 1, 1, 2);

    auto *portLabel = new QLabel(QStringLiteral("Port:"), page);
    portLabel->setObjectName(QStringLiteral("Label1"));
    portField = makeSpinField(page, QStringLiteral("jv_Port"), MinPort, MaxPort);
    portField->setAccessibleName(QStringLiteral("Port"));
    auto *portHintLabel = new QLabel(QStringLiteral("(8711)"), page);
    portHintLabel->setObjectName(QStringLiteral("Label2"));
    portLabel->setBuddy(portField);
    grid->addWidget(portLabel, 2, 0);
    grid->addWidget(portField, 2, 1);
    grid->addWidget(portHintLabel, 2, 2);

    auto *bevel = new QFrame(page);
    bevel->setObjectName(QStringLiteral("Bevel11"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    grid->addWidget(bevel, 3, 0, 1, 3);

    enableCheck = new QCheckBox(QStringLiteral("Enable Connection?"), page);
    enableCheck->setObjectName(QStringLiteral("chk_Enable"));
    grid->addWidget(enableCheck, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);

    QWidget::setTabOrder(enableCheck, portField);
    QWidget::setTabOrder(portField, addressEdit);
    tabs->addTab(page, QStringLiteral("Brevanto DI Server"));
}

void PropertiesDialog::buildPlayListTab()
{
    auto *page = new QWidget(tabs);
    page->setObjectName(QStringLiteral("tabPlayList"));
    auto *grid = new QGridLayout(page);
    auto *intervalLabel = new QLabel(QStringLiteral("Play List Interval (seconds):"), page);
    intervalLabel->setObjectName(QStringLiteral("Label3"));
    intervalField =
        makeSpinField(page, QStringLiteral("jv_Play_List_Interval"), MinInterval, MaxInterval);
    intervalField->setAccessibleName(QStringLiteral("Play List Interval (seconds)"));
    intervalLabel->setBuddy(intervalField);
    waitAckCheck = new QCheckBox(QStringLiteral("Wait for ACK (DI Only)?"), page);
    waitAckCheck->setObjectName(QStringLiteral("chk_PlayList_ACK"));
    grid->addWidget(intervalLabel, 0, 0);
    grid->addWidget(intervalField, 0, 1);
    grid->addWidget(waitAckCheck, 0, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(3, 1);
    QWidget::setTabOrder(intervalField, waitAckCheck);
    tabs->addTab(page, QStringLiteral("Play List"));
}

void PropertiesDialog::trimAddress()
{
    addressEdit->setText(trimmedOfControls(addressEdit->text()));
}

void PropertiesDialog::readIni()
{
    IniStore store(m_iniFileName);
    store.open();
    addressEdit->setText(store.readString(ServerSection, IpKey, DefaultIp));
    portField->setValue(store.readInteger(ServerSection, PortKey, DefaultPort));
    enableCheck->setChecked(store.readBoolean(ServerSection, EnableKey, DefaultEnable));
    intervalField->setValue(store.readInteger(IntervalSection, IntervalKey, DefaultInterval));
    waitAckCheck->setChecked(store.readBoolean(WaitAckSection, WaitAckKey, DefaultWaitAck));
}

void PropertiesDialog::writeIni()
{
    // "Save/Apply" takes no focus from a spin field: settle what was typed into it first.
    portField->interpretText();
    intervalField->interpretText();
    trimAddress();
    IniStore store(m_iniFileName);
    store.open();
    store.writeString(ServerSection, IpKey, addressEdit->text());
    store.writeInteger(ServerSection, PortKey, portField->value());
    store.writeBoolean(ServerSection, EnableKey, enableCheck->isChecked());
    store.writeInteger(IntervalSection, IntervalKey, intervalField->value());
    store.writeBoolean(WaitAckSection, WaitAckKey, waitAckCheck->isChecked());
    store.close();
}

void PropertiesDialog::save()
{
    try {
        writeIni();
    } catch (const Failure &failure) {
        ErrorReport::reportGeneralError(failure.message());
    }
}

void PropertiesDialog::closeDialog()
{
    accept();
}

void PropertiesDialog::onEnableClicked()
{
    trimAddress();
    const bool connectionOn = enableCheck->isChecked();
    addressEdit->setEnabled(!connectionOn);
    portField->setEnabled(!connectionOn);
    if (!m_primaryLink)
        return;
    m_primaryLink->connectToDiServer(addressEdit->text(), portField->value(), 0, connectionOn);
    if (m_primaryLink->isConnected()) {
        m_statusLabel->setText(QStringLiteral("Brevanto DI Server Connected"));
    } else {
        m_statusLabel->setText(QStringLiteral("Brevanto DI Server NOT Connected"));
        m_statusTimer->setInterval(1000);
    }
}
