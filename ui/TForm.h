#pragma once

#include <QWidget>

// A fixed-size main window of single border with no maximise button, placed where
// its description says ("initialPosition").
class TForm : public QWidget
{
public:
    explicit TForm(QWidget *parent = nullptr);

protected:
    // Call once the form's description has been applied.
    void formCreated();
};
