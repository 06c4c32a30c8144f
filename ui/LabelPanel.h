// The window's label panel: the last label's picture (file: printers, or [Label] Preview=1) and,
// under ConfirmScan, the scan of each printed label, which must name the board before the next
// board is written.
#pragma once

#include "LabelPrinter.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
struct BurnConfig;

class CLabelPanel : public QWidget {
    Q_OBJECT
public:
    CLabelPanel(CLabelPrinter& printer, const BurnConfig& config, QWidget* parent);
    ~CLabelPanel() override;

    // On the window's thread: a label's outcome as the printer told it.
    void ShowOutcome(const tagLabelOutcome& outcome);
    // A scanned text (the scan field's Enter): the check resolved when it names the board.
    void Scanned(const QString& text);
    // Skips the check with the operator's reason (empty: the check stays).
    void Skip(const QString& reason);
    bool Checking() const { return !m_mac.empty(); }

    QLineEdit* ScanField() const { return m_pScan; }
    QPushButton* SkipButton() const { return m_pSkip; }
    QLabel* Picture() const { return m_pPicture; }

signals:
    // A line for the status log (local 8-bit), and whether it is an alarm.
    void statusLine(const std::string& text, bool alarm);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void EndCheck();
    // A step of the check into the board's attempt in the trace.
    void NoteCheck(const std::string& entry);
    // The captions in the language the window chose (it chooses after making its controls).
    void SetTexts();
    QLabel* m_pCaption = nullptr;
    CLabelPrinter& m_printer;
    bool m_confirm;
    std::string m_mac, m_id, m_attemptId;
    QLabel* m_pPicture;
    QLabel* m_pPrompt;
    QLineEdit* m_pScan;
    QPushButton* m_pSkip;
};
