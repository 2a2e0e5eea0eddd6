#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace mervane {

// Places a top-level window at the centre of the primary screen.
inline void CentreOnScreen(QWidget* window) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
}

}  // namespace mervane
