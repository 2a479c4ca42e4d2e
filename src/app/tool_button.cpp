/*
 * Builds one tool-bar button whose caption is both its visible text and its accessible name; the
 * parent widget owns the button and deletes it.
 */
#include "tool_button.h"

#include <QIcon>
#include <QToolButton>

QToolButton *makeToolButton(QWidget *parent, const QString &objectName, const QString &caption,
                            const QString &iconPath)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(caption);
    button->setIcon(QIcon(iconPath));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAccessibleName(caption);
    return button;
}
