// A stand-in for the SWF player library, written from what the host expects
// of it. It reads a movie's header for real (frame size, rate and count,
// background colour), paints frames into the host's surface at the movie's
// rate, and plays the movie's behaviour from a script beside it
// (see movie_script.h): buttons, boxes and text lines, drawn with Qt's own
// painter, whose texts can show what the host sent. It never runs SWF bytecode.
//
// Per instance it keeps the handle the host made, never calls back while an
// instance is created or destroyed, and calls back only from the thread the
// host calls it on (the GUI thread: its frame timer lives there).
//
// ZERIN_MIRPLAY_LOG names a file (created 0600) that gets one line per entry
// call and per callback made, host calls in full, and a line for each text
// that a host call changed, for tests to read.
//
// ZERIN_MIRPLAY_STOP_AT names a function: the first call of it, either way
// (the host's call as it arrives, the movie's before the host gets it),
// stops the whole process (SIGSTOP) until it is continued, so that a test
// can make something happen at exactly that point of the host's work.
// ZERIN_MIRPLAY_STOP_AFTER does the same once the host has answered the
// movie's call of that name.
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QTransform>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/files.h"
#include "shared/mirla/mirla_player_api.h"
#include "standins/mirplay/movie_script.h"
#include "standins/mirplay/swf.h"

#ifndef MIRPLAY_EXPORT_NAME
#define MIRPLAY_EXPORT_NAME ExternalPlayer_Initialize
#endif
#ifndef MIRPLAY_INIT_RESULT
#define MIRPLAY_INIT_RESULT 0
#endif
#define MIRPLAY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum LoadResult { kLoaded = 0, kCannotRead = 1, kNotPlayable = 3 };

MirlaHostCallbacks g_host;

void logLine(const QByteArray& line) {
  const char* path = std::getenv("ZERIN_MIRPLAY_LOG");
  if (path == nullptr || *path == '\0') return;
  QByteArray text = line;
  text.replace('\n', "\\n");
  text += '\n';
  // Private to the user: host calls can carry sign-in data.
  const int file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (file < 0) return;
  const ssize_t written = ::write(file, text.constData(), static_cast<size_t>(text.size()));
  (void)written;
  ::close(file);
}

QByteArray num(long long value) { return QByteArray::number(value); }

// Stops the process at the first call of the function named by the
// setting (ZERIN_MIRPLAY_STOP_AT or ZERIN_MIRPLAY_STOP_AFTER).
void stopIfAsked(const char* setting, const QString& function) {
  static std::set<std::string> stopped;
  const char* name = std::getenv(setting);
  if (name == nullptr || function != QLatin1String(name) || !stopped.insert(setting).second) return;
  logLine(QByteArray("stop ") + setting + " " + function.toUtf8());
  ::raise(SIGSTOP);
}

struct Instance {
  MirlaPlayerHandle* handle = nullptr;
  int id = 0;
  QImage canvas;  // the surface's pixels, null while there is no usable one
  // A caller's own image that MirPlay_StepFrameInto paints in place of the
  // surface, kept (with its paint engine) while the caller keeps its pixels.
  QImage aside;
  bool blitsHeld = false;  // painting aside: the host is not told

  bool loaded = false;
  mirswf::MovieInfo movie;
  mirplay::MovieScript script;
  int frame = 0;         // the frame shown, 1-based; 0 before the first
  int highestFrame = 0;  // frame calls run once, when first reached
  std::unique_ptr<QTimer> timer;
  int hoverButton = -1;
  int pressedButton = -1;

  // A callback may lead the host to destroy this instance; it is then freed
  // when the outermost call into it returns.
  int busy = 0;
  bool destroyed = false;
  bool inTick = false;

  ~Instance() { dropTimer(); }

  void dropTimer() {
    if (!timer) return;
    timer->stop();
    // Never delete a timer from inside its own tick.
    if (inTick) timer.release()->deleteLater();
    timer.reset();
  }
};

std::map<MirlaPlayerHandle*, Instance*> g_instances;
int g_nextId = 1;

Instance* find(MirlaPlayerHandle* handle) {
  const auto it = g_instances.find(handle);
  return it == g_instances.end() ? nullptr : it->second;
}

class Busy {
 public:
  explicit Busy(Instance* instance) : instance_(instance) { ++instance_->busy; }
  ~Busy() {
    if (--instance_->busy == 0 && instance_->destroyed) delete instance_;
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  Instance* instance_;
};

void callHost(Instance* in, const QByteArray& xml) {
  if (in->destroyed || g_host.callAppFunction == nullptr) return;
  logLine("cb22 " + num(in->id) + " " + xml);
  const QString function = mirplay::parseHostCall(xml).function;
  stopIfAsked("ZERIN_MIRPLAY_STOP_AT", function);
  char* reply = nullptr;
  g_host.callAppFunction(in->handle, xml.constData(), &reply);
  stopIfAsked("ZERIN_MIRPLAY_STOP_AFTER", function);
  if (reply != nullptr) {
    logLine("cb22-reply " + num(in->id) + " " + QByteArray(reply));
    g_host.hostFree(reply);
  }
}

void setCursor(Instance* in, int cursor) {
  if (in->destroyed || g_host.setCursor == nullptr) return;
  logLine("cb7 " + num(in->id) + " " + num(cursor));
  g_host.setCursor(in->handle, cursor);
}

// --- painting -------------------------------------------------------------

QColor colourOf(quint32 rgb) { return QColor::fromRgb(rgb | 0xff000000u); }

// Draws top-down into the host's surface, whose rows are stored bottom-up.
// Rectangles are filled by hand: a frame with nothing but rectangles never
// starts a painter, and the host's copy that follows finds the pixels warm.
// Text goes through Qt's painter with a flipping transform.
class FrameCanvas {
 public:
  explicit FrameCanvas(QImage* image)
      : image_(image),
        bits_(image->bits()),
        width_(image->width()),
        height_(image->height()),
        stride_(image->bytesPerLine()) {}

  void fill(const QRect& rect, quint32 rgb) {
    const QRect area = rect & QRect(0, 0, width_, height_);
    for (int row = area.top(); row <= area.bottom(); ++row) {
      auto* line = reinterpret_cast<quint32*>(bits_ + static_cast<size_t>(height_ - 1 - row) * stride_);
      std::fill(line + area.left(), line + area.right() + 1, 0xff000000u | rgb);
    }
  }

  // Text needs the fonts of a GUI application; a host always has one. Each
  // line ends before the movie's right edge (`right`) by the room it has on
  // its left, at most 12 pixels; a longer one is cut short with an ellipsis.
  // A text of several rows shows them one under the other.
  void texts(const mirplay::MovieScript& script, int right) {
    if (script.texts.isEmpty() || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    QPainter painter(image_);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setTransform(QTransform(1, 0, 0, -1, 0, height_));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    for (const mirplay::TextItem& item : script.texts) {
      if (item.button >= 0) {
        const mirplay::Button& b = script.buttons[item.button];
        font.setBold(true);
        font.setPixelSize(std::clamp(b.rect.height() * 2 / 5, 8, 20));
        painter.setFont(font);
        painter.setPen(colourOf(textColourOn(b.colour)));
        const QString text = QFontMetrics(font).elidedText(item.text, Qt::ElideRight, std::max(0, b.rect.width() - 4));
        painter.drawText(b.rect, Qt::AlignCenter | Qt::TextSingleLine, text);
      } else {
        font.setBold(false);
        font.setPixelSize(item.size);
        painter.setFont(font);
        painter.setPen(colourOf(item.colour));
        const QFontMetrics metrics(font);
        const int room = right - item.at.x() - std::clamp(item.at.x(), 0, 12);
        int baseline = item.at.y() + metrics.ascent();
        for (const QString& row : item.text.split(u'\n')) {
          painter.drawText(item.at.x(), baseline, metrics.elidedText(row, Qt::ElideRight, std::max(0, room)));
          baseline += metrics.lineSpacing();
        }
      }
    }
  }

 private:
  // Black on light colours, white on dark ones.
  static quint32 textColourOn(quint32 rgb) {
    const int luma = (299 * int(rgb >> 16 & 0xff) + 587 * int(rgb >> 8 & 0xff) + 114 * int(rgb & 0xff)) / 1000;
    return luma > 140 ? 0x000000 : 0xffffff;
  }

  QImage* image_;
  uchar* bits_;
  int width_;
  int height_;
  qsizetype stride_;
};

quint32 backgroundOf(const Instance* in) {
  if (!in->movie.hasBackground) return 0xffffff;
  return quint32(in->movie.red) << 16 | quint32(in->movie.green) << 8 | in->movie.blue;
}

void paint(Instance* in) {
  if (in->destroyed || in->canvas.isNull()) return;
  {
    FrameCanvas canvas(&in->canvas);
    const quint32 background = backgroundOf(in);
    canvas.fill(in->canvas.rect(), background);
    for (const mirplay::Box& box : in->script.boxes) canvas.fill(box.rect, box.colour);
    for (int i = 0; i < in->script.buttons.size(); ++i) {
      const mirplay::Button& b = in->script.buttons[i];
      canvas.fill(b.rect, b.colour);
      if (i == in->hoverButton)
        canvas.fill(QRect(b.rect.x(), b.rect.bottom() - 1, b.rect.width(), 2), b.colour ^ 0xffffff);
    }
    canvas.texts(in->script, std::min(in->canvas.width(), in->movie.widthPixels()));
  }
  if (!in->blitsHeld && g_host.blitRect != nullptr) {
    g_host.blitRect(in->handle, 0, 0, in->canvas.width(), in->canvas.height());
  }
}

void advanceFrame(Instance* in) {
  if (!in->loaded || in->destroyed) return;
  const int frames = std::max<int>(1, in->movie.frameCount);
  in->frame = in->frame % frames + 1;
  if (in->frame > in->highestFrame) {
    in->highestFrame = in->frame;
    for (const mirplay::FrameCall& call : in->script.frameCalls) {
      if (call.frame == in->frame) callHost(in, call.call);
    }
  }
  paint(in);
}

void tick(Instance* in) {
  ++in->busy;
  in->inTick = true;
  const double rate = in->movie.frameRate() > 0 ? in->movie.frameRate() : 12.0;
  const int interval = std::max(1, static_cast<int>(1000.0 / rate + 0.5));
  if (in->timer && in->timer->interval() != interval) in->timer->setInterval(interval);
  advanceFrame(in);
  // Destroyed meanwhile: freed now, its timer (still in this tick) later.
  if (--in->busy == 0 && in->destroyed) {
    delete in;
    return;
  }
  in->inTick = false;
}

// --- movies ---------------------------------------------------------------

int buttonAt(const Instance* in, int x, int y) {
  for (int i = static_cast<int>(in->script.buttons.size()) - 1; i >= 0; --i) {
    if (in->script.buttons[i].rect.contains(x, y)) return i;
  }
  return -1;
}

QString localPath(const QByteArray& location) {
  const QString text = QString::fromUtf8(location);
  const QUrl url(text);
  if (url.isLocalFile()) return url.toLocalFile();
  const QString scheme = url.scheme().toLower();
  if (scheme.size() > 1) return QString();  // remote movies are not played
  return text;
}

int load(Instance* in, const QByteArray& location) {
  in->dropTimer();
  in->loaded = false;
  in->frame = in->highestFrame = 0;
  in->hoverButton = in->pressedButton = -1;

  const QString path = localPath(location);
  // Read as regular files only: a named pipe in a movie's place would keep
  // an ordinary open waiting for ever.
  std::string bytes, why;
  if (path.isEmpty() || !platform::files::readRegularFile(QFile::encodeName(path).toStdString(),
                                                          platform::files::Links::Follow, bytes, &why)) {
    logLine("load-failed " + num(in->id) + " cannot read " + location +
            (why.empty() ? QByteArray() : " (" + QByteArray::fromStdString(why) + ")"));
    return kCannotRead;
  }
  const mirswf::ReadStatus status =
      mirswf::readMovie(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size()), &in->movie);
  if (status != mirswf::ReadStatus::Ok) {
    logLine("load-failed " + num(in->id) + " " + mirswf::statusText(status));
    return kNotPlayable;
  }

  in->script = mirplay::MovieScript();
  std::string script;
  if (platform::files::readRegularFile(QFile::encodeName(path + QStringLiteral(".script")).toStdString(),
                                       platform::files::Links::Follow, script, &why)) {
    in->script = mirplay::parseScript(QString::fromUtf8(script.data(), qsizetype(script.size())));
  } else if (errno != ENOENT) {
    logLine("script-error " + num(in->id) + " " + QByteArray::fromStdString(why));
  }
  for (const QString& error : in->script.errors) logLine("script-error " + num(in->id) + " " + error.toUtf8());

  in->loaded = true;
  logLine("loaded " + num(in->id) + " " + num(in->movie.widthPixels()) + "x" + num(in->movie.heightPixels()) +
          " frames=" + num(in->movie.frameCount) + " rate=" + QByteArray::number(in->movie.frameRate()));
  const int width = in->movie.widthPixels(), height = in->movie.heightPixels();
  const int answer = g_host.requestSize ? g_host.requestSize(in->handle, width, height) : -1;
  logLine("cb6 " + num(in->id) + " " + num(width) + " " + num(height) + " -> " + num(answer));
  if (in->destroyed) return kLoaded;
  if (in->movie.hasBackground && g_host.setBackgroundColor != nullptr) {
    logLine("cb5 " + num(in->id) + " " + num(in->movie.red) + " " + num(in->movie.green) + " " + num(in->movie.blue));
    g_host.setBackgroundColor(in->handle, in->movie.red, in->movie.green, in->movie.blue);
  }
  if (in->destroyed) return kLoaded;

  // The first frame comes from the event loop, once the host is back there.
  in->timer = std::make_unique<QTimer>();
  QObject::connect(in->timer.get(), &QTimer::timeout, [in] { tick(in); });
  in->timer->start(0);
  return kLoaded;
}

// --- entries --------------------------------------------------------------

// A 32-bit surface's pixels seen as an image; null when they cannot be.
QImage imageOf(const MirlaSurface* surface) {
  const bool usable = surface->bits != nullptr && surface->bitsPerPixel == 32 && surface->width > 0 &&
                      surface->height > 0 && surface->stride >= surface->width * 4;
  if (!usable) return QImage();
  return QImage(static_cast<uchar*>(surface->bits), surface->width, surface->height, surface->stride,
                QImage::Format_RGB32);
}

int createInstance(MirlaPlayerHandle* handle) {
  if (handle == nullptr) return 2;
  auto* in = new Instance;
  in->handle = handle;
  in->id = g_nextId++;
  handle->playerWord = static_cast<uint32_t>(in->id);
  g_instances[handle] = in;
  logLine("2 " + num(in->id));
  return 0;
}

int destroyInstance(MirlaPlayerHandle* handle) {
  Instance* in = find(handle);
  if (in == nullptr) return 2;
  logLine("3 " + num(in->id));
  g_instances.erase(handle);
  if (in->timer) in->timer->stop();
  if (in->busy > 0) {
    in->destroyed = true;
  } else {
    delete in;
  }
  return 0;
}

int dispatchEvent(MirlaPlayerHandle* handle, const MirlaInputEvent* event) {
  Instance* in = find(handle);
  if (in == nullptr || event == nullptr) return 2;
  Busy busy(in);
  logLine("4 " + num(in->id) + " " + num(event->type) + " " + num(event->value1) + " " + num(event->value2));
  switch (event->type) {
    case MIRLA_EVENT_MOUSE_MOVE: {
      const int over = buttonAt(in, event->value1, event->value2);
      if (over != in->hoverButton) {
        in->hoverButton = over;
        setCursor(in, over >= 0 ? in->script.buttons[over].cursor : 0);
      }
      break;
    }
    case MIRLA_EVENT_MOUSE_DOWN: in->pressedButton = buttonAt(in, event->value1, event->value2); break;
    case MIRLA_EVENT_MOUSE_UP: {
      const int over = buttonAt(in, event->value1, event->value2);
      const int pressed = in->pressedButton;
      in->pressedButton = -1;
      if (over >= 0 && over == pressed) callHost(in, in->script.buttons[over].call);
      break;
    }
    default: break;
  }
  return 0;
}

int loadMovie(MirlaPlayerHandle* handle, int layer, const char* utf8Url, bool flag) {
  Instance* in = find(handle);
  if (in == nullptr) return 2;
  Busy busy(in);
  const QByteArray location(utf8Url ? utf8Url : "");
  logLine("23 " + num(in->id) + " " + num(layer) + " " + num(flag) + " " + location);
  return load(in, location);
}

int focusLost(MirlaPlayerHandle* handle) {
  Instance* in = find(handle);
  if (in == nullptr) return 2;
  logLine("39 " + num(in->id));
  return 0;
}

int setSurface(MirlaPlayerHandle* handle, const MirlaSurface* surface) {
  Instance* in = find(handle);
  if (in == nullptr || surface == nullptr) return 2;
  logLine("52 " + num(in->id) + " " + num(surface->width) + " " + num(surface->height) + " " + num(surface->stride) +
          " " + num(surface->bitsPerPixel) + " " + num(surface->surfaceFlag) + " " + num(surface->pixelFormat) +
          (surface->bits ? " bits" : " nobits"));
  // The host's pixels seen as an image, kept with its paint engine for as
  // long as the surface lives.
  in->canvas = imageOf(surface);
  // Painted on the next frame, never from inside the host's surface change.
  return 0;
}

int releaseSurface(MirlaPlayerHandle* handle) {
  Instance* in = find(handle);
  if (in == nullptr) return 2;
  logLine("64 " + num(in->id));
  in->canvas = QImage();
  return 0;
}

int setModuleInstance(MirlaPlayerHandle* handle, void* moduleInstance) {
  Instance* in = find(handle);
  if (in == nullptr) return 2;
  logLine("67 " + num(in->id) + (moduleInstance ? " module" : " nomodule"));
  return 0;
}

int setOption(MirlaPlayerHandle* handle, int option) {
  Instance* in = find(handle);
  if (in == nullptr) return 2;
  logLine("80 " + num(in->id) + " " + num(option));
  return 0;
}

int callFunction(MirlaPlayerHandle* handle, const char* xml, char** reply) {
  Instance* in = find(handle);
  if (in == nullptr || xml == nullptr) return 2;
  Busy busy(in);
  logLine("85 " + num(in->id) + " " + QByteArray(xml));
  const mirplay::HostCall call = mirplay::parseHostCall(QByteArray(xml));
  if (!call.valid) {
    logLine("bad-call " + num(in->id));
    return 1;
  }
  stopIfAsked("ZERIN_MIRPLAY_STOP_AT", call.function);
  for (const int item : mirplay::applyHostCall(&in->script, call)) {
    logLine("shows " + num(in->id) + " " + num(item) + " " + in->script.texts[item].text.toUtf8());
  }
  for (const mirplay::Reaction& reaction : in->script.calls) {
    if (reaction.function == call.function) {
      callHost(in, mirplay::substituteArguments(reaction.text, call.arguments));
    }
  }
  if (reply == nullptr || in->destroyed) return 0;
  for (const mirplay::Reaction& answer : in->script.replies) {
    if (answer.function != call.function) continue;
    const QByteArray text = mirplay::substituteArguments(answer.text, call.arguments);
    auto* block = static_cast<char*>(g_host.hostMalloc(static_cast<size_t>(text.size()) + 1));
    if (block == nullptr) return 1;
    std::memcpy(block, text.constData(), static_cast<size_t>(text.size()) + 1);
    *reply = block;
    break;
  }
  return 0;
}

int ready() {
  logLine("87");
  return 0;
}

}  // namespace

MIRPLAY_EXPORT int MIRPLAY_EXPORT_NAME(const MirlaHostCallbacks* host, MirlaPlayerEntries* entries) {
  logLine("init");
  if (host == nullptr || entries == nullptr) return 1;
  g_host = *host;
  entries->createInstance = createInstance;
  entries->destroyInstance = destroyInstance;
  entries->dispatchEvent = dispatchEvent;
  entries->loadMovie = loadMovie;
  entries->focusLost = focusLost;
  entries->setSurface = setSurface;
  entries->releaseSurface = releaseSurface;
  entries->setModuleInstance = setModuleInstance;
  entries->setOption = setOption;
  entries->callFunction = callFunction;
  entries->ready = ready;
  return MIRPLAY_INIT_RESULT;
}

// Shows the next frame at once, whatever the frame timer does: for tests and
// benchmarks that must not wait for the movie's rate. 2 for an unknown handle.
MIRPLAY_EXPORT int MirPlay_StepFrame(MirlaPlayerHandle* handle) {
  Instance* in = find(handle);
  if (in == nullptr) return 2;
  Busy busy(in);
  advanceFrame(in);
  return 0;
}

// Shows the next frame painted into the given surface (32 bits, rows
// bottom-up, as the host's) in place of the host's, without a blit to the
// host: the player's frame alone, for benchmarks that draw it themselves.
// 2 for an unknown handle or an unusable surface.
MIRPLAY_EXPORT int MirPlay_StepFrameInto(MirlaPlayerHandle* handle, const MirlaSurface* surface) {
  Instance* in = find(handle);
  if (in == nullptr || surface == nullptr) return 2;
  if (in->aside.isNull() || in->aside.constBits() != surface->bits || in->aside.width() != surface->width ||
      in->aside.height() != surface->height || in->aside.bytesPerLine() != surface->stride) {
    in->aside = imageOf(surface);
  }
  if (in->aside.isNull()) return 2;
  Busy busy(in);
  std::swap(in->canvas, in->aside);
  in->blitsHeld = true;
  advanceFrame(in);
  in->blitsHeld = false;
  std::swap(in->canvas, in->aside);
  return 0;
}
