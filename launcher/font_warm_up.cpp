#include "launcher/font_warm_up.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

FontWarmUp::FontWarmUp()
    : thread_(QThread::create([] {
        (void)QFontDatabase::families();
        (void)QFontMetrics(QGuiApplication::font()).height();
      })) {
  thread_->start();
}

FontWarmUp::~FontWarmUp() { thread_->wait(); }
