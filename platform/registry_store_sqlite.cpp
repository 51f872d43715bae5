#include "platform/registry_store_sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/never_destroyed.h"
#include "platform/paths.h"
#include "platform/problems.h"

namespace platform::registry::store {

Hive fileHive(Hive hive) { return hive == Hive::ClassesRoot ? Hive::LocalMachine : hive; }

std::u16string utf16FromBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::u16string name;
  for (size_t i = 0; i + 1 < size; i += 2) {
    name.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return name;
}

namespace {

// Upper-cases one UTF-16 unit for name comparison: ASCII, Latin-1, Latin
// Extended-A, basic Greek and Cyrillic. Units outside these compare exactly.
char16_t foldUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c & ~1u);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return (c & 1u) ? c : static_cast<char16_t>(c - 1);
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Names are stored as UTF-16LE bytes, since they need not be valid Unicode.
std::string nameBytes(std::u16string_view name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (char16_t c : name) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::string foldedBytes(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = foldUnit(c);
  return nameBytes(folded);
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// How the user reads of a hive.
const char* hiveWords(Hive hive) {
  return fileHive(hive) == Hive::CurrentUser ? "per-user registry" : "machine registry";
}

// Why a folder or file of the per-user hive must not be used: empty when it
// is this user's own and no one else may write it.
std::string notPrivateBecause(const struct stat& st) {
  if (st.st_uid != geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 022) == 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("may be written by other users (mode ") + mode + ")";
}

// The per-user hive's folder and file (when they exist) must be this user's
// own and closed to other writers: otherwise another user may have made
// them, or may put a hive of their own in their place, and the process would
// take that user's ids and settings for its own. What is refused is said.
bool isPrivateHive(const std::string& file) {
  struct Part {
    std::string path;
    bool folder;
  };
  for (const Part& part : {Part{folderOf(file), true}, Part{file, false}}) {
    struct stat st {};
    if (::stat(part.path.c_str(), &st) != 0) continue;
    const bool kind = part.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    const std::string why =
        kind ? notPrivateBecause(st) : std::string(part.folder ? "is not a folder" : "is not a regular file");
    if (why.empty()) continue;
    problems::report(std::string("the per-user registry ") + (part.folder ? "folder " : "") + part.path + " " + why +
                     ": it is not used; it must be yours and writable by you alone");
    return false;
  }
  return true;
}

// One prepared statement, finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return ok_; }
  void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, const std::string& blob) {
    sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  }
  void bindBytes(int index, const void* data, uint32_t size) {
    static const char empty = 0;
    sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  int64_t int64(int column) { return sqlite3_column_int64(stmt_, column); }
  std::u16string name(int column) {
    return utf16FromBytes(sqlite3_column_blob(stmt_, column), size_t(sqlite3_column_bytes(stmt_, column)));
  }
  std::vector<uint8_t> bytes(int column) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

Result resultOf(int sqliteCode) {
  switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    default: return ERROR_BADDB;
  }
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Says what a failed access to a hive met, naming the file, and gives the
// access's result. A lock is said where its wait ends; a machine hive that
// cannot be written is what most users have, and goes unsaid.
Result failure(Hive hive, const std::string& file, int code, bool writing, const std::string& detail = {}) {
  const std::string what = std::string("the ") + hiveWords(hive) + " " + file;
  const std::string because = " (" + (detail.empty() ? std::string(sqlite3_errstr(code)) : detail) + ")";
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
    case SQLITE_BUSY:
    case SQLITE_LOCKED: break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      problems::report(what + " is damaged" + because +
                       ": nothing can be read from it or kept in it; move it aside, and a new, empty one is made "
                       "when next written");
      break;
    case SQLITE_FULL:
      problems::report(what + " cannot be written: the disk is full" + because +
                       "; what this run changes there is not kept");
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      if (!writing) {
        problems::report(what + " cannot be read" + because);
      } else if (fileHive(hive) == Hive::CurrentUser) {
        problems::report(what + " cannot be written" + because + ": what this run changes there is not kept");
      }
      break;
    default: problems::report(what + " cannot be " + (writing ? "written" : "read") + because); break;
  }
  return resultOf(code);
}

// The same for a system call's error number met at `path`, the hive's file
// or its folder.
Result failureOf(Hive hive, const std::string& file, const std::string& path, int error, bool writing) {
  const std::string detail = path == file ? std::strerror(error) : path + ": " + std::strerror(error);
  return failure(hive, file, error == ENOSPC ? SQLITE_FULL : SQLITE_CANTOPEN, writing, detail);
}

// Now on the system's monotonic clock, in milliseconds: the clock on which
// a wait's end is passed to the programs a run starts, the same in all of
// them.
int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waiting for a hive that another process holds locked. An access that
// finds the hive locked waits up to the lock wait, and accesses of other
// threads that find it locked meanwhile wait for the same end, so a run
// waits once. A wait that ends with the hive still locked is said and
// remembered: from then on an access that finds the hive locked gives up at
// once, until one gets through.
//
// The programs a run starts get the wait's end (platform/paths), so that the
// first wait of a program started meanwhile, or after the wait gave up, ends
// there too: one wait for the whole launch, not one more for each program.
// An access that gets through takes that end back.
class LockWatch {
 public:
  // The watch of one hive file; never destroyed, since connections keep it.
  static LockWatch* of(Hive hive, const std::string& file) {
    struct Watches {
      std::mutex mutex;
      std::map<std::string, std::unique_ptr<LockWatch>> byFile;
    };
    static NeverDestroyed<Watches> watches;
    std::lock_guard<std::mutex> lock(watches->mutex);
    std::unique_ptr<LockWatch>& watch = watches->byFile[file];
    if (watch == nullptr) watch.reset(new LockWatch(hive, file));
    return watch.get();
  }

  // SQLite's busy handler: non-zero to try again.
  static int onBusy(void* self, int attempt) { return static_cast<LockWatch*>(self)->busy(attempt) ? 1 : 0; }

  // An access got through: the hive is not locked now, and the next access
  // that finds it locked waits afresh, a whole wait, as do the programs
  // started from now on.
  void gotThrough() {
    if (!waitBegun_.load(std::memory_order_relaxed) && !givenUp_.load(std::memory_order_relaxed) &&
        !inheritedKept_.load(std::memory_order_relaxed)) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const bool passedAnEnd = waitBegun_ || givenUp_ || inheritedKept_;
    givenUp_ = false;
    waitBegun_ = false;
    inheritedKept_ = false;
    inheritedEnd_.reset();
    if (passedAnEnd) paths::passRegistryLockWaitEnd(file_, std::nullopt);
  }

 private:
  LockWatch(Hive hive, const std::string& file)
      : file_(file),
        what_(std::string("the ") + hiveWords(hive) + " " + file),
        inheritedEnd_(paths::inheritedRegistryLockWaitEnd(file)) {
    inheritedKept_ = inheritedEnd_.has_value();
  }

  // Under the mutex: a wait begins now. The first one of a run that
  // inherited an end from the program that started it ends there, when that
  // comes first.
  void beginWait(int64_t now) {
    const int64_t ownEnd = now + paths::registryLockWaitMs();
    begun_ = now;
    deadline_ = ownEnd;
    continued_ = false;
    if (inheritedEnd_ && *inheritedEnd_ < ownEnd) {
      deadline_ = *inheritedEnd_;
      continued_ = true;
    }
    inheritedEnd_.reset();
    inheritedKept_ = false;
    waitBegun_ = true;
    paths::passRegistryLockWaitEnd(file_, deadline_);
  }

  bool busy(int attempt) {
    const int64_t now = monotonicMs();
    int64_t pause = 0;
    bool gaveUp = false;
    bool continued = false;
    int64_t waitedMs = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (givenUp_) return false;
      // The first try of an access, with no wait running: a wait begins.
      // A wait that some access got through since has ended: the hive was
      // only busy with another process's write, not held.
      if (attempt == 0 && (now >= deadline_ || !waitBegun_)) beginWait(now);
      if (now < deadline_) {
        pause = std::min<int64_t>(deadline_ - now, attempt < 6 ? 1 << attempt : 50);
      } else {
        givenUp_ = true;
        gaveUp = true;
        continued = continued_;
        waitedMs = std::max<int64_t>(deadline_ - begun_, 0);
      }
    }
    if (gaveUp) {
      const std::string waited = "after waiting " + std::to_string(waitedMs) + " ms";
      problems::reportEachTime(
          what_ + " is locked by another process: " + waited +
          (continued ? ", to the end of the wait that the program which started this one began," : "") +
          " this run goes on without what it holds, and waits no more while it stays locked");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return true;
  }

  const std::string file_;
  const std::string what_;
  std::mutex mutex_;
  std::atomic<bool> givenUp_{false};
  // A wait began and no access got through since.
  std::atomic<bool> waitBegun_{false};
  // The end the program that started this one passed on, kept for this
  // run's first wait until an access gets through.
  std::atomic<bool> inheritedKept_{false};
  std::optional<int64_t> inheritedEnd_;
  int64_t begun_ = 0;
  int64_t deadline_ = 0;
  bool continued_ = false;  // the wait ends where the starting program's does
};

// A write transaction taken at once (so concurrent writers queue on the busy
// handler instead of deadlocking on a lock upgrade), rolled back unless
// committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : db_(db) {
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    begun_ = rc == SQLITE_OK;
    result_ = resultOf(rc);
  }
  ~WriteTransaction() {
    if (begun_ && !done_) exec(db_, "ROLLBACK");
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  bool begun() const { return begun_; }
  Result beginResult() const { return result_; }
  Result commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      done_ = true;
      return ERROR_SUCCESS;
    }
    return resultOf(rc);
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool done_ = false;
  Result result_ = ERROR_SUCCESS;
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, folded);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, folded);"
    "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, 0, x'', x'');";

// Hive connections left open between key opens. Opening a hive file and
// reading its schema costs more than most of what is done with a key, and a
// process opens the same two hives over and over; so a key's connection,
// once the key is closed, waits here for the next key of the same hive and
// mode. Only idle connections wait (no transaction, no statement), each is
// handed to one key at a time, and one is given out again only while the
// hive's path still names the file it has open: a hive replaced, removed or
// moved since is opened afresh. A child process never takes its parent's.
class IdleConnections {
 public:
  struct Entry {
    std::string file;
    bool writable = false;
    dev_t device = 0;
    ino_t inode = 0;
    sqlite3* db = nullptr;
  };

  static IdleConnections& instance() {
    // Never destroyed: keys may close while the process exits.
    static NeverDestroyed<IdleConnections> pool;
    return *pool;
  }

  // A waiting connection to the file `path` names now, or null.
  sqlite3* take(const std::string& file, bool writable, const struct stat& now) {
    std::vector<sqlite3*> stale;
    sqlite3* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      adoptProcess();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->file != file) {
          ++it;
        } else if (it->device != now.st_dev || it->inode != now.st_ino) {
          stale.push_back(it->db);
          it = idle_.erase(it);
        } else if (found == nullptr && it->writable == writable) {
          found = it->db;
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (sqlite3* db : stale) sqlite3_close_v2(db);
    return found;
  }

  // Keeps an idle connection of this process, or closes it. A few are
  // kept for each hive and mode, and a few in all (the oldest goes first),
  // so files a process has stopped using are let go.
  void give(Entry entry, pid_t openedBy) {
    if (entry.db == nullptr) return;
    if (openedBy != getpid()) return;  // the parent's: left alone
    sqlite3* toClose = entry.db;
    const bool idle = sqlite3_get_autocommit(entry.db) != 0 && sqlite3_next_stmt(entry.db, nullptr) == nullptr;
    if (idle) {
      std::lock_guard<std::mutex> lock(mutex_);
      adoptProcess();
      size_t same = 0;
      for (const Entry& e : idle_) same += (e.file == entry.file && e.writable == entry.writable) ? 1 : 0;
      if (same < kKeptPerHive) {
        toClose = nullptr;
        if (idle_.size() >= kKeptInAll) {
          toClose = idle_.front().db;
          idle_.erase(idle_.begin());
        }
        idle_.push_back(std::move(entry));
      }
    }
    if (toClose != nullptr) sqlite3_close_v2(toClose);
  }

 private:
  static constexpr size_t kKeptPerHive = 4;
  static constexpr size_t kKeptInAll = 8;

  // After a fork the entries are the parent's connections: forgotten, never
  // used or closed here.
  void adoptProcess() {
    const pid_t self = getpid();
    if (owner_ == self) return;
    if (owner_ != 0) idle_.clear();
    owner_ = self;
  }

  std::mutex mutex_;
  std::vector<Entry> idle_;
  pid_t owner_ = 0;
};

// Identity of the file a path names, or false when it names none.
bool identityOf(const std::string& file, struct stat* st) { return ::stat(file.c_str(), st) == 0; }

// Finds the id of the child named `name` under `parent`: 0 when missing,
// -1 on a database error.
int64_t findChild(sqlite3* db, int64_t parent, std::u16string_view name, Result* error) {
  Statement find(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
  if (!find.ok()) {
    *error = ERROR_BADDB;
    return -1;
  }
  find.bind(1, parent);
  find.bind(2, foldedBytes(name));
  const int rc = find.step();
  if (rc == SQLITE_ROW) return find.int64(0);
  if (rc == SQLITE_DONE) return 0;
  *error = resultOf(rc);
  return -1;
}

Result findKeyIn(sqlite3* db, int64_t from, const std::vector<std::u16string>& names, int64_t* id) {
  int64_t current = from;
  for (const auto& part : names) {
    Result error = ERROR_SUCCESS;
    const int64_t child = findChild(db, current, part, &error);
    if (child < 0) return error;
    if (child == 0) return ERROR_FILE_NOT_FOUND;
    current = child;
  }
  *id = current;
  return ERROR_SUCCESS;
}

Result makeKeyIn(sqlite3* db, int64_t from, const std::vector<std::u16string>& names, int64_t* id, bool* created) {
  int64_t current = from;
  bool madeOne = false;
  for (const auto& part : names) {
    Result error = ERROR_SUCCESS;
    int64_t child = findChild(db, current, part, &error);
    if (child < 0) return error;
    if (child == 0) {
      Statement insert(db, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
      if (!insert.ok()) return ERROR_BADDB;
      insert.bind(1, current);
      insert.bind(2, nameBytes(part));
      insert.bind(3, foldedBytes(part));
      const int rc = insert.step();
      if (rc != SQLITE_DONE) return resultOf(rc);
      child = sqlite3_last_insert_rowid(db);
      madeOne = true;
    }
    current = child;
  }
  *id = current;
  if (created) *created = madeOne;
  return ERROR_SUCCESS;
}

Result keyExists(sqlite3* db, int64_t id) {
  Statement check(db, "SELECT 1 FROM keys WHERE id = ?");
  if (!check.ok()) return ERROR_BADDB;
  check.bind(1, id);
  const int rc = check.step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  return resultOf(rc);
}

}  // namespace

class Connection::Impl {
 public:
  Impl() = default;
  ~Impl() { close(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  sqlite3* db() const { return entry_.db; }
  const std::string& file() const { return entry_.file; }

  // Opens the hive's file; for writing it creates the file (and its folder)
  // with the hive's modes and the schema when they are missing.
  Result open(Hive hive, bool forWriting) {
    close();
    const std::string file = hiveFile(hive);
    hive_ = fileHive(hive);
    entry_.file = file;
    entry_.writable = forWriting;
    openedBy_ = getpid();
    if (hive_ == Hive::CurrentUser && !isPrivateHive(file)) return ERROR_ACCESS_DENIED;
    watch_ = LockWatch::of(hive_, file);
    struct stat before {};
    if (identityOf(file, &before) && S_ISREG(before.st_mode)) {
      if (sqlite3* db = IdleConnections::instance().take(file, forWriting, before)) {
        entry_.db = db;
        entry_.device = before.st_dev;
        entry_.inode = before.st_ino;
        if ((forWriting ? checkWritable(file) : checkReadable()) == ERROR_SUCCESS) {
          // Only a connection that opened as asked is kept for later.
          poolable_ = true;
          watch_->gotThrough();
          return ERROR_SUCCESS;
        }
        // One that no longer answers as asked is let go; a fresh open says
        // why, and rolls back a write cut off since.
        sqlite3_close_v2(entry_.db);
        entry_.db = nullptr;
      }
    }
    const Result rc = forWriting ? openForWriting(file) : openForReading(file);
    // Kept for later only when it opened as asked and the path named the
    // same file before and after the open.
    struct stat after {};
    poolable_ = rc == ERROR_SUCCESS && entry_.db != nullptr && identityOf(file, &after) && identityOf(file, &before) &&
                before.st_dev == after.st_dev && before.st_ino == after.st_ino;
    if (poolable_) {
      entry_.device = after.st_dev;
      entry_.inode = after.st_ino;
    }
    if (rc == ERROR_SUCCESS) watch_->gotThrough();
    return rc;
  }

  void close() {
    if (entry_.db == nullptr) return;
    if (poolable_) {
      IdleConnections::instance().give(std::move(entry_), openedBy_);
    } else if (openedBy_ == getpid()) {
      sqlite3_close_v2(entry_.db);
    }
    entry_.db = nullptr;
    poolable_ = false;
  }

  // Says what a failed statement met (code from the connection) and gives
  // the result.
  Result failed(bool writing) const { return failed(sqlite3_extended_errcode(entry_.db), writing); }
  Result failed(int code, bool writing) const { return failure(hive_, entry_.file, code, writing); }
  // Passes a result on, saying first what the connection met when it comes
  // from the database. Called before a transaction rolls back, which would
  // clear what the connection met.
  Result said(Result rc, bool writing) const {
    if (rc == ERROR_BADDB || rc == ERROR_ACCESS_DENIED) failed(writing);
    return rc;
  }

  // Steps a listing of a key's entries to the one at `index`.
  Result entryAt(Statement& list, int64_t key, uint32_t index) const;

 private:
  // A new connection to the file, waiting for locks through the hive's
  // watch.
  bool connect(const std::string& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &entry_.db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(entry_.db);
      entry_.db = nullptr;
      return false;
    }
    sqlite3_extended_result_codes(entry_.db, 1);
    sqlite3_busy_handler(entry_.db, &LockWatch::onBusy, watch_);
    return true;
  }

  void disconnect() {
    sqlite3_close_v2(entry_.db);
    entry_.db = nullptr;
  }

  Result openForWriting(const std::string& file) {
    const bool userHive = hive_ == Hive::CurrentUser;
    const std::string folder = folderOf(file);
    if (!paths::makeFolders(folder, userHive ? 0700 : 0755)) return failureOf(hive_, file, folder, errno, true);
    if (access(folder.c_str(), W_OK) != 0) return failureOf(hive_, file, folder, errno, true);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, userHive ? 0600 : 0644);
    if (fd < 0) return failureOf(hive_, file, file, errno, true);
    ::close(fd);
    // The file may have been made just now: it is checked as it stands.
    if (userHive && !isPrivateHive(file)) return ERROR_ACCESS_DENIED;
    if (!connect(file, SQLITE_OPEN_READWRITE)) return failure(hive_, file, SQLITE_CANTOPEN, true);
    if (sqlite3_db_readonly(entry_.db, "main") == 1) return failure(hive_, file, SQLITE_READONLY, true);
    const int tables = schema();
    // A damaged file, or one locked too long, says so as a failed read.
    if (tables < 0) return failed(readCode_, false);
    if (tables == 0) {
      WriteTransaction tx(entry_.db);
      if (!tx.begun()) return failed(true);
      const int rc = sqlite3_exec(entry_.db, kSchema, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return failed(true);
      const Result committed = tx.commit();
      if (committed != ERROR_SUCCESS) return failed(true);
    }
    return ERROR_SUCCESS;
  }

  Result openForReading(const std::string& file) {
    if (!fileExists(file)) return ERROR_FILE_NOT_FOUND;
    Result rc = openReadOnly(file);
    if (rc == ERROR_SUCCESS || readCode_ != SQLITE_READONLY_ROLLBACK) return rc;
    // A writer ended in the middle of a write and left its journal: only a
    // connection that may write the file can roll the write back, after
    // which the hive reads as it was before.
    disconnect();
    if (!rollBack(file)) {
      problems::report(std::string("the ") + hiveWords(hive_) + " " + file +
                       " was left half-written by a program that ended in the middle of a write, and needs "
                       "repair: it cannot be read until a program allowed to write it opens it (for example "
                       "zerin-reg get run by the hive's owner)");
      return ERROR_BADDB;
    }
    return openReadOnly(file);
  }

  Result openReadOnly(const std::string& file) {
    if (!connect(file, SQLITE_OPEN_READONLY)) return failure(hive_, file, SQLITE_CANTOPEN, false);
    const Result rc = checkReadable();
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && readCode_ != SQLITE_READONLY_ROLLBACK) {
      return failed(readCode_, false);
    }
    return rc;
  }

  // Lets SQLite roll back an interrupted write through a connection that
  // may write, when this process may write the hive's file and folder.
  bool rollBack(const std::string& file) {
    if (access(folderOf(file).c_str(), W_OK) != 0 || access(file.c_str(), W_OK) != 0) return false;
    if (!connect(file, SQLITE_OPEN_READWRITE)) return false;
    const bool read = sqlite3_db_readonly(entry_.db, "main") == 0 && checkReadable() != ERROR_BADDB;
    disconnect();
    return read;
  }

  // A kept connection answers as a fresh one would: its folder must still
  // be writable for writing, and its file must still hold the tables.
  Result checkWritable(const std::string& file) {
    if (access(folderOf(file).c_str(), W_OK) != 0 || access(file.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
    return schema() == 1 ? ERROR_SUCCESS : ERROR_BADDB;
  }

  Result checkReadable() {
    // A hive file without the tables (a writer has just created it) holds
    // no keys yet; a file that is no database at all is reported as such.
    readCode_ = SQLITE_OK;
    Statement check(entry_.db, "SELECT count(*) FROM sqlite_master WHERE name = 'keys'");
    if (!check.ok()) {
      readCode_ = sqlite3_extended_errcode(entry_.db);
      return ERROR_BADDB;
    }
    const int rc = check.step();
    if (rc != SQLITE_ROW) {
      readCode_ = sqlite3_extended_errcode(entry_.db);
      return resultOf(rc) == ERROR_SUCCESS ? ERROR_BADDB : resultOf(rc);
    }
    return check.int64(0) == 1 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }

  // 1 when the file holds both tables, 0 when not (yet), -1 when it could
  // not be read (what it met in readCode_).
  int schema() {
    readCode_ = SQLITE_OK;
    Statement check(entry_.db, "SELECT count(*) FROM sqlite_master WHERE name IN ('keys', 'vals')");
    if (!check.ok() || check.step() != SQLITE_ROW) {
      readCode_ = sqlite3_extended_errcode(entry_.db);
      return -1;
    }
    return check.int64(0) == 2 ? 1 : 0;
  }

  IdleConnections::Entry entry_;
  bool poolable_ = false;
  pid_t openedBy_ = 0;
  Hive hive_ = Hive::CurrentUser;
  LockWatch* watch_ = nullptr;
  int readCode_ = SQLITE_OK;  // what the last check of the tables met
};

Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;

Result Connection::open(Hive hive, bool forWriting) {
  impl_ = std::make_unique<Impl>();
  return impl_->open(hive, forWriting);
}

Result Connection::findKey(int64_t from, const std::vector<std::u16string>& names, int64_t* id) const {
  return impl_->said(findKeyIn(impl_->db(), from, names, id), false);
}

Result Connection::createKey(int64_t from, const std::vector<std::u16string>& names, int64_t* id, bool* created) const {
  WriteTransaction tx(impl_->db());
  if (!tx.begun()) return impl_->said(tx.beginResult(), true);
  const Result rc = makeKeyIn(impl_->db(), from, names, id, created);
  if (rc != ERROR_SUCCESS) return impl_->said(rc, true);
  return impl_->said(tx.commit(), true);
}

Result Connection::deleteKey(int64_t parent, const std::vector<std::u16string>& names) const {
  sqlite3* db = impl_->db();
  WriteTransaction tx(db);
  if (!tx.begun()) return impl_->said(tx.beginResult(), true);
  Result rc = keyExists(db, parent);
  if (rc != ERROR_SUCCESS) return impl_->said(rc, true);
  int64_t id = 0;
  rc = findKeyIn(db, parent, names, &id);
  if (rc != ERROR_SUCCESS) return impl_->said(rc, true);
  Statement children(db, "SELECT count(*) FROM keys WHERE parent = ?");
  if (!children.ok()) return impl_->said(ERROR_BADDB, true);
  children.bind(1, id);
  if (children.step() != SQLITE_ROW) return impl_->said(ERROR_BADDB, true);
  if (children.int64(0) > 0) return ERROR_ACCESS_DENIED;
  for (const char* sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM keys WHERE id = ?"}) {
    Statement remove(db, sql);
    if (!remove.ok()) return impl_->said(ERROR_BADDB, true);
    remove.bind(1, id);
    const int step = remove.step();
    if (step != SQLITE_DONE) return impl_->said(resultOf(step), true);
  }
  return impl_->said(tx.commit(), true);
}

Result Connection::readValue(int64_t key, std::u16string_view name, Value* out) const {
  Statement find(impl_->db(), "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
  if (!find.ok()) return impl_->said(ERROR_BADDB, false);
  find.bind(1, key);
  find.bind(2, foldedBytes(name));
  const int rc = find.step();
  if (rc == SQLITE_DONE) {
    const Result exists = impl_->said(keyExists(impl_->db(), key), false);
    return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
  }
  if (rc != SQLITE_ROW) return impl_->said(resultOf(rc), false);
  out->type = static_cast<uint32_t>(find.int64(0));
  out->data = find.bytes(1);
  return ERROR_SUCCESS;
}

Result Connection::setValue(int64_t key, std::u16string_view name, uint32_t type, const void* data,
                            uint32_t size) const {
  WriteTransaction tx(impl_->db());
  if (!tx.begun()) return impl_->said(tx.beginResult(), true);
  const Result exists = keyExists(impl_->db(), key);
  if (exists != ERROR_SUCCESS) return impl_->said(exists, true);
  Statement upsert(impl_->db(),
                   "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!upsert.ok()) return impl_->said(ERROR_BADDB, true);
  upsert.bind(1, key);
  upsert.bind(2, nameBytes(name));
  upsert.bind(3, foldedBytes(name));
  upsert.bind(4, static_cast<int64_t>(type));
  upsert.bindBytes(5, data, size);
  const int rc = upsert.step();
  if (rc != SQLITE_DONE) return impl_->said(resultOf(rc), true);
  return impl_->said(tx.commit(), true);
}

Result Connection::deleteValue(int64_t key, std::u16string_view name) const {
  WriteTransaction tx(impl_->db());
  if (!tx.begun()) return impl_->said(tx.beginResult(), true);
  const Result exists = keyExists(impl_->db(), key);
  if (exists != ERROR_SUCCESS) return impl_->said(exists, true);
  Statement remove(impl_->db(), "DELETE FROM vals WHERE key = ? AND folded = ?");
  if (!remove.ok()) return impl_->said(ERROR_BADDB, true);
  remove.bind(1, key);
  remove.bind(2, foldedBytes(name));
  const int rc = remove.step();
  if (rc != SQLITE_DONE) return impl_->said(resultOf(rc), true);
  if (sqlite3_changes(impl_->db()) == 0) return ERROR_FILE_NOT_FOUND;
  return impl_->said(tx.commit(), true);
}

Result Connection::subKeyAt(int64_t key, uint32_t index, std::u16string* name) const {
  Statement list(impl_->db(), "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
  const Result rc = impl_->entryAt(list, key, index);
  if (rc == ERROR_SUCCESS) *name = list.name(0);
  return rc;
}

Result Connection::valueAt(int64_t key, uint32_t index, std::u16string* name, Value* value) const {
  Statement list(impl_->db(), "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
  const Result rc = impl_->entryAt(list, key, index);
  if (rc != ERROR_SUCCESS) return rc;
  *name = list.name(0);
  if (value) {
    value->type = static_cast<uint32_t>(list.int64(1));
    value->data = list.bytes(2);
  }
  return ERROR_SUCCESS;
}

// Both listings: their statement takes the key and the index and stands on
// the entry afterwards. Past the last entry of a key that still exists there
// are no more items.
Result Connection::Impl::entryAt(Statement& list, int64_t key, uint32_t index) const {
  if (!list.ok()) return said(ERROR_BADDB, false);
  list.bind(1, key);
  list.bind(2, static_cast<int64_t>(index));
  const int rc = list.step();
  if (rc == SQLITE_DONE) {
    const Result exists = said(keyExists(entry_.db, key), false);
    return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
  }
  if (rc != SQLITE_ROW) return said(resultOf(rc), false);
  return ERROR_SUCCESS;
}

}  // namespace platform::registry::store
