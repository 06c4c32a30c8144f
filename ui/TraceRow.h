// The trace's row at the foot of the window and the station window: the operator's name (saved
// with the entries, given to every attempt from now on) and the shift's counts from the store.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class IIdentityPool;
struct BurnConfig;

class CTraceRow : public QWidget {
public:
    // showCounts: the row reads and shows the shift's counts (the station window shows them with
    // its lot instead). saved: the operator's name comes from and goes to the saved entries.
    CTraceRow(const BurnConfig& config, bool saved, bool showCounts, QWidget* parent = nullptr);
    ~CTraceRow() override;

    void ApplyLanguage();
    // A board ended: the counts are read again once its attempt has had time to be stored.
    void BoardEnded();
    QLineEdit* OperatorField() const { return m_pOperator; }
    QLabel* CountsLabel() const { return m_pCounts; }
    void RefreshCounts();

private:
    const BurnConfig& m_config;
    bool m_saved;
    QLabel* m_pOperatorLabel = nullptr;
    QLineEdit* m_pOperator = nullptr;
    QLabel* m_pCounts = nullptr;
    QTimer m_timer;
    std::unique_ptr<IIdentityPool> m_store; // opened on the window's thread, kept while it lives
};
