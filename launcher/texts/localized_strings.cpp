/*
 * Keeps the process's single dictionary behind one mutex, loads a locale's file into it and turns
 * localisable literals into display text. dictionary() creates the dictionary lazily and takes no
 * lock, so its callers hold lookupLock. A load that fails or throws swaps in a fresh dictionary,
 * so later lookups fall back to their defaults. Around this sit hard-coded start-up error texts,
 * font preferences read from the dictionary, string conversions and a path shortener for a pixel
 * width.
 */
#include "launcher/texts/localized_strings.h"

#include <QDebug>
#include <QFontMetrics>
#include <QRect>
#include <QStringList>
#include <cerrno>
#include <mutex>

#include "launcher/texts/locale_util.h"
#include "launcher/texts/unicode.h"
#include "platform/files.h"

namespace {

std::unique_ptr<DictionaryBackend>& dictionarySlot() {
  static std::unique_ptr<DictionaryBackend> slot;
  return slot;
}

std::mutex& lookupLock() {
  static std::mutex lock;
  return lock;
}

// A missing entry keeps the literal's default. With "=1" the answer is true unless the stored text
// starts with "0". An empty translation also counts as on.
bool preferenceOn(const char* literal) {
  const std::u16string text = localizedWString(literal);
  return text.empty() || text[0] != u'0';
}

QChar separator() { return QLatin1Char('/'); }

}  // namespace

DictionaryBackend& dictionary() {
  auto& slot = dictionarySlot();
  if (!slot) slot = makeProcessDictionary();
  return *slot;
}

void replaceDictionary(std::unique_ptr<DictionaryBackend> replacement) {
  std::lock_guard<std::mutex> guard(lookupLock());
  dictionarySlot() = std::move(replacement);
}

bool loadDictionaryFile(const std::u16string& path, int localeIndex, bool force) {
  // en_us texts are the literals' defaults, so without force no file is read and true is returned.
  if (!force && localeIndex == static_cast<int>(kEnUsLocaleIndex)) return true;
  std::string narrowPath;
  try {
    narrowPath = ToUtf8(path);
  } catch (const std::exception&) {
    return false;
  }
  // A file that cannot be opened leaves the dictionary as it is. A named
  // pipe or device there is refused and named, never waited on.
  std::string why;
  const platform::Descriptor file(platform::files::openRegularFile(narrowPath, platform::files::Links::Follow, &why));
  if (!file.valid()) {
    // A missing file stays silent. Any other failure is logged with the reason openRegularFile
    // wrote into why.
    if (errno != ENOENT) qWarning().noquote() << "dictionary not loaded:" << QString::fromStdString(why);
    return false;
  }
  // A damaged file must not end the start-up: whatever the dictionary throws
  // counts as a file that could not be read, and the default texts show.
  bool loaded = false;
  try {
    std::lock_guard<std::mutex> guard(lookupLock());
    loaded = dictionary().loadFile(narrowPath);
  } catch (...) {
    loaded = false;
  }
  // Whatever a damaged file left behind is dropped with it.
  if (!loaded) replaceDictionary(makeProcessDictionary());
  return loaded;
}

std::u16string localizedWString(const std::string& literal) {
  std::lock_guard<std::mutex> guard(lookupLock());
  // A text without "=" is not a localisable literal. It is shown as it is, and the dictionary is
  // not asked.
  if (literal.find('=') == std::string::npos) return ToUtf16(literal);
  std::u16string text = dictionary().translate(literal);
  // Cut at the first zero unit in case a backend returns padding.
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

QString localizedString(const std::string& literal) { return toQString(localizedWString(literal)); }
QString localizedString(const QString& literal) { return localizedString(literal.toStdString()); }
QString localizedString(const char* literal) { return localizedString(std::string(literal ? literal : "")); }

void cannotStartTexts(unsigned localeIndex, std::u16string& caption, std::u16string& text, std::u16string& button) {
  button = u"Ok";
  caption = u"Internal Error";
  // These ranges are table rows: 37–41 German, 61–81 Spanish, 88–93 French, 110–111 Italian, 114
  // Japanese, 140–141 Dutch, 178–179 Swedish; every other row gets English. Only the German,
  // French and Japanese branches replace the English caption, and the button stays "Ok" for all.
  if (localeIndex >= 37 && localeIndex <= 41) {
    caption = u"Interner Fehler";
    text = u"Tessarine Quillory kann nicht anfangen, weil Dateien fehlen. Installieren Sie bitte erneut.";
  } else if (localeIndex >= 61 && localeIndex <= 81) {
    text = u"Tessarine Quillory no se puede iniciar porque faltan archivos. Vuelva a instalar el programa.";
  } else if (localeIndex >= 88 && localeIndex <= 93) {
    caption = u"Erreur interne";
    text = u"Tessarine Quillory ne peut pas démarrer car des fichiers sont manquants. Veuillez rénstaller.";
  } else if (localeIndex >= 110 && localeIndex <= 111) {
    text =
        u"Impossibile avviare Tessarine Quillory a causa di uno o più file mancanti. Installate di nuovo "
        u"l'applicazione.";
  } else if (localeIndex == 114) {
    caption = u"内部エラー";
    text = u"Tessarine Quillory は必要なファイルが見つからないため起動できません。再インストールをしてください。";
  } else if (localeIndex >= 140 && localeIndex <= 141) {
    text =
        u"Tessarine Quillory kan niet worden gestart, omdat een of meerdere bestanden ontbreken. Installeer het "
        u"programma opnieuw.";
  } else if (localeIndex >= 178 && localeIndex <= 179) {
    text = u"Tessarine Quillory går inte att starta eftersom det saknas filer. Installera programmet igen.";
  } else {
    text = u"Tessarine Quillory cannot start because of missing file(s). Please reinstall.";
  }
}

bool boldFontsInUiAreOk() { return preferenceOn("$$$/LocalePreferences/BoldFontsInUIAreOk=1"); }
bool italicFontsInUiAreOk() { return preferenceOn("$$$/LocalePreferences/ItalicFontsInUIAreOk=1"); }
bool needBiggerFontInUi() { return preferenceOn("$$$/LocalePreferences/NeedBiggerFontInUI=0"); }

QString toQString(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString utf8ToQString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toUtf8String(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData());  // up to the first zero byte
}

std::u16string toWString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()));  // up to the first zero unit
}

void elidePath(const QString& path, QString& out, const QFontMetrics& metrics, const QRect& box) {
  // QRect::right() is left() + width() - 1, so limit is the width minus 2, and fits() requires
  // strictly less than that.
  const int limit = box.right() - box.left() - 1;
  const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) < limit; };
  const QString dots = QStringLiteral("...");

  QString normal = path;
  normal.replace(QLatin1Char('\\'), separator()).replace(QLatin1Char('/'), separator());
  const int first = normal.indexOf(separator());
  // A path that already fits, or has no separator to cut at, is returned whole after backslashes
  // become "/".
  if (fits(normal) || first < 0) {
    out = normal;
    return;
  }

  // Folders after the first separator are dropped one at a time from the left. For example
  // "C:/a/b/c/f.txt" is tried as "C:/.../b/c/f.txt", then "C:/.../c/f.txt", then "C:/.../f.txt".
  const QString prefix = normal.left(first + 1) + dots;
  for (int at = normal.indexOf(separator(), first + 1); at >= 0; at = normal.indexOf(separator(), at + 1)) {
    const QString candidate = prefix + normal.mid(at);
    if (fits(candidate)) {
      out = candidate;
      return;
    }
  }

  const int last = normal.lastIndexOf(separator());
  QString name = normal.mid(last + 1);
  // Then ".../f.txt", "...f.txt" and the bare "f.txt" are tried, in that order.
  for (const QString& candidate : {dots + normal.mid(last), dots + name, name}) {
    if (fits(candidate)) {
      out = candidate;
      return;
    }
  }
  const int dotsWidth = metrics.horizontalAdvance(dots);
  while (!name.isEmpty() && metrics.horizontalAdvance(name) + dotsWidth > limit) name.remove(0, 1);
  out = dots + name;
}
