/*
 * Loads and saves MembershipRecord as values under one current-user registry key: texts as
 * strings, flags as DWORDs, and the user name, first name and ticket as protected binary blobs.
 * protectText turns UTF-16 units into little-endian bytes before sealing them, and unprotectText
 * rebuilds the units from the opened bytes, so the two must stay symmetric byte for byte. The
 * helpers take an already opened RegKey: load opens it for reading, save for writing.
 */
#include "launcher/membership/membership_record.h"

#include <QDebug>

#include <algorithm>
#include <memory>
#include <vector>

#include "launcher/app/regkey.h"
#include "platform/data_protection.h"
#include "platform/paths.h"

namespace reg = platform::registry;

namespace {

constexpr char16_t kRecordKey[] = u"software\\zerin\\Kivra";

constexpr char16_t kServerDomainName[] = u"ServerDomainName";
constexpr char16_t kOrvekServerDomainName[] = u"OrvekServerDomainName";
constexpr char16_t kUseSSL[] = u"UseSSL";
constexpr char16_t kUserName[] = u"UserName";
constexpr char16_t kUserId[] = u"UserId";
constexpr char16_t kTicketVector[] = u"EncryptedTicketVector";
constexpr char16_t kDownloadPref[] = u"DownloadPref";
constexpr char16_t kRememberMe[] = u"RememberMe";
constexpr char16_t kSessionId[] = u"SessionId";
constexpr char16_t kVerified[] = u"Verified";
constexpr char16_t kUserFirstName[] = u"UserFirstName";
constexpr char16_t kAccountSettingsValue[] = u"AccountSettingsValue";
constexpr char16_t kMembershipType[] = u"MembershipType";
constexpr char16_t kLastDynamicPodFileName[] = u"LastDynamicPodFileName";
constexpr char16_t kMembershipDuration[] = u"MembershipDuration";

// Views the QString's UTF-16 storage as char16_t, so the pointer is usable only while that text
// lives unchanged.
const char16_t* unitsOf(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

QString readText(RegKey& key, const char16_t* name) {
  const char16_t* text = key.readString(name);
  return text ? QString::fromUtf16(text) : QString();
}

// A missing value and an empty one both give the fallback, so a stored empty host cannot replace
// the built-in one.
QString readTextOr(RegKey& key, const char16_t* name, const std::string& fallback) {
  const QString text = readText(key, name);
  return text.isEmpty() ? QString::fromStdString(fallback) : text;
}

// 0xFFFFFFFF is what a failed read gives, so it cannot mean true.
bool readFlag(RegKey& key, const char16_t* name) {
  const uint32_t value = key.readDword(name);
  return value != 0 && value != 0xFFFFFFFFu;
}

QString readProtected(RegKey& key, const char16_t* name) {
  void* data = nullptr;
  int size = 0;
  key.readBinary(name, &data, &size);
  // Owns whatever readBinary handed back and frees it with delete[] on every return path.
  const std::unique_ptr<char[]> blob(static_cast<char*>(data));
  // A missing value or an empty blob gives an empty text without calling unprotectText.
  if (!blob || size < 1) return {};
  char16_t* text = nullptr;
  // unprotectText hands back an array on every path, holding only the terminator when the blob
  // cannot be opened, so the text below is empty in that case.
  unprotectText(blob.get(), size, &text);
  const std::unique_ptr<char16_t[]> owned(text);
  const std::string problem = platform::data_protection::keyProblem();
  // The key problem is only printed; the possibly empty text is still returned, so the caller sees
  // an empty value rather than an error.
  if (!problem.empty()) {
    qDebug().noquote() << "MembershipRecord: cannot read" << QString::fromUtf16(name)
                       << "- no usable key:" << QString::fromStdString(problem);
  }
  return QString::fromUtf16(owned.get());
}

void writeText(RegKey& key, const char16_t* name, const QString& text) { key.writeString(name, unitsOf(text)); }

void writeFlag(RegKey& key, const char16_t* name, bool value) { key.writeDword(name, value ? 1 : 0); }

// A value that cannot be protected keeps what is stored: writing nothing
// over it would lose the user's sign-in without a word.
void writeProtected(RegKey& key, const char16_t* name, const QString& text) {
  char* data = nullptr;
  int length = 0;
  protectText(unitsOf(text), &data, &length);
  // Owns the array protectText allocates, including the one-byte array it gives on failure.
  const std::unique_ptr<char[]> blob(data);
  // protectText signals failure with a length of 0; returning here leaves the value already stored
  // untouched.
  if (length <= 0) {
    qDebug().noquote() << "MembershipRecord: cannot protect" << QString::fromUtf16(name)
                       << "- the stored value is kept;"
                       << QString::fromStdString(platform::data_protection::keyProblem());
    return;
  }
  key.writeBinary(name, blob.get(), length);
}

}  // namespace

MembershipRecord::MembershipRecord() { load(); }

void MembershipRecord::load() {
  RegKey key;
  // Opened for reading only; when the key is missing each read below fails and its helper gives
  // its default.
  key.openCurrentUser(kRecordKey, reg::KEY_READ);
  serverDomainName_ = readTextOr(key, kServerDomainName, platform::paths::signinApiHost());
  orvekServerDomainName_ = readTextOr(key, kOrvekServerDomainName, platform::paths::signinWebHost());
  useSSL_ = readText(key, kUseSSL);
  userName_ = readProtected(key, kUserName);
  userFirstName_ = readProtected(key, kUserFirstName);
  userId_ = readText(key, kUserId);
  ticketVector_ = readProtected(key, kTicketVector);
  downloadPref_ = readFlag(key, kDownloadPref);
  rememberMe_ = readFlag(key, kRememberMe);
  verified_ = readFlag(key, kVerified);
  sessionId_ = readText(key, kSessionId);
  accountSettingsValue_ = readFlag(key, kAccountSettingsValue);
  membershipType_ = readText(key, kMembershipType);
  lastDynamicPodFileName_ = readText(key, kLastDynamicPodFileName);
  membershipDuration_ = readText(key, kMembershipDuration);
}

void MembershipRecord::save() {
  RegKey key;
  key.openCurrentUser(kRecordKey, reg::KEY_WRITE);
  // Only the texts up to the user id are trimmed; the session id, membership type, pod file name
  // and duration are written as they stand, surrounding spaces included.
  writeText(key, kServerDomainName, serverDomainName_.trimmed());
  writeText(key, kOrvekServerDomainName, orvekServerDomainName_.trimmed());
  writeText(key, kUseSSL, useSSL_.trimmed());
  writeProtected(key, kUserName, userName_.trimmed());
  writeProtected(key, kUserFirstName, userFirstName_.trimmed());
  writeText(key, kUserId, userId_.trimmed());
  writeProtected(key, kTicketVector, ticketVector_.trimmed());
  writeFlag(key, kDownloadPref, downloadPref_);
  writeFlag(key, kRememberMe, rememberMe_);
  writeFlag(key, kVerified, verified_);
  writeText(key, kSessionId, sessionId_);
  writeFlag(key, kAccountSettingsValue, accountSettingsValue_);
  writeText(key, kMembershipType, membershipType_);
  writeText(key, kLastDynamicPodFileName, lastDynamicPodFileName_);
  writeText(key, kMembershipDuration, membershipDuration_);
}

void MembershipRecord::setMembershipType(const QString& type) {
  membershipType_ = type;
  // The comparison is made on the upper-cased type: "premium" or "Premium" sets the flag, and any
  // other type, the empty one included, clears it.
  accountSettingsValue_ = type.toUpper() == QStringLiteral("PREMIUM");
}

void protectText(const char16_t* text, char** blob, int* length) {
  std::vector<uint8_t> bytes;
  // Stops at the first zero unit, and a null text gives no bytes. Each unit becomes two bytes, low
  // byte first: u"Ab" (0x0041, 0x0062) gives 41 00 62 00.
  for (const char16_t* unit = text; unit && *unit; ++unit) {
    bytes.push_back(static_cast<uint8_t>(*unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(*unit >> 8));
  }
  std::vector<uint8_t> sealed;
  const bool ok = platform::data_protection::protect(bytes.data(), bytes.size(), &sealed);
  // Wipes the plain bytes before either return.
  std::fill(bytes.begin(), bytes.end(), 0);
  // Even on failure the caller gets a new[] array to free, together with a length of 0.
  if (!ok) {
    *blob = new char[1]{};
    *length = 0;
    return;
  }
  *blob = new char[sealed.size()];
  std::copy(sealed.begin(), sealed.end(), *blob);
  *length = static_cast<int>(sealed.size());
}

void unprotectText(const void* blob, int length, char16_t** text) {
  std::vector<uint8_t> bytes;
  // A length of zero or less and a failed unprotect both leave no bytes, which gives an empty
  // text.
  if (length <= 0 || !platform::data_protection::unprotect(blob, static_cast<size_t>(length), &bytes)) {
    bytes.clear();
  }
  // An odd last byte becomes a unit of its own, then the terminating zero.
  const size_t n = bytes.size();
  // Room for (n+1)/2 units plus the terminator, all zeroed: n = 5 gives 3 units and a fourth zero.
  auto* units = new char16_t[(n + 1) / 2 + 1]{};
  for (size_t i = 0; i < n; ++i) {
    // Even-indexed bytes fill the low half and odd-indexed bytes the high half of unit i/2: bytes
    // 41 00 62 give the units 0x0041 and 0x0062, then the zero.
    units[i / 2] = static_cast<char16_t>(units[i / 2] | (bytes[i] << (i % 2 ? 8 : 0)));
  }
  // Wipes the opened bytes once they are copied into the units.
  std::fill(bytes.begin(), bytes.end(), 0);
  *text = units;
}
