/*
 * Builds a modal, fixed-size About box from compiled-in texts. The constructor does nearly all the
 * work: it creates the widgets empty, places them by pixel, connects the button, then fills in the
 * texts and sizes the labels that have no fixed size. After that this code changes only the
 * shown-before flag, which lets showEvent centre the box once and leave later positions alone.
 */
#include "about.h"

#include "fonts.h"
#include "version.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

// The label has no text yet, so position and size are left to the caller. Navy arrives in the
// style sheet as "color: #000080;".
QLabel *makeLabel(QWidget *parent, const QString &name, const QFont &font, const QColor &colour)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(295, 220);
    setModal(true);
    setFont(Fonts::window());

    auto *Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setFrameShadow(QFrame::Plain);
    Panel1->setGeometry(0, 0, 295, 194);

    const QColor black(0, 0, 0);
    const QColor navy(0, 0, 128);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 0, 37, 37);
    ProgramIcon->setPixmap(QIcon(QStringLiteral(":/icons/brevanto_di.svg")).pixmap(37, 37));

    lbl_ProductName =
        makeLabel(Panel1, QStringLiteral("lbl_ProductName"), Fonts::segoe(16, true), black);
    lbl_ProductName->move(58, 6);
    lbl_Version = makeLabel(Panel1, QStringLiteral("lbl_Version"), Fonts::segoe(13, true), black);
    lbl_Version->move(58, 34);
    lbl_Comments =
        makeLabel(Panel1, QStringLiteral("lbl_Comments"), Fonts::segoe(13, false, true), navy);
    // Word wrap needs a given width to break at, so this label keeps 269 by 58 and stays out of
    // the adjustSize loop below.
    lbl_Comments->setGeometry(8, 63, 269, 58);
    lbl_Comments->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbl_Comments->setWordWrap(true);
    lbl_Information =
        makeLabel(Panel1, QStringLiteral("lbl_Information"), Fonts::segoe(13, false), navy);
    lbl_Information->move(4, 142);
    lbl_Information->hide();
    Label1 = makeLabel(Panel1, QStringLiteral("Label1"), Fonts::segoe(13, true), black);
    Label1->move(4, 167);

    cmd_Close = new QPushButton(QStringLiteral("Exit"), this);
    cmd_Close->setObjectName(QStringLiteral("cmd_Close"));
    cmd_Close->setGeometry(212, 196, 75, 22);
    cmd_Close->setFont(Fonts::segoe(12, false));
    connect(cmd_Close, &QPushButton::clicked, this, &TfrmAbout::cmd_CloseClick);

    // FormCreate
    lbl_ProductName->setText(QStringLiteral(BREVANTO_PRODUCT_NAME));
    lbl_Version->setText(QStringLiteral("(Version: ") + QStringLiteral(BREVANTO_FILE_VERSION) +
                         QStringLiteral(")"));
    lbl_Comments->setText(QStringLiteral(BREVANTO_FILE_DESCRIPTION));
    lbl_Information->setText(QStringLiteral(BREVANTO_COMMENTS));
    Label1->setText(QStringLiteral("Contact: ") + QStringLiteral(BREVANTO_CONTACT));
    // Must follow setText: until now these labels had no text to measure.
    for (QLabel *label : {lbl_ProductName, lbl_Version, lbl_Information, Label1})
        label->adjustSize();
}

void TfrmAbout::cmd_CloseClick()
{
    accept();
}

void TfrmAbout::showEvent(QShowEvent *event)
{
    // Centred over the main window the first time; where it was left afterwards.
    if (!m_shownBefore && parentWidget()) {
        const QRect owner = parentWidget()->geometry();
        // With an owner at (100, 100) sized 740 by 483, the centres are (469, 341) and (147, 109),
        // so the box moves to (322, 232).
        move(owner.center() - rect().center());
    }
    m_shownBefore = true;
    QDialog::showEvent(event);
}
