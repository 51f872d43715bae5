// Registry key wrappers for the launcher's settings. Both open a key when
// constructed and create it when the access asks for writing; both report
// through results and never throw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/registry.h"

// A key over NUL-terminated UTF-16 names whose string reads return a buffer
// owned by the object. Every operation on a key that failed to open does
// nothing and gives its failure result.
class RegKey {
 public:
  RegKey();
  RegKey(platform::registry::Hive root, const char16_t* subKey, uint32_t access);
  ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  void open(platform::registry::Hive root, const char16_t* subKey, uint32_t access);
  void openClassesRoot(const char16_t* subKey, uint32_t access);
  void openCurrentUser(const char16_t* subKey, uint32_t access);
  void openLocalMachine(const char16_t* subKey, uint32_t access);
  void close();
  bool isOpen() const { return key_.isOpen(); }
  // The path the key was opened with (null while closed).
  const char16_t* subKey() const { return subKeyPath_.get(); }

  // 0xFFFFFFFF when the value is missing or not four bytes long (its type is
  // not examined).
  uint32_t readDword(const char16_t* name);
  // The value as text in the object's buffer (always NUL-terminated), valid
  // until the next string read or close; null when missing or of 0 bytes.
  const char16_t* readString(const char16_t* name);
  int readIntText(const char16_t* name, int dflt);
  double readDoubleText(const char16_t* name, double dflt);
  // A new[] char buffer with the value and its size; both left alone when
  // the value cannot be sized, null and 0 when it cannot then be read.
  void readBinary(const char16_t* name, void** data, int* size);

  void writeDword(const char16_t* name, uint32_t value);
  void writeString(const char16_t* name, const char16_t* text);
  void writeBinary(const char16_t* name, const void* data, int size);
  bool deleteValue(const char16_t* name);

  // Creates (or opens) a sub-key for writing and stores `text` (when not
  // null) in it as REG_SZ; the returned key is closed on failure.
  platform::registry::Key createSubKeyString(const char16_t* subKey, const char16_t* name, const char16_t* text);
  bool deleteSubKey(const char16_t* subKey);
  // Names by index in 128-unit buffers of the object; null past the end.
  const char16_t* enumSubKey(uint32_t index);
  const char16_t* enumValue(uint32_t index);

  // The result of the last registry call (0 on success).
  long lastError = 0;

 private:
  platform::registry::Key key_;
  std::unique_ptr<char16_t[]> subKeyPath_;
  uint32_t stringCapacity_ = 0;  // bytes
  std::unique_ptr<char16_t[]> stringBuffer_;
  std::unique_ptr<char16_t[]> subKeyNames_;
  std::unique_ptr<char16_t[]> valueNames_;
};

namespace tql_util {

// A key over std::u16string names whose reads take a default.
class reg_key_t {
 public:
  reg_key_t(platform::registry::Hive root, const std::u16string& subKey, uint32_t access, bool openNow);
  virtual ~reg_key_t();
  reg_key_t(reg_key_t&&) noexcept = default;
  reg_key_t& operator=(reg_key_t&&) noexcept = default;

  long open();
  long close();
  bool is_open() const { return key_.isOpen(); }

  uint32_t read_dword(const std::u16string& name, uint32_t dflt, long* error = nullptr);
  std::u16string read_string(const std::u16string& name, const std::u16string& dflt, long* error = nullptr);
  bool read_binary(const std::u16string& name, char** data, unsigned* size, const std::string& dflt,
                   long* error = nullptr);

  long write_dword(const std::u16string& name, uint32_t value);
  long write_string(const std::u16string& name, const std::u16string& text);
  long write_binary(const std::u16string& name, const void* data, unsigned size);
  bool delete_value(const std::u16string& name);
  bool delete_key(const std::u16string& subKey);

 private:
  platform::registry::Hive root_;
  platform::registry::Key key_;
  uint32_t access_;
  std::u16string subKey_;
};

reg_key_t make_hkcr_key(const std::u16string& subKey, uint32_t access, bool openNow);
reg_key_t make_hkcu_key(const std::u16string& subKey, uint32_t access, bool openNow);
reg_key_t make_hklm_key(const std::u16string& subKey, uint32_t access, bool openNow);

// True when the machine's product key holds "EnableMembership" = 1.
bool isMembershipEnabled();

}  // namespace tql_util
