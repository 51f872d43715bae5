#include "launcher/font_warm_up.h"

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
  thread_->start();
}

FontWarmUp::~FontWarmUp() { thread_->wait(); }
