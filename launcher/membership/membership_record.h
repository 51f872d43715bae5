// The launcher's copy of the user's sign-in to the online photo service:
// user, ticket, session, server hosts, membership and the pod file last
// shown, kept per user in the registry under "software\zerin\Kivra". The
// user name, first name and ticket are stored protected for the current
// user, never as plain text.
//
// A value object: each user constructs one (which loads every value),
// changes fields, saves it whole and lets it go.
#pragma once

#include <QString>

class MembershipRecord {
 public:
  // All texts empty and all flags false, then load().
  MembershipRecord();

  // Reads every value; a missing key or value gives the defaults, and the
  // two server hosts fall back to the built-in hosts when missing or empty.
  // Creates nothing.
  void load();
  // Writes all fifteen values, creating the key when missing. Write failures
  // are not reported. A protected value that cannot be protected keeps what
  // is stored, and the failure goes to the debug output.
  void save();

  const QString& serverDomainName() const { return serverDomainName_; }
  void setServerDomainName(const QString& value) { serverDomainName_ = value; }
  const QString& orvekServerDomainName() const { return orvekServerDomainName_; }
  void setOrvekServerDomainName(const QString& value) { orvekServerDomainName_ = value; }
  const QString& useSSL() const { return useSSL_; }
  void setUseSSL(const QString& value) { useSSL_ = value; }
  const QString& userName() const { return userName_; }
  void setUserName(const QString& value) { userName_ = value; }
  const QString& userId() const { return userId_; }
  void setUserId(const QString& value) { userId_ = value; }
  const QString& ticketVector() const { return ticketVector_; }
  void setTicketVector(const QString& value) { ticketVector_ = value; }
  bool downloadPref() const { return downloadPref_; }
  void setDownloadPref(bool value) { downloadPref_ = value; }
  // True while the user is signed in.
  bool rememberMe() const { return rememberMe_; }
  void setRememberMe(bool value) { rememberMe_ = value; }
  const QString& sessionId() const { return sessionId_; }
  void setSessionId(const QString& value) { sessionId_ = value; }
  bool verified() const { return verified_; }
  void setVerified(bool value) { verified_ = value; }
  const QString& userFirstName() const { return userFirstName_; }
  void setUserFirstName(const QString& value) { userFirstName_ = value; }
  // True for a premium account.
  bool accountSettingsValue() const { return accountSettingsValue_; }
  void setAccountSettingsValue(bool value) { accountSettingsValue_ = value; }
  const QString& membershipType() const { return membershipType_; }
  // Also sets the premium flag: the type in upper case is "PREMIUM".
  void setMembershipType(const QString& type);
  const QString& lastDynamicPodFileName() const { return lastDynamicPodFileName_; }
  void setLastDynamicPodFileName(const QString& value) { lastDynamicPodFileName_ = value; }
  const QString& membershipDuration() const { return membershipDuration_; }
  void setMembershipDuration(const QString& value) { membershipDuration_ = value; }

 private:
  QString serverDomainName_;
  QString orvekServerDomainName_;
  QString useSSL_;
  QString userName_;
  QString userId_;
  QString ticketVector_;
  bool downloadPref_ = false;
  bool rememberMe_ = false;
  QString sessionId_;
  bool verified_ = false;
  QString userFirstName_;
  bool accountSettingsValue_ = false;
  QString membershipType_;
  QString lastDynamicPodFileName_;
  QString membershipDuration_;
};

// Protects a zero-terminated UTF-16 text (its code units, two bytes each,
// little-endian, without the terminating zero) for the current user.
// *blob is a new[] array with the protected bytes and *length their count;
// on failure a one-byte array and 0. The caller frees *blob with delete[].
void protectText(const char16_t* text, char** blob, int* length);

// The text of a blob made by protectText: *text is a new[] zero-terminated
// array; a blob that cannot be opened (short, of another format, another
// user's, altered) gives an array holding only the terminating zero. The
// caller frees *text with delete[].
void unprotectText(const void* blob, int length, char16_t** text);
