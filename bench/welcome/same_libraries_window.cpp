// The same-libraries floor of the launcher's start: the bare frameless
// window of bare_frameless_window, shown after the work that loading and
// starting the launcher's libraries costs any program: a script engine made
// and one script run in it, the two registry hives (SQLite databases) opened
// and read, and OpenSSL initialised with the two digests the messaging and
// the mailslots use. It waits to be ended.
//   same_libraries_window <width> <height>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <QApplication>
#include <QJSEngine>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace {

// Opens (making it when missing, as a first start does) and reads one hive.
sqlite3* openHive(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int width = argc > 2 ? std::atoi(argv[1]) : 700;
  const int height = argc > 2 ? std::atoi(argv[2]) : 450;

  QJSEngine engine;
  engine.evaluate(QStringLiteral("var onReceive = function(vt) { return eval (vt.body);}"));

  sqlite3* machine = openHive(platform::paths::machineRegistryHive());
  sqlite3* user = openHive(platform::paths::userRegistryHive());

  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>("tqllauncher-7.0"), 15, digest);

  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setFixedSize(width, height);
  window.show();
  const int rc = app.exec();
  EVP_MD_free(md5);
  sqlite3_close(user);
  sqlite3_close(machine);
  return rc;
}
