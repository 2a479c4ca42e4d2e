#pragma once

#include <QSpinBox>

// A spin field for whole numbers that takes whatever is typed and settles it when the field
// is left or its text is interpreted (interpretText()): a number beyond a limit becomes that
// limit, and a text that is not a number, an empty one included, becomes the lower limit.
// A plain QSpinBox refuses the keystroke that would pass a limit and puts the previous value
// back for a text it cannot read.
class SpinField : public QSpinBox
{
public:
    explicit SpinField(QWidget *parent = nullptr);

    // The value text settles to within the current limits.
    int settledValue(const QString &text) const;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    int valueFromText(const QString &text) const override;
};
