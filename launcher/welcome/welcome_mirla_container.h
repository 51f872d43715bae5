// The welcome screen's container movie player: Qt's own mouse events drive
// the window drag before the player sees them.
#pragma once

#include "shared/mirla/qt_mirla_player.h"

class WelcomeWidget;

class WelcomeMirlaContainer : public QtMirlaPlayer {
  Q_OBJECT

 public:
  explicit WelcomeMirlaContainer(WelcomeWidget* parent);
  ~WelcomeMirlaContainer() override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  WelcomeWidget* welcome_;
};
