/*
 * Keeps registry hives as SQLite databases: a keys table forms a tree by parent id, and a vals
 * table holds typed values per key, both looked up by a case-folded UTF-16LE name blob. The public
 * functions resolve a path from the root key (id 1) one part at a time with findKey or makeKey.
 * They then hand the found id and an open Connection to a Key::State, and every later Key call
 * runs its SQL against that state's connection and id. Each write runs inside a WriteTransaction
 * and first checks that the key's row still exists, so a key deleted by another holder answers
 * ERROR_KEY_DELETED. Connections come from, and go back to, a per-process IdleConnections pool
 * matched by file, mode and file identity, and a reused one is checked again so it answers as a
 * fresh open would.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/codepage.h"
#include "platform/paths.h"

namespace platform::registry {

namespace {

// How long a connection waits on another process's lock before a statement fails with SQLITE_BUSY,
// which resultOf turns into ERROR_BADDB; 15000 ms is 15 seconds.
constexpr int kBusyTimeoutMs = 15000;
// The id of the root row that kSchema inserts, where every path lookup from a hive starts; real
// keys get higher ids, so findChild can use 0 to mean missing.
constexpr int64_t kRootKeyId = 1;
// Rights that need a writable connection. KEY_READ (0x20019) shares no bit with this mask, so it
// opens read-only; KEY_WRITE (0x20006) holds KEY_SET_VALUE and KEY_CREATE_SUB_KEY, so it opens
// read-write. KEY_NOTIFY is not counted.
constexpr uint32_t kWritingRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | KEY_DELETE;

// Upper-cases one UTF-16 unit for name comparison: ASCII, Latin-1, Latin
// Extended-A, basic Greek and Cyrillic. Units outside these compare exactly.
char16_t foldUnit(char16_t c) {
  // ASCII lower case: 'a' (0x61) becomes 'A' (0x41).
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // Latin-1 small letters sit 0x20 above their capitals, e.g. 0xE9 to 0xC9; 0xF7 is the division
  // sign, which has no capital and stays.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // The capital of 0xFF lies outside Latin-1, at 0x178.
  if (c == 0xFF) return 0x178;
  // In these Latin Extended-A runs the capital is even and the small letter odd, so clearing bit 0
  // folds: 0x101 becomes 0x100, and 0x100 stays.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c & ~1u);
  // In these runs the pairing is shifted by one, odd capital and even small, so 0x13A becomes
  // 0x139 and 0x139 stays.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return (c & 1u) ? c : static_cast<char16_t>(c - 1);
  }
  // Greek small alpha to omega move 0x20 down, 0x3B1 to 0x391; 0x3C2, final sigma, is left as it
  // is.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  // Cyrillic 0x430..0x44F fold to 0x410..0x42F.
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // Cyrillic 0x450..0x45F fold 0x50 down, to 0x400..0x40F.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Names are stored as UTF-16LE bytes, since they need not be valid Unicode.
std::string nameBytes(std::u16string_view name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  // Low byte first, so u"Ab" becomes 41 00 62 00; these exact bytes are what the name and folded
  // columns hold and compare.
  for (char16_t c : name) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The comparison form of a name: each unit folded, then laid out as nameBytes does, so "key" and
// "KEY" give the same blob and meet in the unique (parent, folded) and (key, folded) indexes.
std::string foldedBytes(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = foldUnit(c);
  return nameBytes(folded);
}

// Reverses nameBytes; with an odd size the loop stops before the last byte, so 5 bytes give two
// units, and a size of 0 gives an empty name.
std::u16string nameFromBytes(const void* data, int size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::u16string name;
  for (int i = 0; i + 1 < size; i += 2) {
    name.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return name;
}

// Splits on backslashes and drops empty parts, so "a\\\\b\\" gives {"a", "b"} and an empty path
// gives no parts, leaving findKey and makeKey at the key they started from.
std::vector<std::u16string> splitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  // The <= lets a last part with no trailing separator be taken: for "a" the find gives npos, end
  // becomes 1, the part is pushed, and start becomes 2, ending the loop.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Joins with one separator, skipping it when either side is empty, so joinPath(u"", u"X") is "X"
// and a ClassesRoot path becomes "Software\\Classes\\X".
std::u16string joinPath(std::u16string_view a, std::u16string_view b) {
  if (a.empty()) return std::u16string(b);
  if (b.empty()) return std::u16string(a);
  return std::u16string(a) + u"\\" + std::u16string(b);
}

// The folder part of a path, "." when it has no slash; used to create the hive's folder and to
// test that the folder can be written.
std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// True only for a regular file, so a folder at the hive's path counts as missing.
bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ClassesRoot lives in the machine file, so it maps to LocalMachine both for choosing the file and
// for what a Key remembers.
Hive fileHive(Hive hive) { return hive == Hive::ClassesRoot ? Hive::LocalMachine : hive; }

// Prepended only to paths given to openKey and createKey; sub-key opens join onto the stored full
// path and add nothing.
std::u16string hivePrefix(Hive hive) { return hive == Hive::ClassesRoot ? u"Software\\Classes" : u""; }

// One prepared statement, finalised on scope exit.
class Statement {
 public:
  // On a failed prepare stmt_ stays null and ok_ false; callers test ok() before binding, and
  // finalising a null statement does nothing.
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return ok_; }
  void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, const std::string& blob) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as the result of
    // foldedBytes may be bound.
    sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  }
  void bindBytes(int index, const void* data, uint32_t size) {
    // SQLite binds a null pointer as SQL NULL, which the NOT NULL data column rejects; a non-null
    // pointer with size 0 stores an empty blob instead.
    static const char empty = 0;
    sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  int64_t int64(int column) { return sqlite3_column_int64(stmt_, column); }
  std::u16string name(int column) {
    return nameFromBytes(sqlite3_column_blob(stmt_, column), sqlite3_column_bytes(stmt_, column));
  }
  std::vector<uint8_t> bytes(int column) {
    // SQLite gives a null pointer for an empty blob, which becomes an empty vector here.
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// The & 0xFF reduces extended codes to their primary code, so SQLITE_READONLY_DBMOVED answers like
// SQLITE_READONLY; SQLITE_BUSY after the timeout, SQLITE_CORRUPT and SQLITE_NOTADB all fall to
// ERROR_BADDB.
Result resultOf(int sqliteCode) {
  switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_BADDB;
  }
}

// For SQL whose rows and outcome are not needed; used for ROLLBACK.
bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A write transaction taken at once (so concurrent writers queue on the busy
// handler instead of deadlocking on a lock upgrade), rolled back unless
// committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : db_(db) {
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    begun_ = rc == SQLITE_OK;
    // Kept so a caller seeing begun() false can return the real cause, e.g. ERROR_ACCESS_DENIED
    // for a read-only database.
    result_ = resultOf(rc);
  }
  ~WriteTransaction() {
    // Any early return between begin and commit ends here and undoes the partial work; a failed
    // COMMIT leaves done_ false, so it is rolled back too.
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

// Keys form a tree by parent id, the root having parent 0, and each value belongs to one key id.
// AUTOINCREMENT keeps the ids of deleted keys from being given out again, so a Key still holding a
// deleted id finds no row and answers ERROR_KEY_DELETED instead of reaching a newer key. Every
// statement is idempotent, so two processes creating the schema at once both succeed.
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
  // device and inode are the identity the file had when the connection was opened; take compares
  // them with a fresh stat of the path.
  struct Entry {
    std::string file;
    bool writable = false;
    dev_t device = 0;
    ino_t inode = 0;
    sqlite3* db = nullptr;
  };

  static IdleConnections& instance() {
    // Never destroyed: keys may close while the process exits.
    static auto* pool = new IdleConnections;
    return *pool;
  }

  // A waiting connection to the file `path` names now, or null.
  sqlite3* take(const std::string& file, bool writable, const struct stat& now) {
    // Stale handles are gathered under the lock but closed after it is released, so other threads
    // do not wait on the closing.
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
    // A connection is kept only with autocommit on (no open transaction) and no statement still
    // prepared, so the next key starts from a clean state.
    const bool idle = sqlite3_get_autocommit(entry.db) != 0 && sqlite3_next_stmt(entry.db, nullptr) == nullptr;
    if (idle) {
      std::lock_guard<std::mutex> lock(mutex_);
      adoptProcess();
      size_t same = 0;
      // Counts waiting entries for this file and mode; at kKeptPerHive (4) the new one is closed
      // instead of kept.
      for (const Entry& e : idle_) same += (e.file == entry.file && e.writable == entry.writable) ? 1 : 0;
      if (same < kKeptPerHive) {
        toClose = nullptr;
        // At kKeptInAll (8) the front entry, the oldest since push_back appends, is closed to make
        // room.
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
    // owner_ is 0 until first use; any other value that differs from getpid means this is a forked
    // child.
    const pid_t self = getpid();
    if (owner_ == self) return;
    // Only the pointers are forgotten; the parent's handles are not closed here.
    if (owner_ != 0) idle_.clear();
    owner_ = self;
  }

  std::mutex mutex_;
  std::vector<Entry> idle_;
  pid_t owner_ = 0;
};

// Identity of the file a path names, or false when it names none.
bool identityOf(const std::string& file, struct stat* st) { return ::stat(file.c_str(), st) == 0; }

// Owns the one sqlite3 handle of a Key, opened afresh or taken from the pool; on close it returns
// to the pool only when poolable_, and only the process that opened it closes it.
class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(Connection&& other) noexcept { *this = std::move(other); }
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      entry_ = std::move(other.entry_);
      poolable_ = other.poolable_;
      openedBy_ = other.openedBy_;
      // Nulling the moved-from handle leaves other's destructor with nothing to close or give
      // back.
      other.entry_.db = nullptr;
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return entry_.db; }

  // Opens the hive's file; for writing it creates the file (and its folder)
  // with the hive's modes and the schema when they are missing.
  Result open(Hive hive, bool forWriting) {
    // Any handle held from a previous open is released first.
    close();
    const std::string file = hiveFile(hive);
    entry_.file = file;
    entry_.writable = forWriting;
    // Recorded so close() and the pool can tell a connection inherited across a fork.
    openedBy_ = getpid();
    struct stat before {};
    // Only an existing regular file can match a pooled entry; otherwise a fresh open follows,
    // which may create the file when writing.
    if (identityOf(file, &before) && S_ISREG(before.st_mode)) {
      if (sqlite3* db = IdleConnections::instance().take(file, forWriting, before)) {
        entry_.db = db;
        entry_.device = before.st_dev;
        entry_.inode = before.st_ino;
        // A pooled handle skips the open, so the checks a fresh open would make are repeated here.
        const Result rc = forWriting ? checkWritable(file) : checkReadable();
        // Only a connection that opened as asked is kept for later.
        poolable_ = rc == ERROR_SUCCESS;
        return rc;
      }
    }
    const Result rc = forWriting ? openForWriting(hive, file) : openForReading(file);
    // Kept for later only when it opened as asked and the path named the
    // same file before and after the open.
    struct stat after {};
    poolable_ = rc == ERROR_SUCCESS && entry_.db != nullptr && identityOf(file, &after) && identityOf(file, &before) &&
                before.st_dev == after.st_dev && before.st_ino == after.st_ino;
    if (poolable_) {
      // The identity is recorded so a later take can tell whether the path still names this file.
      entry_.device = after.st_dev;
      entry_.inode = after.st_ino;
    }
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

 private:
  Result openForWriting(Hive hive, const std::string& file) {
    const bool userHive = fileHive(hive) == Hive::CurrentUser;
    const std::string folder = folderOf(file);
    // The user hive's folder and file are the owner's alone (0700, 0600); the machine hive's can
    // be read by all (0755, 0644), each subject to the umask.
    if (!paths::makeFolders(folder, userHive ? 0700 : 0755)) return ERROR_ACCESS_DENIED;
    // SQLite writes its journal beside the database, so the folder must be writable too; this
    // answers ERROR_ACCESS_DENIED at open time.
    if (access(folder.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
    // Creating the file with open() gives it the modes above, since the SQLite open that follows
    // lacks SQLITE_OPEN_CREATE; O_CLOEXEC keeps the brief descriptor out of programs started
    // meanwhile.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, userHive ? 0600 : 0644);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    ::close(fd);
    if (sqlite3_open_v2(file.c_str(), &entry_.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      return ERROR_ACCESS_DENIED;
    }
    // The open can succeed yet be read-only, for example when the file's own permissions forbid
    // writing; that case is refused.
    if (sqlite3_db_readonly(entry_.db, "main") == 1) return ERROR_ACCESS_DENIED;
    sqlite3_busy_timeout(entry_.db, kBusyTimeoutMs);
    // A new or empty file gets the tables in one transaction; if another process made them first,
    // IF NOT EXISTS and INSERT OR IGNORE change nothing.
    if (!hasSchema()) {
      WriteTransaction tx(entry_.db);
      if (!tx.begun()) return tx.beginResult();
      const int rc = sqlite3_exec(entry_.db, kSchema, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return resultOf(rc);
      return tx.commit();
    }
    return ERROR_SUCCESS;
  }

  Result openForReading(const std::string& file) {
    // Reading never creates a hive, so a missing file means a missing key.
    if (!fileExists(file)) return ERROR_FILE_NOT_FOUND;
    if (sqlite3_open_v2(file.c_str(), &entry_.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      return ERROR_ACCESS_DENIED;
    }
    sqlite3_busy_timeout(entry_.db, kBusyTimeoutMs);
    return checkReadable();
  }

  // A kept connection answers as a fresh one would: its folder must still
  // be writable for writing, and its file must still hold the tables.
  Result checkWritable(const std::string& file) {
    // Folder and file must both still be writable, as openForWriting would require; a pooled file
    // whose tables are gone answers ERROR_BADDB.
    if (access(folderOf(file).c_str(), W_OK) != 0 || access(file.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
    return hasSchema() ? ERROR_SUCCESS : ERROR_BADDB;
  }

  Result checkReadable() {
    // A hive file without the tables (a writer has just created it) holds
    // no keys yet; a file that is no database at all is reported as such.
    Statement check(entry_.db, "SELECT count(*) FROM sqlite_master WHERE name = 'keys'");
    if (!check.ok()) return ERROR_BADDB;
    const int rc = check.step();
    if (rc != SQLITE_ROW) return resultOf(rc);
    // One table named keys means the schema exists; 0 means a writer has the file but has not
    // filled it yet.
    return check.int64(0) == 1 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }

  bool hasSchema() {
    Statement check(entry_.db, "SELECT count(*) FROM sqlite_master WHERE name IN ('keys', 'vals')");
    // Both tables must exist; anything else, a failed query included, makes openForWriting create
    // them.
    return check.ok() && check.step() == SQLITE_ROW && check.int64(0) == 2;
  }

  IdleConnections::Entry entry_;
  // True only after an open that succeeded as asked; close() gives only such connections to the
  // pool.
  bool poolable_ = false;
  pid_t openedBy_ = 0;
};

// Finds the id of the child named `name` under `parent`: 0 when missing,
// -1 on a database error.
int64_t findChild(sqlite3* db, int64_t parent, std::u16string_view name, Result* error) {
  // Uses the unique (parent, folded) index, so at most one row matches and the case of name does
  // not matter.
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

// Walks each part of path down from the key with id from; an empty path yields from itself, and
// "A\\B" with A present but B absent answers ERROR_FILE_NOT_FOUND.
Result findKey(sqlite3* db, int64_t from, std::u16string_view path, int64_t* id) {
  int64_t current = from;
  for (const auto& part : splitPath(path)) {
    Result error = ERROR_SUCCESS;
    const int64_t child = findChild(db, current, part, &error);
    if (child < 0) return error;
    if (child == 0) return ERROR_FILE_NOT_FOUND;
    current = child;
  }
  *id = current;
  return ERROR_SUCCESS;
}

// Like findKey, but inserts each missing part with its given case and its folded form. It must run
// inside a write transaction, so a failure part-way leaves no keys behind. created is true when at
// least one key was inserted, so making "A\\B" where only A exists reports true.
Result makeKey(sqlite3* db, int64_t from, std::u16string_view path, int64_t* id, bool* created) {
  int64_t current = from;
  bool madeOne = false;
  for (const auto& part : splitPath(path)) {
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
      // Id of the row just inserted on this connection, the parent of the next part.
      child = sqlite3_last_insert_rowid(db);
      madeOne = true;
    }
    current = child;
  }
  *id = current;
  if (created) *created = madeOne;
  return ERROR_SUCCESS;
}

// Tells an empty result for a key that still exists apart from one for a key deleted since it was
// opened, which answers ERROR_KEY_DELETED.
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

// What an open Key holds. db mirrors connection.db(); hive is always the file hive, and path runs
// from that file's root, including "Software\\Classes" for ClassesRoot keys, so sub-key paths join
// onto it without adding the prefix again. access keeps the rights asked at open, which the value
// and enumeration methods test.
struct Key::State {
  Connection connection;
  sqlite3* db = nullptr;  // the connection's
  Hive hive = Hive::CurrentUser;
  int64_t id = 0;
  uint32_t access = 0;
  std::u16string path;  // from the hive's file root
};

namespace {

bool writes(uint32_t access) { return (access & kWritingRights) != 0; }

// Opens the key at fullPath, already prefixed, and hands back a new State the caller owns; with
// create it first tries a plain open and creates only on ERROR_FILE_NOT_FOUND.
Result openAt(Hive hive, std::u16string_view fullPath, uint32_t access, bool create, Key::State** out,
              bool* created) {
  if (create) {
    // An existing key opens with the access asked for, so creating an
    // existing key for reading works in a hive that cannot be written.
    const Result rc = openAt(hive, fullPath, access, false, out, nullptr);
    if (rc != ERROR_FILE_NOT_FOUND) {
      if (rc == ERROR_SUCCESS && created) *created = false;
      return rc;
    }
  }
  Connection connection;
  // Creating always takes a writable connection, even when access asks only for reading.
  Result rc = connection.open(hive, create || writes(access));
  // Each failure return destroys connection, which closes its handle or gives it to the pool.
  if (rc != ERROR_SUCCESS) return rc;
  int64_t id = 0;
  if (create) {
    // The walk and all inserts share one transaction; without the commit the destructor rolls back
    // any keys made.
    WriteTransaction tx(connection.db());
    if (!tx.begun()) return tx.beginResult();
    rc = makeKey(connection.db(), kRootKeyId, fullPath, &id, created);
    if (rc != ERROR_SUCCESS) return rc;
    rc = tx.commit();
  } else {
    rc = findKey(connection.db(), kRootKeyId, fullPath, &id);
  }
  if (rc != ERROR_SUCCESS) return rc;
  auto* state = new Key::State;
  state->db = connection.db();
  // From here the State owns the handle until the Key closes.
  state->connection = std::move(connection);
  state->hive = fileHive(hive);
  state->id = id;
  state->access = access;
  state->path = std::u16string(fullPath);
  *out = state;
  return ERROR_SUCCESS;
}

}  // namespace

std::string hiveFile(Hive hive) {
  return fileHive(hive) == Hive::CurrentUser ? paths::userRegistryHive() : paths::machineRegistryHive();
}

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&& other) noexcept = default;
Key& Key::operator=(Key&& other) noexcept = default;

bool Key::isOpen() const { return state_ != nullptr; }

// Destroying the State destroys its Connection, which pools or closes the handle; closing twice
// answers ERROR_INVALID_HANDLE.
Result Key::close() {
  if (!state_) return ERROR_INVALID_HANDLE;
  state_.reset();
  return ERROR_SUCCESS;
}

Result openKey(Hive hive, std::u16string_view path, uint32_t access, Key* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  // out is closed before the attempt, so after any failure it is a closed key.
  out->state_.reset();
  Key::State* state = nullptr;
  const Result rc = openAt(hive, joinPath(hivePrefix(hive), path), access, false, &state, nullptr);
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

Result createKey(Hive hive, std::u16string_view path, uint32_t access, Key* out, bool* created) {
  if (!out) return ERROR_INVALID_PARAMETER;
  out->state_.reset();
  Key::State* state = nullptr;
  const Result rc = openAt(hive, joinPath(hivePrefix(hive), path), access, true, &state, created);
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

// For a 10-byte value: data null sets *size to 10; *size 4 answers ERROR_MORE_DATA with *size 10;
// *size 16 copies 10 bytes and sets *size to 10.
Result Key::query(std::u16string_view name, uint32_t* type, void* data, uint32_t* size) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Statement find(state_->db, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
  if (!find.ok()) return ERROR_BADDB;
  find.bind(1, state_->id);
  find.bind(2, foldedBytes(name));
  const int rc = find.step();
  // No row: the value is missing or the key itself was deleted; keyExists tells which.
  if (rc == SQLITE_DONE) {
    const Result exists = keyExists(state_->db, state_->id);
    return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
  }
  if (rc != SQLITE_ROW) return resultOf(rc);
  const std::vector<uint8_t> bytes = find.bytes(1);
  // type is written whether or not the data fits.
  if (type) *type = static_cast<uint32_t>(find.int64(0));
  const auto needed = static_cast<uint32_t>(bytes.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Asks for the size, then reads into a buffer of that size. When another writer grows the value in
// between, ERROR_MORE_DATA gives the new size and it reads again, up to 8 times before answering
// ERROR_MORE_DATA.
Result Key::read(std::u16string_view name, Value* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  uint32_t type = REG_NONE;
  uint32_t size = 0;
  Result rc = query(name, &type, nullptr, &size);
  // The value may change between the two queries; ask again until it fits.
  for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 8; ++attempt) {
    std::vector<uint8_t> bytes(size);
    uint32_t got = size;
    rc = query(name, &type, bytes.data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    bytes.resize(got);
    out->type = type;
    out->data = std::move(bytes);
    return ERROR_SUCCESS;
  }
  return rc == ERROR_SUCCESS ? ERROR_MORE_DATA : rc;
}

Result Key::set(std::u16string_view name, uint32_t type, const void* data, uint32_t size) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  WriteTransaction tx(state_->db);
  if (!tx.begun()) return tx.beginResult();
  // Checked inside the transaction, so a key deleted by another process since it was opened gets
  // no orphan value.
  const Result exists = keyExists(state_->db, state_->id);
  if (exists != ERROR_SUCCESS) return exists;
  // For a name that exists in any case only type and data change: the stored name keeps its first
  // case and the row keeps its rowid. Setting "Foo" then "FOO" leaves one value named "Foo".
  Statement upsert(state_->db,
                   "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!upsert.ok()) return ERROR_BADDB;
  upsert.bind(1, state_->id);
  upsert.bind(2, nameBytes(name));
  upsert.bind(3, foldedBytes(name));
  upsert.bind(4, static_cast<int64_t>(type));
  upsert.bindBytes(5, data, size);
  const int rc = upsert.step();
  if (rc != SQLITE_DONE) return resultOf(rc);
  return tx.commit();
}

Result Key::deleteValue(std::u16string_view name) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  WriteTransaction tx(state_->db);
  if (!tx.begun()) return tx.beginResult();
  const Result exists = keyExists(state_->db, state_->id);
  if (exists != ERROR_SUCCESS) return exists;
  Statement remove(state_->db, "DELETE FROM vals WHERE key = ? AND folded = ?");
  if (!remove.ok()) return ERROR_BADDB;
  remove.bind(1, state_->id);
  remove.bind(2, foldedBytes(name));
  const int rc = remove.step();
  if (rc != SQLITE_DONE) return resultOf(rc);
  // With no row removed, the destructor rolls back the empty transaction.
  if (sqlite3_changes(state_->db) == 0) return ERROR_FILE_NOT_FOUND;
  return tx.commit();
}

// Each call runs a new query with OFFSET index, so keys added or removed by others between calls
// shift later indices. Order is by the folded name bytes, so case does not change a key's place.
Result Key::enumSubKey(uint32_t index, std::u16string* name) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (!name) return ERROR_INVALID_PARAMETER;
  Statement list(state_->db, "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
  if (!list.ok()) return ERROR_BADDB;
  list.bind(1, state_->id);
  list.bind(2, static_cast<int64_t>(index));
  const int rc = list.step();
  if (rc == SQLITE_DONE) {
    const Result exists = keyExists(state_->db, state_->id);
    return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
  }
  if (rc != SQLITE_ROW) return resultOf(rc);
  *name = list.name(0);
  return ERROR_SUCCESS;
}

Result Key::enumValue(uint32_t index, std::u16string* name, Value* value) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!name) return ERROR_INVALID_PARAMETER;
  // The upsert in set never changes a row's rowid, so rewriting a value does not move it in this
  // order.
  Statement list(state_->db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
  if (!list.ok()) return ERROR_BADDB;
  list.bind(1, state_->id);
  list.bind(2, static_cast<int64_t>(index));
  const int rc = list.step();
  if (rc == SQLITE_DONE) {
    const Result exists = keyExists(state_->db, state_->id);
    return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
  }
  if (rc != SQLITE_ROW) return resultOf(rc);
  *name = list.name(0);
  if (value) {
    value->type = static_cast<uint32_t>(list.int64(1));
    value->data = list.bytes(2);
  }
  return ERROR_SUCCESS;
}

// out is checked first and left as it is when this key is closed. The new key opens its own
// connection with the access asked; this key's own rights are not consulted.
Result Key::openSubKey(std::u16string_view path, uint32_t access, Key* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!state_) return ERROR_INVALID_HANDLE;
  out->state_.reset();
  Key::State* state = nullptr;
  const Result rc = openAt(state_->hive, joinPath(state_->path, path), access, false, &state, nullptr);
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

Result Key::createSubKey(std::u16string_view path, uint32_t access, Key* out, bool* created) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!state_) return ERROR_INVALID_HANDLE;
  out->state_.reset();
  // Creating needs the right to make sub-keys only when one is missing.
  Key::State* state = nullptr;
  Result rc = openAt(state_->hive, joinPath(state_->path, path), access, false, &state, nullptr);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // KEY_CREATE_SUB_KEY on this key is needed only here, once the target is known to be missing.
    if (!(state_->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    rc = openAt(state_->hive, joinPath(state_->path, path), access, true, &state, created);
  } else if (rc == ERROR_SUCCESS && created) {
    *created = false;
  }
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

Result Key::deleteSubKey(std::u16string_view path) {
  if (!state_) return ERROR_INVALID_HANDLE;
  // A path of no parts would name this key itself, since findKey returns the starting id for it;
  // it is refused.
  if (splitPath(path).empty()) return ERROR_INVALID_PARAMETER;
  // The key's own connection may be read-only; deleting needs a writable one.
  Connection connection;
  Result rc = connection.open(state_->hive, true);
  if (rc != ERROR_SUCCESS) return rc;
  sqlite3* db = connection.db();
  WriteTransaction tx(db);
  if (!tx.begun()) return tx.beginResult();
  // This key, where the walk starts, must still exist inside the transaction.
  rc = keyExists(db, state_->id);
  if (rc != ERROR_SUCCESS) return rc;
  int64_t id = 0;
  rc = findKey(db, state_->id, path, &id);
  if (rc != ERROR_SUCCESS) return rc;
  Statement children(db, "SELECT count(*) FROM keys WHERE parent = ?");
  if (!children.ok()) return ERROR_BADDB;
  children.bind(1, id);
  if (children.step() != SQLITE_ROW) return ERROR_BADDB;
  // A key with any sub-key is refused, so trees are deleted from the leaves up.
  if (children.int64(0) > 0) return ERROR_ACCESS_DENIED;
  // Values go first, then the key row, in one transaction; a failure at either step rolls back
  // both.
  for (const char* sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM keys WHERE id = ?"}) {
    Statement remove(db, sql);
    if (!remove.ok()) return ERROR_BADDB;
    remove.bind(1, id);
    const int step = remove.step();
    if (step != SQLITE_DONE) return resultOf(step);
  }
  return tx.commit();
}

Result Key::query(std::string_view name, uint32_t* type, void* data, uint32_t* size) const {
  // The converted string is a temporary that lives until the end of the full call expression, so
  // the view passed on stays valid throughout.
  return query(std::u16string_view(utf16FromUtf8(name)), type, data, size);
}
Result Key::read(std::string_view name, Value* out) const { return read(std::u16string_view(utf16FromUtf8(name)), out); }
Result Key::set(std::string_view name, uint32_t type, const void* data, uint32_t size) {
  return set(std::u16string_view(utf16FromUtf8(name)), type, data, size);
}
Result Key::deleteValue(std::string_view name) { return deleteValue(std::u16string_view(utf16FromUtf8(name))); }
Result Key::openSubKey(std::string_view path, uint32_t access, Key* out) const {
  return openSubKey(std::u16string_view(utf16FromUtf8(path)), access, out);
}
Result Key::createSubKey(std::string_view path, uint32_t access, Key* out, bool* created) const {
  return createSubKey(std::u16string_view(utf16FromUtf8(path)), access, out, created);
}
Result Key::deleteSubKey(std::string_view path) { return deleteSubKey(std::u16string_view(utf16FromUtf8(path))); }

Result openKey(Hive hive, std::string_view path, uint32_t access, Key* out) {
  return openKey(hive, std::u16string_view(utf16FromUtf8(path)), access, out);
}
Result createKey(Hive hive, std::string_view path, uint32_t access, Key* out, bool* created) {
  return createKey(hive, std::u16string_view(utf16FromUtf8(path)), access, out, created);
}

// u"Hi" gives 48 00 69 00 00 00, six bytes, the count to pass as size to set.
std::vector<uint8_t> stringBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Little-endian: 0x12345678 gives 78 56 34 12.
std::vector<uint8_t> dwordBytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// Bytes 48 00 69 00 00 00 give u"Hi"; with no NUL all the text is kept, and an odd trailing byte
// is dropped by nameFromBytes.
std::u16string textOf(const std::vector<uint8_t>& bytes) {
  std::u16string text = nameFromBytes(bytes.data(), static_cast<int>(bytes.size()));
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  // The conversion is left to codepage::toUtf16 with the UTF-8 code page.
  codepage::toUtf16(codepage::kUtf8, utf8, out);
  return out;
}

}  // namespace platform::registry
