/*
 * Forwards Qt's mouse presses, moves and releases to the owning WelcomeWidget's drag handling, in
 * global coordinates, and then lets the player handle each event as usual.
 */
#include "launcher/welcome/welcome_mirla_container.h"

#include <QMouseEvent>

#include "launcher/welcome/welcome_widget.h"

WelcomeMirlaContainer::WelcomeMirlaContainer(WelcomeWidget* parent) : QtMirlaPlayer(parent), welcome_(parent) {}

WelcomeMirlaContainer::~WelcomeMirlaContainer() = default;

void WelcomeMirlaContainer::mousePressEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  welcome_->slotMirlaMouseDownEvent(global.x(), global.y());
  QtMirlaPlayer::mousePressEvent(event);
}

void WelcomeMirlaContainer::mouseReleaseEvent(QMouseEvent* event) {
  // Ending the drag here needs no coordinates, so the release clears the widget's flag directly
  // through its friend access.
  welcome_->dragging_ = false;
  QtMirlaPlayer::mouseReleaseEvent(event);
}

void WelcomeMirlaContainer::mouseMoveEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  welcome_->slotMirlaMouseMoveEvent(global.x(), global.y());
  QtMirlaPlayer::mouseMoveEvent(event);
}
