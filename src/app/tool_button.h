#pragma once

#include <QString>

class QToolButton;
class QWidget;

// A tool-bar button with its icon and caption side by side, as both tool bars use them.
QToolButton *makeToolButton(QWidget *parent, const QString &objectName, const QString &caption,
                            const QString &iconPath);
