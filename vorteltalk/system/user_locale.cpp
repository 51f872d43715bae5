/*
 * Turns the platform's locale string into lower-case language_country text, falling back to
 * "en_us" for empty, C, POSIX or malformed values.
 */
#include "vorteltalk/system/user_locale.h"

#include <cctype>
#include <string>

#include "platform/paths.h"

namespace QvObjects {

QoString getUserLocale() {
  std::string value = platform::paths::userLocale();
  // "de_DE.UTF-8@euro" -> "de_de"; C and POSIX have no language.
  const size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  if (value.empty() || value == "C" || value == "POSIX") return QoString("en_us");
  std::string locale;
  for (char c : value) {
    // Letters are lowered and "-" becomes "_", so "pt-BR" gives "pt_br"; a digit or any other sign
    // makes the whole result "en_us".
    if (std::isalpha(static_cast<unsigned char>(c)))
      locale += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (c == '_' || c == '-') locale += '_';
    else return QoString("en_us");
  }
  if (locale.empty() || locale.front() == '_') return QoString("en_us");
  return QoString(locale.c_str());
}

}  // namespace QvObjects
