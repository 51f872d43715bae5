#include "launcher/app/font_warm_up.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

// The application's font is read here, on the main thread: the thread
// itself takes only the font database's own lock.
FontWarmUp::FontWarmUp()
    : thread_(QThread::create([font = QGuiApplication::font()] {
        (void)QFontDatabase::families();
        (void)QFontMetrics(font).height();
      })) {
  // Named, so that a trace or a profile tells it from the others.
  thread_->setObjectName(QStringLiteral("FontWarmUp"));
  thread_->start();
}

FontWarmUp::~FontWarmUp() { thread_->wait(); }
