#include "about_dialog.h"

#include "fonts.h"
#include "version.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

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
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(295, 220);
    setModal(true);
    setFont(Fonts::window());

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::Box);
    panel->setFrameShadow(QFrame::Plain);
    panel->setGeometry(0, 0, 295, 194);

    const QColor black(0, 0, 0);
    const QColor navy(0, 0, 128);

    programIcon = new QLabel(panel);
    programIcon->setObjectName(QStringLiteral("ProgramIcon"));
    programIcon->setGeometry(8, 0, 37, 37);
    programIcon->setPixmap(QIcon(QStringLiteral(":/icons/brevanto_di.svg")).pixmap(37, 37));

    productNameLabel =
        makeLabel(panel, QStringLiteral("lbl_ProductName"), Fonts::segoe(16, true), black);
    productNameLabel->move(58, 6);
    versionLabel = makeLabel(panel, QStringLiteral("lbl_Version"), Fonts::segoe(13, true), black);
    versionLabel->move(58, 34);
    commentsLabel =
        makeLabel(panel, QStringLiteral("lbl_Comments"), Fonts::segoe(13, false, true), navy);
    commentsLabel->setGeometry(8, 63, 269, 58);
    commentsLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    commentsLabel->setWordWrap(true);
    informationLabel =
        makeLabel(panel, QStringLiteral("lbl_Information"), Fonts::segoe(13, false), navy);
    informationLabel->move(4, 142);
    informationLabel->hide();
    contactLabel = makeLabel(panel, QStringLiteral("Label1"), Fonts::segoe(13, true), black);
    contactLabel->move(4, 167);

    closeButton = new QPushButton(QStringLiteral("Exit"), this);
    closeButton->setObjectName(QStringLiteral("cmd_Close"));
    closeButton->setGeometry(212, 196, 75, 22);
    closeButton->setFont(Fonts::segoe(12, false));
    connect(closeButton, &QPushButton::clicked, this, &AboutDialog::onCloseClicked);

    // Creation: what the window does once its widgets exist.
    productNameLabel->setText(QStringLiteral(BREVANTO_PRODUCT_NAME));
    versionLabel->setText(QStringLiteral("(Version: ") + QStringLiteral(BREVANTO_FILE_VERSION) +
                          QStringLiteral(")"));
    commentsLabel->setText(QStringLiteral(BREVANTO_FILE_DESCRIPTION));
    informationLabel->setText(QStringLiteral(BREVANTO_COMMENTS));
    contactLabel->setText(QStringLiteral("Contact: ") + QStringLiteral(BREVANTO_CONTACT));
    for (QLabel *label : {productNameLabel, versionLabel, informationLabel, contactLabel})
        label->adjustSize();
}

void AboutDialog::onCloseClicked()
{
    accept();
}

void AboutDialog::showEvent(QShowEvent *event)
{
    // Centred over the main window the first time; where it was left afterwards.
    if (!m_shownBefore && parentWidget()) {
        const QRect owner = parentWidget()->geometry();
        move(owner.center() - rect().center());
    }
    m_shownBefore = true;
    QDialog::showEvent(event);
}
