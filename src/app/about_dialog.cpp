/*
 * Sets up a modal About box of fixed size and fills it from version macros. Construction runs in
 * two passes, first the widgets and their geometry, then the texts, because the free-sized labels
 * can only be measured once they have text. Showing the box is the one later step handled here:
 * the first show under a parent centres it, and the flag set there keeps later shows from moving
 * it.
 */
#include "about_dialog.h"

#include "fonts.h"
#include "object_names.h"
#include "version.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

// Returns an empty, unplaced label owned by the given parent, which deletes it; callers position
// it themselves.
QLabel *makeLabel(QWidget *parent, const QString &name, const QFont &font, const QColor &colour)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(ObjectNames::AboutBox);
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(295, 220);
    setModal(true);
    setFont(Fonts::window());

    auto *panel = new QFrame(this);
    panel->setObjectName(ObjectNames::Panel);
    panel->setFrameShape(QFrame::Box);
    panel->setFrameShadow(QFrame::Plain);
    // The panel ends at y 194 and the button below runs from 196 to 218 within the fixed height of
    // 220, so these numbers change together.
    panel->setGeometry(0, 0, 295, 194);

    const QColor black(0, 0, 0);
    const QColor navy(0, 0, 128);

    m_programIcon = new QLabel(panel);
    m_programIcon->setObjectName(ObjectNames::ProgramIcon);
    m_programIcon->setGeometry(8, 0, 37, 37);
    m_programIcon->setPixmap(QIcon(QStringLiteral(":/icons/brevanto_di.svg")).pixmap(37, 37));

    m_productNameLabel = makeLabel(panel, ObjectNames::ProductName, Fonts::segoe(16, true), black);
    m_productNameLabel->move(58, 6);
    m_versionLabel = makeLabel(panel, ObjectNames::Version, Fonts::segoe(13, true), black);
    m_versionLabel->move(58, 34);
    m_commentsLabel = makeLabel(panel, ObjectNames::Comments, Fonts::segoe(13, false, true), navy);
    m_commentsLabel->setGeometry(8, 63, 269, 58);
    m_commentsLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_commentsLabel->setWordWrap(true);
    m_informationLabel = makeLabel(panel, ObjectNames::Information, Fonts::segoe(13, false), navy);
    m_informationLabel->move(4, 142);
    // Stays hidden but still gets its text and size below, so showing it takes no further set-up.
    m_informationLabel->hide();
    m_contactLabel = makeLabel(panel, ObjectNames::PortLabel, Fonts::segoe(13, true), black);
    m_contactLabel->move(4, 167);

    m_closeButton = new QPushButton(QStringLiteral("Exit"), this);
    m_closeButton->setObjectName(ObjectNames::CloseButton);
    m_closeButton->setGeometry(212, 196, 75, 22);
    m_closeButton->setFont(Fonts::segoe(12, false));
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // Creation: what the window does once its widgets exist.
    m_productNameLabel->setText(QStringLiteral(BREVANTO_PRODUCT_NAME));
    m_versionLabel->setText(QStringLiteral("(Version: ") + QStringLiteral(BREVANTO_FILE_VERSION) +
                            QStringLiteral(")"));
    m_commentsLabel->setText(QStringLiteral(BREVANTO_FILE_DESCRIPTION));
    m_informationLabel->setText(QStringLiteral(BREVANTO_COMMENTS));
    m_contactLabel->setText(QStringLiteral("Contact: ") + QStringLiteral(BREVANTO_CONTACT));
    for (QLabel *label : {m_productNameLabel, m_versionLabel, m_informationLabel, m_contactLabel})
        label->adjustSize();
}

void AboutDialog::showEvent(QShowEvent *event)
{
    // Centred over the main window the first time; where it was left afterwards.
    if (!m_shownBefore && parentWidget()) {
        // geometry() is in screen coordinates only if the parent is itself a window, which the
        // centring relies on.
        const QRect owner = parentWidget()->geometry();
        move(owner.center() - rect().center());
    }
    // Set on every show, with or without a parent, so only the very first one can centre.
    m_shownBefore = true;
    QDialog::showEvent(event);
}
