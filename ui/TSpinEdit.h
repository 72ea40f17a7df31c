#pragma once

#include <QAbstractSpinBox>

// A numeric field with up and down buttons. Unlike QSpinBox it keeps whatever the
// user typed: its value is read by converting the text, a text that is no integer
// reads as the minimum, and only leaving the field pulls a value back within range.
class TSpinEdit : public QAbstractSpinBox
{
    Q_OBJECT
    // What accessibility reads and sets.
    Q_PROPERTY(int value READ Value WRITE setValueUnlessDisabled USER true)

public:
    explicit TSpinEdit(QWidget *parent = nullptr);

    int MinValue() const { return m_minValue; }
    void setMinValue(int value) { m_minValue = value; }
    int MaxValue() const { return m_maxValue; }
    void setMaxValue(int value) { m_maxValue = value; }
    int Increment() const { return m_increment; }
    void setIncrement(int increment) { m_increment = increment; }
    int MaxLength() const;
    void setMaxLength(int length);

    int Value() const;
    void setValue(int value);

    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Disabled, the field takes neither a value nor a text from outside: Qt's accessibility
    // would set them whatever the field's state. The program's setValue() still sets it.
    void setValueUnlessDisabled(int value);
    void keepTextUnlessEnabled(const QString &text);
    void pullIntoRange();
    int bounded(int value) const { return std::clamp(value, m_minValue, m_maxValue); }

    int m_minValue = 0;
    int m_maxValue = 100;
    int m_increment = 1;
    QString m_text; // as the program set it or the user edited it
    bool m_settingText = false;
};
