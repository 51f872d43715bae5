// Every text the launcher shows passes through here: the process's one
// dictionary, the lookup of localisable literals under one lock, the built-in
// "cannot start" texts, locale preferences and string conversions.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "launcher/texts/dictionary_backend.h"

class QFontMetrics;
class QRect;

// The process-wide dictionary, created on first use.
DictionaryBackend& dictionary();
// Puts another dictionary in place of the process's one (tests).
void replaceDictionary(std::unique_ptr<DictionaryBackend> replacement);

// Loads the locale's dictionary file. For en_us (unless forced) nothing is
// opened and the answer is true. False when the file cannot be opened or
// holds a dictionary that cannot be read; the default texts then show.
bool loadDictionaryFile(const std::u16string& path, int localeIndex, bool force);

// The text of a localisable literal; a text without "=" comes back unchanged.
std::u16string localizedWString(const std::string& literal);
QString localizedString(const std::string& literal);
QString localizedString(const QString& literal);
QString localizedString(const char* literal);

// The caption, text and button of the box shown when the locale's files are
// missing, in the locale's language where it is one of the built-in ones.
void cannotStartTexts(unsigned localeIndex, std::u16string& caption, std::u16string& text, std::u16string& button);

bool boldFontsInUiAreOk();
bool italicFontsInUiAreOk();
bool needBiggerFontInUi();

QString toQString(const std::u16string& text);
QString utf8ToQString(const std::string& utf8);
std::string toUtf8String(const QString& text);
std::u16string toWString(const QString& text);

// Writes into `out` a form of `path` narrower than the box, shortening the
// middle folders first, then the name.
void elidePath(const QString& path, QString& out, const QFontMetrics& metrics, const QRect& box);
