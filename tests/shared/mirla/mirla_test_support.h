// Shared pieces of the player host tests: the application object, a private
// world whose library folder holds the stand-in player and whose player log
// the test reads, and small helpers around the stand-in.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "platform/never_destroyed.h"
#include "shared/mirla/mirla_player_api.h"
#include "shared/mirla/qt_mirla_player.h"
#include "standins/mirplay/swf.h"
#include "support/temp_world.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << "{";
  for (const QString& text : list) *out << " \"" << text.toStdString() << "\"";
  *out << " }";
}

namespace mirlatest {

inline QApplication* app() {
  static int argc = 1;
  static char name[] = "mirla_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static platform::NeverDestroyed<QApplication> application(argc, argv);
  return &*application;
}

// The folder the build puts the stand-in player into.
inline std::string playerFolder() { return std::string(ZERIN_BINARY_DIR) + "/bin"; }

// A test's own world with the stand-in player in its library folder and the
// player's log in the world.
class PlayerWorld {
 public:
  PlayerWorld() {
    app();
    world_.set("ZERIN_LIBRARY_DIR", playerFolder());
    world_.set("ZERIN_MIRPLAY_LOG", logPath());
  }

  testsupport::TempWorld& world() { return world_; }
  std::string path(const std::string& relative) const { return world_.path(relative); }
  std::string logPath() const { return world_.path("player.log"); }

  // Every line the player logged so far.
  QStringList log() const {
    QFile file(QString::fromStdString(logPath()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // The log lines that start with the given word, with the word removed.
  QStringList log(const QString& word) const {
    QStringList found;
    const QString prefix = word + QLatin1Char(' ');
    for (const QString& line : log()) {
      if (line == word) found.append(QString());
      else if (line.startsWith(prefix)) found.append(line.mid(prefix.size()));
    }
    return found;
  }

  void clearLog() const { QFile::remove(QString::fromStdString(logPath())); }

  // The player's id for an instance: from its handle record.
  static QString idOf(const QtMirlaPlayer& player) {
    return player.handle() ? QString::number(player.handle()->playerWord) : QString();
  }

  // Writes a movie and, when given, its script beside it; the movie's path.
  QString movie(const std::string& name, const mirswf::MovieOptions& options, const QString& script = QString()) {
    const std::string file = world_.path(name);
    EXPECT_TRUE(mirswf::writeMovieFile(file, options));
    if (!script.isNull()) {
      QFile out(QString::fromStdString(file + ".script"));
      EXPECT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(script.toUtf8());
    }
    return QString::fromStdString(file);
  }

 private:
  testsupport::TempWorld world_;
};

// The host-callback table as the player gets it.
inline MirlaHostCallbacks hostCallbacks(VRKMirlaPlayerInstance& instance) {
  MirlaHostCallbacks table;
  std::memset(&table, 0xff, sizeof table);
  instance.fillHostCallbacks(&table);
  return table;
}

// Shows the next frame now, through the stand-in's own export.
int stepFrame(QtMirlaPlayer& player);
// Paints the next frame into the given surface instead, without a blit to
// the host, through the stand-in's export for benchmarks.
int stepFrameInto(MirlaPlayerHandle* handle, const MirlaSurface* surface);

// Runs the event loop until the condition holds; generous for a loaded machine.
bool waitFor(const std::function<bool()>& condition);

}  // namespace mirlatest
