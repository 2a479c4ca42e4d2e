/*
 * Builds the modal settings dialog and keeps its fields tied to the live settings while it is
 * open. The constructor creates both pages, fills their fields from LiveSettings and only then
 * connects them, so opening the dialog changes no setting. After that, edits to the address, port
 * and interval go straight to LiveSettings, while both check boxes share one handler that also
 * applies the connection. The ini file is a separate path: it is written only on "Save/Apply",
 * from what the fields hold at that moment.
 */
#include "properties_dialog.h"

#include "app/address_validator.h"
#include "app/object_names.h"
#include "app/spin_field.h"
#include "app/tool_button.h"
#include "platform/error_reporter.h"
#include "platform/failure.h"
#include "settings/address_text.h"
#include "settings/live_settings.h"
#include "settings/settings_file.h"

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

// The range is set before a value is, because QSpinBox clamps whatever setValue gives it. With
// QSpinBox's own default range of 0 to 99, a port of 8711 would end up as 99.
QSpinBox *makeSpinField(QWidget *parent, const QString &name, int minimum, int maximum)
{
    auto *spin = new SpinField(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    return spin;
}

} // namespace

// settings is used without a null check and kept as a pointer, so it must be valid and outlive the
// dialog. disk may be null; DiskWrites::system() then takes its place.
PropertiesDialog::PropertiesDialog(const QString &iniFileName, LiveSettings *settings,
                                   ErrorReporter *errors, QWidget *parent, DiskWrites *disk)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_iniFileName(iniFileName), m_settings(settings),
      m_errors(ErrorReporter::orStandardError(errors)), m_disk(disk ? *disk : DiskWrites::system())
{
    setObjectName(ObjectNames::PropertiesDialog);
    setWindowTitle(QStringLiteral("Properties"));
    setFixedSize(465, 312);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pages"));
    layout->addWidget(m_tabs, 1);
    // Both pages must exist before showSettings() and the connections below, which use the field
    // pointers these two calls set.
    buildServerTab();
    buildPlayListTab();

    auto *toolBar = new QToolBar(this);
    toolBar->setObjectName(ObjectNames::ToolBar);
    toolBar->setMovable(false);
    auto makeButton = [&](const QString &name, const QString &caption, const QString &icon) {
        QToolButton *button = makeToolButton(toolBar, name, caption, icon);
        toolBar->addWidget(button);
        return button;
    };
    QToolButton *saveButton = makeButton(ObjectNames::SaveButton, QStringLiteral("Save/Apply"),
                                         QStringLiteral(":/icons/save.svg"));
    QToolButton *exitButton = makeButton(ObjectNames::ExitButton, QStringLiteral("Exit"),
                                         QStringLiteral(":/icons/exit.svg"));
    connect(saveButton, &QToolButton::clicked, this, &PropertiesDialog::save);
    connect(exitButton, &QToolButton::clicked, this, &PropertiesDialog::closeDialog);
    layout->addWidget(toolBar);

    // Must come before the connections. Otherwise, with both settings on, ticking the enable box
    // would run the handler while the acknowledgement box is still clear, storing false for that
    // setting and applying the connection just because the dialog opened.
    showSettings();
    // The fields are the settings as they stand, typed text included once it reads as a
    // value.
    connect(m_addressEdit, &QLineEdit::textChanged, m_settings, &LiveSettings::setAddress);
    connect(m_portField, &QSpinBox::valueChanged, m_settings, &LiveSettings::setPort);
    connect(m_intervalField, &QSpinBox::valueChanged, m_settings,
            &LiveSettings::setIntervalSeconds);
    // A state change of either box, by a click or by the program, runs the handler once;
    // setting the state a box already has does not.
    connect(m_enableCheck, &QCheckBox::toggled, this, &PropertiesDialog::onConnectionBoxToggled);
    connect(m_waitAckCheck, &QCheckBox::toggled, this, &PropertiesDialog::onConnectionBoxToggled);
}

void PropertiesDialog::buildServerTab()
{
    auto *page = new QWidget(m_tabs);
    page->setObjectName(QStringLiteral("serverPage"));
    auto *grid = new QGridLayout(page);

    auto *serverLabel = new QLabel(QStringLiteral("Brevanto DI Election Server:"), page);
    serverLabel->setObjectName(ObjectNames::ServerLabel);
    QFont bold = serverLabel->font();
    bold.setBold(true);
    serverLabel->setFont(bold);
    grid->addWidget(serverLabel, 0, 0, 1, 3);

    auto *addressLabel = new QLabel(QStringLiteral("TCP/IP Address:"), page);
    addressLabel->setObjectName(ObjectNames::AddressLabel);
    m_addressEdit = new QLineEdit(page);
    m_addressEdit->setObjectName(ObjectNames::AddressField);
    m_addressEdit->setAccessibleName(QStringLiteral("TCP/IP Address"));
    m_addressEdit->setMaxLength(AddressText::MaxLength);
    // The validator restrains typing only: text set with setText(), as showSettings() and
    // trimAddress() do, is not refused by it. The maximum length cuts both.
    m_addressEdit->setValidator(new AddressValidator(m_addressEdit));
    addressLabel->setBuddy(m_addressEdit);
    grid->addWidget(addressLabel, 1, 0);
    grid->addWidget(m_addressEdit, 1, 1, 1, 2);

    auto *portLabel = new QLabel(QStringLiteral("Port:"), page);
    portLabel->setObjectName(ObjectNames::PortLabel);
    m_portField = makeSpinField(page, ObjectNames::PortField, MinPort, MaxPort);
    m_portField->setAccessibleName(QStringLiteral("Port"));
    auto *portHintLabel = new QLabel(QStringLiteral("(8711)"), page);
    portHintLabel->setObjectName(ObjectNames::PortHintLabel);
    portLabel->setBuddy(m_portField);
    grid->addWidget(portLabel, 2, 0);
    grid->addWidget(m_portField, 2, 1);
    grid->addWidget(portHintLabel, 2, 2);

    auto *bevel = new QFrame(page);
    bevel->setObjectName(ObjectNames::Bevel);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    grid->addWidget(bevel, 3, 0, 1, 3);

    m_enableCheck = new QCheckBox(QStringLiteral("Enable Connection?"), page);
    m_enableCheck->setObjectName(ObjectNames::EnableCheck);
    grid->addWidget(m_enableCheck, 4, 0, 1, 3);
    // Row 5 holds nothing and takes the spare height, which keeps the rows above together at the
    // top.
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);

    // Tab runs from the box up to the port and then the address, the reverse of the order in which
    // they are created. While the connection is on, the port and address are disabled and Tab
    // passes over them.
    QWidget::setTabOrder(m_enableCheck, m_portField);
    QWidget::setTabOrder(m_portField, m_addressEdit);
    m_tabs->addTab(page, QStringLiteral("Brevanto DI Server"));
}

void PropertiesDialog::buildPlayListTab()
{
    auto *page = new QWidget(m_tabs);
    page->setObjectName(QStringLiteral("playListPage"));
    auto *grid = new QGridLayout(page);
    auto *intervalLabel = new QLabel(QStringLiteral("Play List Interval (seconds):"), page);
    intervalLabel->setObjectName(ObjectNames::IntervalLabel);
    m_intervalField = makeSpinField(page, ObjectNames::IntervalField, MinInterval, MaxInterval);
    m_intervalField->setAccessibleName(QStringLiteral("Play List Interval (seconds)"));
    intervalLabel->setBuddy(m_intervalField);
    m_waitAckCheck = new QCheckBox(QStringLiteral("Wait for ACK (DI Only)?"), page);
    m_waitAckCheck->setObjectName(ObjectNames::AcknowledgementCheck);
    grid->addWidget(intervalLabel, 0, 0);
    grid->addWidget(m_intervalField, 0, 1);
    grid->addWidget(m_waitAckCheck, 0, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(3, 1);
    QWidget::setTabOrder(m_intervalField, m_waitAckCheck);
    m_tabs->addTab(page, QStringLiteral("Play List"));
}

// When trimming alters the text, setText() emits textChanged, and that connection carries the
// trimmed address on to LiveSettings. Text that is already trimmed emits nothing.
void PropertiesDialog::trimAddress()
{
    m_addressEdit->setText(AddressText::trimmed(m_addressEdit->text()));
}

void PropertiesDialog::showSettings()
{
    // The handler keeps address and port editable exactly while the connection is off.
    m_addressEdit->setText(m_settings->address());
    m_portField->setValue(m_settings->port());
    m_enableCheck->setChecked(m_settings->connectionOn());
    m_intervalField->setValue(m_settings->intervalSeconds());
    m_waitAckCheck->setChecked(m_settings->waitForAcknowledgement());
    // Set directly here, since the handler that otherwise does this is not yet connected when the
    // constructor calls this method.
    m_addressEdit->setEnabled(!m_settings->connectionOn());
    m_portField->setEnabled(!m_settings->connectionOn());
}

// Takes the values from the fields, not from LiveSettings. A Failure thrown while writing passes
// through to save().
void PropertiesDialog::writeIni()
{
    // "Save/Apply" takes no focus from a spin field: settle what was typed into it first.
    m_portField->interpretText();
    m_intervalField->interpretText();
    trimAddress();
    // The values go by position: address, port, connection, interval, acknowledgement. Swapping
    // the two numbers or the two flags would still compile and store them under each other's
    // settings.
    SettingsFile(m_iniFileName, m_disk)
        .write({m_addressEdit->text(), m_portField->value(), m_enableCheck->isChecked(),
                m_intervalField->value(), m_waitAckCheck->isChecked()});
}

// A Failure ends here as a reported error; the dialog stays open with its fields as they are, so
// saving can be tried again.
void PropertiesDialog::save()
{
    try {
        writeIni();
    } catch (const Failure &failure) {
        m_errors->reportGeneralError(failure.message());
    }
}

// Writes no ini file and takes nothing back: edits already passed to LiveSettings stay in force
// there.
void PropertiesDialog::closeDialog()
{
    accept();
}

// Serves both boxes, so it reads their states itself rather than taking the signal's argument. The
// address is trimmed and both flags are stored before applyConnection(), so that call finds them
// up to date. For example, ticking the acknowledgement box while connected leaves the address and
// port disabled, stores true for both flags and applies the connection again.
void PropertiesDialog::onConnectionBoxToggled()
{
    trimAddress();
    const bool connectionOn = m_enableCheck->isChecked();
    m_addressEdit->setEnabled(!connectionOn);
    m_portField->setEnabled(!connectionOn);
    m_settings->setConnectionOn(connectionOn);
    m_settings->setWaitForAcknowledgement(m_waitAckCheck->isChecked());
    // Either box reapplies the connection, the acknowledgement box included.
    m_settings->applyConnection();
}
