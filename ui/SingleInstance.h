// One copy per user and program folder: a second start asks the first copy to come forward and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // The name is derived from the user and the program folder.
    explicit CSingleInstance(const QString& programDir, QObject* parent = nullptr);

    // True when this is the first copy (it now listens for later starts); false when a running copy
    // answered and was asked to come forward. ignored: the options of this start that the running
    // copy does not take; it is told them.
    bool Claim(const QString& ignored = QString());

    static QString NameFor(const QString& user, const QString& programDir);

signals:
    // ignored: the options the later start was given (empty when none), which were not applied.
    void activationRequested(const QString& ignored);

private:
    QString m_strName;
    QLocalServer m_server;
};
