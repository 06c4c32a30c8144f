#include "SignalClose.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>

namespace {

constexpr int kEndPollMs = 20;

} // namespace

CSignalClose::CSignalClose(tagFace face)
    : m_face(std::move(face)), m_signals([this] {
          // On the watcher's thread: the step is taken on the window's; a call still queued when
          // this object goes is dropped by Qt.
          QMetaObject::invokeMethod(
              this, [this] { TakeSteps(); }, Qt::QueuedConnection);
      }) {
    m_wait.setInterval(kEndPollMs);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        if (m_face.ended())
            Close();
    });
}

void CSignalClose::TakeSteps() {
    for (StopStep step; !m_bClosed && (step = m_signals.Take()) != StopStep::None;) {
        for (const std::string& line : m_face.apply(step))
            if (!line.empty())
                std::fprintf(stderr, "telvanor: %s\n", line.c_str());
        std::fflush(stderr);
        if (step == StopStep::Now)
            Close();
        else
            m_wait.start(); // the window's thread goes on serving the jobs being finished
    }
}

void CSignalClose::Close() {
    if (m_bClosed)
        return;
    m_bClosed = true;
    m_wait.stop();
    // A dialog left open on top (About, a refusal) would hold the window's end until someone
    // answered it.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    m_face.close();
}
