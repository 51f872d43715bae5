#include "shared/mirla/qt_mirla_player.h"

#include <QFocusEvent>
#include <QHash>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/library.h"
#include "shared/mirla/mirla_keys.h"
#include "shared/mirla/qt_mirla_parser.h"

namespace {

std::unique_ptr<MirlaBitmap> createBitmap(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  const int bitsPerPixel = 32;
  auto bitmap = std::make_unique<MirlaBitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->stride = (width * bitsPerPixel + 31) / 32 * 4;
  const size_t bytes = static_cast<size_t>(bitmap->stride) * static_cast<size_t>(height);
  bitmap->bits.reset(new (std::nothrow) unsigned char[bytes]());
  if (!bitmap->bits) return nullptr;
  return bitmap;
}

// The part of [start, start + length) that lies in [0, limit), in 64 bits so
// that no player-given value can overflow.
bool clipSpan(qint64 start, qint64 length, qint64 limit, qint64* from, qint64* to) {
  *from = std::max<qint64>(start, 0);
  *to = std::min<qint64>(start + length, limit);
  return *from < *to;
}

// Copies a run of pixels with their alpha byte set: the player may leave it
// at anything, and an RGB32 image must hold 0xff there. Where the processor
// has 256-bit integer vectors the run goes eight pixels at a time, as fast as
// a plain memcpy; elsewhere the compiler's own vectors take it.
void copyOpaquePortable(uint32_t* target, const uint32_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) target[i] = source[i] | 0xff000000u;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void copyOpaqueWide(uint32_t* target, const uint32_t* source, size_t count) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), _mm256_or_si256(pixels, alpha));
  }
  copyOpaquePortable(target + i, source + i, count - i);
}

using CopyOpaque = void (*)(uint32_t*, const uint32_t*, size_t);

CopyOpaque pickCopyOpaque() {
  __builtin_cpu_init();  // this may run before the compiler's own start-up code
  return __builtin_cpu_supports("avx2") ? copyOpaqueWide : copyOpaquePortable;
}

const CopyOpaque copyOpaque = pickCopyOpaque();
#else
constexpr auto copyOpaque = copyOpaquePortable;
#endif

// The typed storage for a slot's return value.
class ReturnSlot {
 public:
  explicit ReturnSlot(const QVariant& value) {
    switch (value.metaType().id()) {
      case QMetaType::Bool:
        type_ = "bool";
        bool_ = value.toBool();
        break;
      case QMetaType::Int:
        type_ = "int";
        int_ = value.toInt();
        break;
      case QMetaType::QString:
        type_ = "QString";
        string_ = value.toString();
        break;
      default:
        // A registration whose return type no slot can give is a host bug.
        Q_ASSERT(false);
        type_ = "int";
        break;
    }
  }

  QGenericReturnArgument argument() {
    if (std::strcmp(type_, "bool") == 0) return QGenericReturnArgument(type_, &bool_);
    if (std::strcmp(type_, "QString") == 0) return QGenericReturnArgument(type_, &string_);
    return QGenericReturnArgument(type_, &int_);
  }

  QVariant value() const {
    if (std::strcmp(type_, "bool") == 0) return QVariant(bool_);
    if (std::strcmp(type_, "QString") == 0) return QVariant(string_);
    return QVariant(int_);
  }

 private:
  const char* type_ = "int";
  bool bool_ = false;
  int int_ = 0;
  QString string_;
};

char* copyToMallocBlock(const QByteArray& bytes) {
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, bytes.constData(), static_cast<size_t>(bytes.size()));
  block[bytes.size()] = '\0';
  return block;
}

// The text without the characters an XML document cannot hold (controls
// other than tab, line feed and carriage return, U+FFFE, U+FFFF and lone
// surrogates): written into a CDATA section they would make the whole
// document unreadable.
QString documentText(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      kept.append(c).append(text[++i]);
      continue;
    }
    const char16_t u = c.unicode();
    const bool allowed =
        u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u < 0xD800) || (u >= 0xE000 && u < 0xFFFE);
    if (allowed) kept.append(c);
  }
  return kept;
}

// One argument element of a call document: <true/> or <false/>, <number>
// with the value's own text, <string> with the text in CDATA (QXmlStreamWriter
// splits a "]]>" over two sections, so the text can never end the section and
// be read as markup). Other types write nothing.
void writeArgument(QXmlStreamWriter& xml, const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Bool:
      xml.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
      return;
    case QMetaType::Int:
    case QMetaType::Double: xml.writeTextElement(QStringLiteral("number"), value.toString()); return;
    case QMetaType::QString:
    case QMetaType::QByteArray:
      xml.writeStartElement(QStringLiteral("string"));
      xml.writeCDATA(documentText(value.toString()));
      xml.writeEndElement();
      return;
    default: return;
  }
}

// The bitmap-info record that describes the surface (one colour entry, so
// 44 bytes; a positive height means rows are stored bottom-up).
struct MirlaBitmapInfo {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
  uint32_t colors[1];
};

static_assert(sizeof(MirlaBitmapInfo) == 44, "the bitmap-info record holds one colour entry");

}  // namespace

class QtMirlaPlayerPrivate {
 public:
  using CallbackList = QList<std::shared_ptr<MirlaCallback>>;

  QtMirlaPlayerPrivate() {
    std::memset(&bitmapInfo, 0, sizeof bitmapInfo);
    std::memset(&surface, 0, sizeof surface);
  }

  // Drops the drawing surface and makes one of the given size, with the
  // bitmap header and the record the player is handed. A failed allocation
  // leaves the record with null bits.
  void remakeSurface(int width, int height, bool flag) {
    bitmap.reset();
    std::memset(&bitmapInfo, 0, sizeof bitmapInfo);
    bitmapInfo.size = sizeof(MirlaBitmapInfo);
    bitmapInfo.width = width;
    bitmapInfo.height = height;
    bitmapInfo.planes = 1;
    bitmapInfo.bitCount = 32;
    bitmap = createBitmap(width, height);

    std::memset(&surface, 0, sizeof surface);
    surface.bits = bitmap ? bitmap->bits.get() : nullptr;
    surface.width = bitmapInfo.width;
    surface.height = bitmapInfo.height;
    surface.bitsPerPixel = bitmapInfo.bitCount;
    surface.stride = (surface.width * surface.bitsPerPixel + 31) / 32 * 4;
    surface.surfaceFlag = flag ? 1 : 0;
    surface.pixelFormat = surface.bitsPerPixel == 32 ? 7 : 6;
  }

  bool traceCalls = false;
  QSize movieSize{-1, -1};
  std::unique_ptr<QImage> backBuffer;
  // The background colour a new back buffer is filled with, until it is:
  // the fill waits for the buffer's first use, so that the window it
  // belongs to is not held back by it when first shown.
  std::optional<QColor> pendingFill;
  std::unique_ptr<MirlaBitmap> bitmap;
  MirlaBitmapInfo bitmapInfo;
  MirlaSurface surface;
  // Movie function name -> its registrations, the latest first.
  QHash<QString, CallbackList> callbacks;
  int callDepth = 0;  // movie-to-host calls in progress
  bool purgePending = false;
};

QtMirlaPlayer::QtMirlaPlayer(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), d_(std::make_unique<QtMirlaPlayerPrivate>()) {
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setObjectName(QStringLiteral("MirlaPlayer"));
  loadPlayerLibrary(this, platform::library::programHandle());
  setAttribute(Qt::WA_InputMethodEnabled);
}

QtMirlaPlayer::~QtMirlaPlayer() {
  releasePlayer();
  d_->bitmap.reset();
  d_->backBuffer.reset();
  d_->callbacks.clear();
}

int QtMirlaPlayer::loadMovie(int layer, const QString& path, bool flag) {
  QString location = path;
  if (QUrl(location).scheme().toLower() != QLatin1String("http")) {
    location.replace(QLatin1Char('\\'), QLatin1Char('/'));
  }
  return VRKMirlaPlayerInstance::loadMovie(layer, location.toUtf8().constData(), flag);
}

int QtMirlaPlayer::loadMovie(int, const char*, bool) { return 0; }

void QtMirlaPlayer::setTraceCalls(bool on) { d_->traceCalls = on; }

bool QtMirlaPlayer::traceCalls() const { return d_->traceCalls; }

QSize QtMirlaPlayer::movieSize() const { return d_->movieSize; }

void QtMirlaPlayer::paintInto(QPainter* painter, QPaintEvent* event) {
  if (!d_->backBuffer || painter == nullptr || event == nullptr) return;
  fillNewBackBuffer();
  painter->drawImage(event->rect(), *d_->backBuffer, event->rect());
}

void QtMirlaPlayer::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRegion& region = event->region();
  if (region.rectCount() <= 1) {
    paintInto(&painter, event);
    return;
  }
  // A widget laid over this one (the pod player over the container) leaves
  // the region in pieces. Clipped to such a region the painter blends the
  // image span by span, several times slower than the row copy it makes
  // under a clip of one rectangle; so each piece is drawn under its own clip.
  // The region stays the painter's outer clip: nothing outside it is drawn.
  for (const QRect& piece : region) {
    painter.setClipRect(piece);
    QPaintEvent pieceEvent(piece);
    paintInto(&painter, &pieceEvent);
  }
}

void QtMirlaPlayer::resizeEvent(QResizeEvent*) {
  d_->backBuffer = std::make_unique<QImage>(size(), QImage::Format_RGB32);
  // Filled with the background colour of now, at the buffer's first use.
  d_->pendingFill.reset();
  if (!d_->backBuffer->isNull()) d_->pendingFill = palette().color(backgroundRole());
  syncBitmap();
}

void QtMirlaPlayer::fillNewBackBuffer() {
  if (!d_->pendingFill || !d_->backBuffer) return;
  QPainter painter(d_->backBuffer.get());
  painter.fillRect(painter.window(), QBrush(*d_->pendingFill));
  d_->pendingFill.reset();
}

void QtMirlaPlayer::showEvent(QShowEvent*) {}

bool QtMirlaPlayer::syncBitmap() {
  if (!isBound() || !d_->backBuffer) return false;
  if (width() == d_->bitmapInfo.width && height() == d_->bitmapInfo.height) return true;

  playerReleaseSurface();
  d_->remakeSurface(width(), height(), surfaceFlag());
  playerSetSurface(&d_->surface);
  return true;
}

int QtMirlaPlayer::getSize(int* width, int* height) {
  if (width != nullptr) *width = this->width();
  if (height != nullptr) *height = this->height();
  return 0;
}

int QtMirlaPlayer::blitRect(int x, int y, int width, int height) {
  if (!syncBitmap() || !d_->bitmap || width == 0 || height == 0) return 0;
  // The widget, the surface and the back buffer can differ in size while
  // the widget is hidden (its resize event is still pending): copy only
  // what lies in all three.
  const qint64 clipWidth = std::min({this->width(), d_->bitmap->width, d_->backBuffer->width()});
  const qint64 clipHeight = std::min({this->height(), d_->bitmap->height, d_->backBuffer->height()});
  qint64 left = 0, right = 0, top = 0, bottom = 0;
  if (!clipSpan(x, width, clipWidth, &left, &right)) return 0;
  if (!clipSpan(y, height, clipHeight, &top, &bottom)) return 0;

  // The one copy between the player's pixels and the screen: row by row,
  // turned top-down (the surface stores its rows bottom-up), with the alpha
  // byte the RGB32 back buffer needs set on the way. Bottom row first: that
  // reads the surface in memory order, and leaves the top rows, which the
  // paint reads first, the most recently written.
  fillNewBackBuffer();
  const size_t pixels = static_cast<size_t>(right - left);
  const unsigned char* const sourceBits = d_->bitmap->bits.get();
  unsigned char* const targetBits = d_->backBuffer->bits();
  const qsizetype targetStride = d_->backBuffer->bytesPerLine();
  for (qint64 row = bottom - 1; row >= top; --row) {
    const qint64 sourceRow = d_->bitmap->height - 1 - row;
    const auto* source = reinterpret_cast<const uint32_t*>(sourceBits + sourceRow * d_->bitmap->stride) + left;
    auto* target = reinterpret_cast<uint32_t*>(targetBits + row * targetStride) + left;
    copyOpaque(target, source, pixels);
  }
  update(QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
               static_cast<int>(bottom - top)));
  return 0;
}

int QtMirlaPlayer::repaintRect(int top, int left, int bottom, int right) {
  syncBitmap();
  qint64 x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  if (!clipSpan(left, qint64(right) - left, this->width(), &x1, &x2)) return 0;
  if (!clipSpan(top, qint64(bottom) - top, this->height(), &y1, &y2)) return 0;
  repaint(QRect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1), static_cast<int>(y2 - y1)));
  return 0;
}

int QtMirlaPlayer::setBackgroundColor(int red, int green, int blue) {
  QPalette colours = palette();
  colours.setColor(backgroundRole(), QColor(red, green, blue, 255));
  setPalette(colours);
  setAutoFillBackground(true);
  return 0;
}

int QtMirlaPlayer::requestSize(int width, int height) {
  d_->movieSize = QSize(width, height);
  if (width != this->width() && height != this->height()) return 1;
  syncBitmap();
  return 0;
}

int QtMirlaPlayer::setCursor(int cursorId) {
  emit cursorChangeRequest(cursorId);
  return 0;
}

intptr_t QtMirlaPlayer::nativeWindow() {
  // The native window the widget is drawn in; asking never makes the widget
  // a native window of its own.
  return static_cast<intptr_t>(effectiveWinId());
}

intptr_t QtMirlaPlayer::bitmapHandle() { return reinterpret_cast<intptr_t>(d_->bitmap.get()); }

// The movie's own trace texts may echo what it was sent (sign-in data among
// it), so they are written only while call tracing is on.
int QtMirlaPlayer::trace(const char* text) {
  if (d_->traceCalls && text != nullptr) qDebug("%s", text);
  return 0;
}

int QtMirlaPlayer::notifyPair(int, int) { return 0; }

bool QtMirlaPlayer::queryFlag() { return true; }

int QtMirlaPlayer::traceWithValue(const char* text, int) {
  if (d_->traceCalls && text != nullptr) qDebug("%s", text);
  return 0;
}

void QtMirlaPlayer::sendInput(int type, int value1, int value2) {
  if (!isBound()) return;
  const MirlaInputEvent event{type, value1, value2};
  dispatchEvent(&event);
}

void QtMirlaPlayer::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  sendInput(MIRLA_EVENT_MOUSE_DOWN, at.x(), at.y());
}

void QtMirlaPlayer::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  sendInput(MIRLA_EVENT_MOUSE_UP, at.x(), at.y());
}

void QtMirlaPlayer::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  sendInput(MIRLA_EVENT_MOUSE_MOVE, at.x(), at.y());
}

bool QtMirlaPlayer::isSystemKey(const QKeyEvent* event) {
  // What Windows delivers as system keys: anything with Alt, and F10.
  return (event->modifiers() & Qt::AltModifier) || event->key() == Qt::Key_Alt || event->key() == Qt::Key_F10;
}

void QtMirlaPlayer::keyPressEvent(QKeyEvent* event) {
  if (isSystemKey(event)) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  const int virtualKey = mirla::windowsVirtualKey(event->key(), event->modifiers());
  if (virtualKey != 0) sendInput(MIRLA_EVENT_KEY_DOWN, virtualKey, 0);
  // The delete key makes no character on Windows.
  if (event->key() == Qt::Key_Delete) return;
  const QString text = event->text();
  for (const QChar unit : text) sendInput(MIRLA_EVENT_CHAR, unit.unicode(), 0);
}

void QtMirlaPlayer::keyReleaseEvent(QKeyEvent* event) {
  if (isSystemKey(event)) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  event->accept();
  // A held key repeats its key-down alone, as on Windows.
  if (event->isAutoRepeat()) return;
  const int virtualKey = mirla::windowsVirtualKey(event->key(), event->modifiers());
  if (virtualKey != 0) sendInput(MIRLA_EVENT_KEY_UP, virtualKey, 0);
}

void QtMirlaPlayer::inputMethodEvent(QInputMethodEvent* event) {
  event->accept();
  const QString text = event->commitString();
  for (const QChar unit : text) sendInput(MIRLA_EVENT_CHAR, unit.unicode(), 0);
}

void QtMirlaPlayer::focusInEvent(QFocusEvent*) {}

void QtMirlaPlayer::focusOutEvent(QFocusEvent*) {
  if (isBound()) playerFocusLost();
}

bool QtMirlaPlayer::focusNextPrevChild(bool) {
  // Tab and Backtab belong to the movie.
  return false;
}

QString QtMirlaPlayer::variantToXml(const QVariant& value) {
  QString text;
  QXmlStreamWriter xml(&text);
  writeArgument(xml, value);
  // An empty element stays open until something follows it: close it.
  xml.writeCharacters(QString());
  return text;
}

QString QtMirlaPlayer::invokeXml(const char* name, const QList<QVariant>* arguments) {
  QString text;
  QXmlStreamWriter xml(&text);
  xml.writeStartElement(QStringLiteral("invoke"));
  xml.writeAttribute(QStringLiteral("name"), QString::fromUtf8(name ? name : ""));
  xml.writeAttribute(QStringLiteral("returntype"), QStringLiteral("javascript"));
  xml.writeStartElement(QStringLiteral("arguments"));
  // The player has always been sent <arguments></arguments>, never the
  // short form, when there is nothing to pass.
  xml.writeCharacters(QString());
  if (arguments != nullptr) {
    for (const QVariant& argument : *arguments) writeArgument(xml, argument);
  }
  xml.writeEndElement();
  xml.writeEndElement();
  return text;
}

QString QtMirlaPlayer::CallFunction(const char* name, QList<QVariant>* arguments) {
  if (!isBound()) return QString();
  const QByteArray xml = invokeXml(name, arguments).toUtf8();
  char* reply = nullptr;
  playerCallFunction(xml.constData(), &reply);
  if (reply == nullptr) return QString();
  const QString text = QString::fromUtf8(reply);
  std::free(reply);
  return text;
}

void QtMirlaPlayer::registerCallback(const QString& name, QObject* receiver, const QString& slotName,
                                     const QVariant& returnValue) {
  QtMirlaPlayerPrivate::CallbackList& records = d_->callbacks[name];
  for (const auto& record : records) {
    if (record->receiver.data() == receiver && record->slotName == slotName) {
      record->enabled = true;
      return;
    }
  }
  auto record = std::make_shared<MirlaCallback>();
  record->receiver = receiver;
  record->slotName = slotName;
  record->returnValue = returnValue;
  records.prepend(record);
}

void QtMirlaPlayer::unregisterCallback(const QString& name, QObject* receiver, const QString& slotName) {
  const auto found = d_->callbacks.constFind(name);
  if (found == d_->callbacks.constEnd()) return;
  for (const auto& record : *found) {
    if (record->receiver.data() == receiver && record->slotName == slotName) record->enabled = false;
  }
  if (d_->callDepth == 0) {
    purgeCallbacks();
  } else {
    d_->purgePending = true;
  }
}

void QtMirlaPlayer::purgeCallbacks() {
  for (auto it = d_->callbacks.begin(); it != d_->callbacks.end();) {
    it->removeIf(
        [](const std::shared_ptr<MirlaCallback>& record) { return !record->enabled || record->receiver.isNull(); });
    it = it->isEmpty() ? d_->callbacks.erase(it) : std::next(it);
  }
  d_->purgePending = false;
}

int QtMirlaPlayer::CallAppFunction(const char* xml, char** reply) {
  QtMirlaParser parser;
  const bool accepted = xml != nullptr && parser.parse(QByteArray(xml));
  // The arguments may hold sign-in tickets and session ids: trace the name only.
  if (d_->traceCalls) {
    qDebug("QtMirlaPlayer::CallAppFunction: %s",
           accepted ? qUtf8Printable(parser.functionName()) : "(not a well-formed call)");
  }
  if (!accepted) return 0;

  QGenericArgument arguments[QtMirlaParser::ArgumentSlots];
  for (int i = 0; i < QtMirlaParser::ArgumentSlots; ++i) arguments[i] = parser.argument(i);

  // A slot may register or unregister while the list is walked: walk a copy
  // and read each record's enabled state as it comes.
  const QtMirlaPlayerPrivate::CallbackList records = d_->callbacks.value(parser.functionName());
  ++d_->callDepth;
  bool purgeDue = false;
  char* ownReply = nullptr;
  for (const auto& record : records) {
    QObject* receiver = record->receiver.data();
    if (!record->enabled || receiver == nullptr) {
      purgeDue = true;
      continue;
    }
    const QByteArray slot = record->slotName.toUtf8();
    if (!record->returnValue.isValid()) {
      QMetaObject::invokeMethod(receiver, slot.constData(), Qt::DirectConnection, arguments[0], arguments[1],
                                arguments[2], arguments[3], arguments[4], arguments[5], arguments[6], arguments[7],
                                arguments[8], arguments[9]);
      continue;
    }
    ReturnSlot returned(record->returnValue);
    QMetaObject::invokeMethod(receiver, slot.constData(), Qt::DirectConnection, returned.argument(), arguments[0],
                              arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], arguments[6],
                              arguments[7], arguments[8], arguments[9]);
    record->returnValue = returned.value();
    if (reply == nullptr) continue;
    // Only the last reply reaches the player; earlier ones of this call are
    // ours to free.
    char* block = copyToMallocBlock(variantToXml(record->returnValue).toUtf8());
    if (block == nullptr) continue;
    std::free(ownReply);
    ownReply = block;
    *reply = block;
  }
  --d_->callDepth;
  if ((purgeDue || d_->purgePending) && d_->callDepth == 0) purgeCallbacks();
  return 0;
}
