#include "velmora/linux/SqliteDefaults.hpp"

#include <sqlite3.h>

#include "velmora/platform/MemoryDefaults.hpp"
#include "velmora/platform/PrivateFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <string_view>
#include <thread>

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Date;
using platform::DefaultsValue;

namespace {

// How each type is tagged in the `kind` column. Stored files depend on these numbers.
enum Kind : int { kBool = 1, kFloat = 2, kDouble = 3, kInteger = 4, kString = 5, kDate = 6, kData = 7 };

// How long a write waits for another connection's lock before the system log hears about it. It
// keeps waiting: a write is never dropped because the database was busy.
constexpr auto kBusyReport = std::chrono::seconds(10);

// How many times a checkpoint's busy handler waits for another connection (some 100 ms in all).
constexpr int kCheckpointTries = 160;

// The write-ahead log's bounds. SQLite's automatic checkpoint (PASSIVE) runs once the log holds this
// many pages (its default of 1000 pages let the log grow to 4 MB); after a checkpoint, the commit
// that starts the log over cuts the file down to the size limit.
constexpr int kAutoCheckpointPages = 64;
constexpr int kJournalSizeLimit = 128 * 1024;

std::string timestampForFileName() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool isDamage(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

struct OpenResult {
    sqlite3* db = nullptr;
    bool damaged = false;
    std::string error;
    dev_t device = 0;
    ino_t inode = 0;
};

// Waits in short steps, so that a lock another process holds for a moment costs about that moment
// (SQLite's own timed handler sleeps up to 100 ms a try), and never gives up.
int waitWhileBusy(void* owner, int tries) {
    if (!static_cast<const SqliteDefaults*>(owner)->noteBusy(tries)) return 0;
    const int step = tries < 10 ? 50 : tries < 100 ? 200 : 1000;  // microseconds
    std::this_thread::sleep_for(std::chrono::microseconds(step));
    return 1;
}

OpenResult tryOpen(const fs::path& file) {
    OpenResult r;
    int rc = sqlite3_open_v2(file.c_str(), &r.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    auto fail = [&](int code) {
        r.damaged = isDamage(code);
        r.error = r.db ? sqlite3_errmsg(r.db) : sqlite3_errstr(code);
        sqlite3_close_v2(r.db);
        r.db = nullptr;
        return r;
    };
    if (rc != SQLITE_OK) return fail(rc);
    sqlite3_extended_result_codes(r.db, 1);
    // Until the connection has its owner, SQLite's own handler covers the opening steps.
    sqlite3_busy_timeout(r.db, 10000);

    // journal_mode answers with a row; a file that is not a database fails right here.
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(r.db, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return fail(rc);

    rc = sqlite3_prepare_v2(r.db, "PRAGMA quick_check", -1, &st, nullptr);
    std::string finding;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (!text || std::string_view(text) != "ok") {
                rc = SQLITE_CORRUPT;
                finding = text ? text : "integrity check failed";
                // One log line: the check's report may run over several lines and be long.
                for (char& c : finding)
                    if (c == '\n' || c == '\r') c = ' ';
                if (finding.size() > 200) finding = finding.substr(0, 200) + "…";
            } else {
                rc = SQLITE_OK;
            }
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        OpenResult failed = fail(rc);
        // The check's own finding; the connection's last error would say "not an error".
        if (!finding.empty()) failed.error = "integrity check: " + finding;
        return failed;
    }

    const std::string bounds = "PRAGMA journal_size_limit=" + std::to_string(kJournalSizeLimit) + ";";
    sqlite3_exec(r.db, bounds.c_str(), nullptr, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(r.db, kAutoCheckpointPages);
    rc = sqlite3_exec(r.db,
                      "PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS defaults("
                      "  key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    return r;
}

void bindValue(sqlite3_stmt* st, int kindIndex, int valueIndex, const DefaultsValue& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                sqlite3_bind_int(st, kindIndex, kBool);
                sqlite3_bind_int(st, valueIndex, x ? 1 : 0);
            } else if constexpr (std::is_same_v<T, float>) {
                sqlite3_bind_int(st, kindIndex, kFloat);
                sqlite3_bind_double(st, valueIndex, static_cast<double>(x));
            } else if constexpr (std::is_same_v<T, double>) {
                sqlite3_bind_int(st, kindIndex, kDouble);
                sqlite3_bind_double(st, valueIndex, x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                sqlite3_bind_int(st, kindIndex, kInteger);
                sqlite3_bind_int64(st, valueIndex, x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                sqlite3_bind_int(st, kindIndex, kString);
                sqlite3_bind_text64(st, valueIndex, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else if constexpr (std::is_same_v<T, Date>) {
                sqlite3_bind_int(st, kindIndex, kDate);
                sqlite3_bind_double(st, valueIndex, x.timeIntervalSince1970());
            } else {
                sqlite3_bind_int(st, kindIndex, kData);
                sqlite3_bind_blob64(st, valueIndex, x.data(), x.size(), SQLITE_TRANSIENT);
            }
        },
        v);
}

// SQLite stores a NaN as NULL; a number column holding NULL therefore reads back as NaN.
double columnNumber(sqlite3_stmt* st, int valueIndex) {
    if (sqlite3_column_type(st, valueIndex) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(st, valueIndex);
}

std::optional<DefaultsValue> columnValue(sqlite3_stmt* st, int kindIndex, int valueIndex) {
    switch (sqlite3_column_int(st, kindIndex)) {
    case kBool:
        return DefaultsValue(sqlite3_column_int64(st, valueIndex) != 0);
    case kFloat:
        return DefaultsValue(static_cast<float>(columnNumber(st, valueIndex)));
    case kDouble:
        return DefaultsValue(columnNumber(st, valueIndex));
    case kInteger:
        return DefaultsValue(static_cast<std::int64_t>(sqlite3_column_int64(st, valueIndex)));
    case kString: {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, valueIndex));
        int n = sqlite3_column_bytes(st, valueIndex);
        return DefaultsValue(std::string(p ? p : "", static_cast<std::size_t>(n)));
    }
    case kDate:
        return DefaultsValue(Date::fromUnix(sqlite3_column_double(st, valueIndex)));
    case kData: {
        auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, valueIndex));
        int n = sqlite3_column_bytes(st, valueIndex);
        return DefaultsValue(Bytes(p, p + n));
    }
    default:
        return std::nullopt;  // a kind from a newer version: treat as absent
    }
}

constexpr const char* kSelectSql = "SELECT kind, value FROM defaults WHERE key = ?1";
constexpr const char* kUpsertSql =
    "INSERT INTO defaults(key, kind, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value";
constexpr const char* kDeleteSql = "DELETE FROM defaults WHERE key = ?1";

/// Borrows a cached prepared statement and resets it (bindings included) on scope exit.
class Statement {
public:
    explicit Statement(sqlite3_stmt* st) : st_(st) {}
    ~Statement() {
        if (st_) {
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return st_; }
    explicit operator bool() const { return st_ != nullptr; }

private:
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace

namespace {

// One process at a time opens a domain's file or moves a damaged one aside: an exclusive lock on the
// folder, so two processes never both move a file, nor one move the fresh file another just made.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

bool sameFile(const struct stat& st, dev_t device, ino_t inode) { return st.st_dev == device && st.st_ino == inode; }

// A database file cut to nothing opens as a valid empty database and would lose everything
// silently. A file of ours never is empty once opened (the journal mode is written into it), unless
// its content still sits in the write-ahead log.
bool emptiedWithoutLog(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_size != 0) return false;
    fs::path wal = file;
    wal += "-wal";
    struct stat ws {};
    return ::stat(wal.c_str(), &ws) != 0 || ws.st_size == 0;
}

void moveAside(const fs::path& file, const std::string& why, platform::SystemLog* log) {
    // Keep the damaged file for inspection and start with an empty domain.
    std::error_code ec;
    fs::path aside = file;
    aside += ".corrupt-" + timestampForFileName();
    // Never overwrite an earlier damaged copy (two in one second get -2, -3, …).
    for (int n = 2; fs::exists(aside, ec) && n < 1000; ++n) {
        aside = file;
        aside += ".corrupt-" + timestampForFileName() + "-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path side = file;
        side += suffix;
        fs::path sideAside = aside;
        sideAside += suffix;
        std::error_code ignored;
        if (fs::exists(side, ignored)) fs::rename(side, sideAside, ignored);
    }
    if (log) {
        log->log("Defaults database " + file.string() + " is damaged (" + why + "); moved it to " + aside.string() +
                 " and started a new one");
    }
}

// Opens the file at `file`, moving it aside first when it is damaged. With `damaged`, the caller
// found that file (by device and inode) damaged while using it: it is moved aside if it is still the
// one at the path, else whatever another process put there is opened.
OpenResult connect(const fs::path& file, platform::SystemLog* log, std::optional<std::pair<dev_t, ino_t>> damaged,
                   const std::string& damage) {
    platform::createPrivateDirectories(file.parent_path());
    FolderLock lock(file.parent_path());
    struct stat st {};
    const bool existed = ::stat(file.c_str(), &st) == 0;
    OpenResult r;
    if (damaged && existed && sameFile(st, damaged->first, damaged->second)) {
        r.damaged = true;
        r.error = damage;
    } else if (existed && emptiedWithoutLog(file)) {
        r.damaged = true;
        r.error = "the file is empty";
    } else {
        // Made 0600 before SQLite sees it: the -wal and -shm files take the database's mode.
        platform::createPrivateFile(file);
        r = tryOpen(file);
    }
    if (!r.db && r.damaged) {
        moveAside(file, r.error, log);
        platform::createPrivateFile(file);
        r = tryOpen(file);
    }
    if (!r.db) return r;
    if (::stat(file.c_str(), &st) == 0) {
        r.device = st.st_dev;
        r.inode = st.st_ino;
    }
    // Files of an older version may have been made with the umask's mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path f = file;
        f += suffix;
        platform::restrictToOwner(f);
    }
    return r;
}

}  // namespace

namespace {

// The nearest folder above `file` that exists, when this process may not write in it: the plain
// reason behind SQLite's "unable to open database file".
std::optional<fs::path> unwritableFolder(const fs::path& file) {
    std::error_code ec;
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder, ec)) {
            if (::access(folder.c_str(), W_OK | X_OK) != 0) return folder;
            return std::nullopt;
        }
        if (folder == folder.parent_path()) break;
    }
    return std::nullopt;
}

// In plain words, why no database can be had at `file`; SQLite's own reason when nothing plainer
// is found.
std::string whyUnopenable(const fs::path& file, const std::string& sqliteError) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return file.string() + " is " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file");
    for (fs::path above = file.parent_path(); !above.empty() && above != above.parent_path();
         above = above.parent_path()) {
        if (::stat(above.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return above.string() + " is a file, not a folder";
            break;
        }
    }
    if (auto folder = unwritableFolder(file)) return "the folder " + folder->string() + " is not writable";
    return sqliteError;
}

}  // namespace

std::shared_ptr<SqliteDefaults> SqliteDefaults::open(const fs::path& file, std::string domain,
                                                     platform::SystemLog* log, std::string* why) {
    OpenResult r = connect(file, log, std::nullopt, "");
    if (!r.db) {
        if (log) {
            log->log("Defaults database " + file.string() + " cannot be opened: " + r.error);
            if (auto folder = unwritableFolder(file))
                log->log("The folder " + folder->string() + " is not writable: the defaults " + domain +
                         " cannot be kept there");
        }
        if (why) *why = whyUnopenable(file, r.error);
        return nullptr;
    }
    auto d = std::shared_ptr<SqliteDefaults>(new SqliteDefaults(r.db, file, std::move(domain), log));
    d->device_ = r.device;
    d->inode_ = r.inode;
    sqlite3_busy_handler(r.db, &waitWhileBusy, d.get());
    return d;
}

std::shared_ptr<SqliteDefaults> SqliteDefaults::openReadOnly(const fs::path& file, std::string domain,
                                                             std::string& error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        // A writer may hold the file for a moment (a checkpoint): the first read waits for it too.
        sqlite3_busy_timeout(db, 5000);
        // Reading the schema is the first touch of the file: damage shows here.
        rc = sqlite3_exec(db, "SELECT count(*) FROM defaults", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    struct stat st {};
    auto d = std::shared_ptr<SqliteDefaults>(new SqliteDefaults(db, file, std::move(domain), nullptr));
    if (::stat(file.c_str(), &st) == 0) {
        d->device_ = st.st_dev;
        d->inode_ = st.st_ino;
    }
    d->readOnly_ = true;
    sqlite3_busy_handler(db, &waitWhileBusy, d.get());
    return d;
}

SqliteDefaults::SqliteDefaults(sqlite3* db, fs::path file, std::string domain, platform::SystemLog* log)
    : db_(db), file_(std::move(file)), domain_(std::move(domain)), log_(log) {}

SqliteDefaults::~SqliteDefaults() {
    // Whatever is queued is written before the connection closes.
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    if (writer_.joinable()) writer_.join();
    closeLocked();
}

void SqliteDefaults::closeLocked() const {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteDefaults::noteBusy(int tries) const {
    // A checkpoint is housekeeping: it never waits long for another process's readers.
    if (boundedWait_ && tries >= kCheckpointTries) return false;
    if (tries == 0) {
        busySince_ = std::chrono::steady_clock::now();
        busyReported_ = false;
    } else if (!busyReported_ && std::chrono::steady_clock::now() - busySince_ > kBusyReport) {
        busyReported_ = true;
        if (log_) log_->log("Defaults " + domain_ + ": another connection has held the lock for over 10 s; still waiting");
    }
    return true;
}

void SqliteDefaults::checkpointLocked() const {
    if (!db_ || readOnly_) return;
    boundedWait_ = true;
    // TRUNCATE copies the log into the database and cuts the log file to nothing; where another
    // process still reads, it gives up after a short wait and the next one tries again.
    (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    boundedWait_ = false;
}

void SqliteDefaults::compact() {
    waitForQueuedChanges();
    std::lock_guard lock(mutex_);
    if (ensureCurrentLocked()) checkpointLocked();
}

void SqliteDefaults::reconnectLocked(const std::string& damage) const {
    std::optional<std::pair<dev_t, ino_t>> damaged;
    if (!damage.empty()) damaged.emplace(device_, inode_);
    closeLocked();
    OpenResult r = connect(file_, log_, damaged, damage);
    if (!r.db) {
        if (log_) log_->log("Defaults database " + file_.string() + " cannot be opened: " + r.error);
        return;
    }
    db_ = r.db;
    device_ = r.device;
    inode_ = r.inode;
    sqlite3_busy_handler(db_, &waitWhileBusy, const_cast<SqliteDefaults*>(this));
}

bool SqliteDefaults::holdsCurrentFileLocked() const {
    struct stat st {};
    return db_ && ::stat(file_.c_str(), &st) == 0 && sameFile(st, device_, inode_) && st.st_size > 0;
}

bool SqliteDefaults::ensureCurrentLocked() const {
    // Another process may have found the file damaged and moved it aside (or someone replaced or
    // emptied it): the connection then holds a file nobody else sees, and must follow the path.
    if (holdsCurrentFileLocked() || readOnly_) return db_ != nullptr;
    struct stat st {};
    const bool emptied = db_ && ::stat(file_.c_str(), &st) == 0 && sameFile(st, device_, inode_);
    reconnectLocked(emptied ? "the file was emptied" : "");
    return db_ != nullptr;
}

sqlite3_stmt* SqliteDefaults::preparedLocked(const char* sql) const {
    // Preparing costs more than most reads; each connection keeps its few statements.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    statements_.emplace(sql, st);
    return st;
}

void SqliteDefaults::report(const char* what, int rc) const {
    if (log_) log_->log("Defaults " + domain_ + ": " + what + " failed: " + sqlite3_errstr(rc));
}

int SqliteDefaults::execLocked(const char* sql) const {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    // The busy handler waits for ever; a BUSY that still comes back (a snapshot that cannot be
    // upgraded) is tried again.
    while ((rc & 0xff) == SQLITE_BUSY) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    }
    return rc;
}

int SqliteDefaults::readLocked(const std::string& key, std::optional<DefaultsValue>& out) const {
    Statement st(preparedLocked(kSelectSql));
    if (!st) return sqlite3_errcode(db_);
    sqlite3_bind_text64(st.get(), 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    int rc = sqlite3_step(st.get());
    out.reset();
    if (rc == SQLITE_ROW) {
        out = columnValue(st.get(), 0, 1);
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int SqliteDefaults::writeLocked(const std::string& key, const std::optional<DefaultsValue>& value) {
    Statement st(preparedLocked(value ? kUpsertSql : kDeleteSql));
    if (!st) return sqlite3_errcode(db_);
    sqlite3_bind_text64(st.get(), 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (value) bindValue(st.get(), 2, 3, *value);
    int rc = sqlite3_step(st.get());
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::optional<DefaultsValue> SqliteDefaults::object(const std::string& key) const {
    waitForQueuedChanges();
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ensureCurrentLocked()) return std::nullopt;
        std::optional<DefaultsValue> value;
        int rc = readLocked(key, value);
        if (rc == SQLITE_OK) return value;
        if (!isDamage(rc)) {
            report("read", rc);
            return std::nullopt;
        }
        if (readOnly_) return std::nullopt;  // a reader never repairs
        reconnectLocked(sqlite3_errstr(rc));
    }
    return std::nullopt;
}

platform::WriteFailure SqliteDefaults::set(const std::string& key, const DefaultsValue& value) {
    waitForQueuedChanges();
    std::vector<Step> steps{{key, [&](std::optional<DefaultsValue>) { return std::optional<DefaultsValue>(value); }}};
    return transact(steps, false);
}

platform::WriteFailure SqliteDefaults::remove(const std::string& key) {
    waitForQueuedChanges();
    std::vector<Step> steps{{key, [](std::optional<DefaultsValue>) { return std::optional<DefaultsValue>(); }}};
    return transact(steps, false);
}

platform::WriteFailure SqliteDefaults::update(const std::string& key, const Change& change) {
    waitForQueuedChanges();
    std::vector<Step> steps{{key, change}};
    return transact(steps, true);
}

void SqliteDefaults::updateLater(const std::string& key, Change change) {
    if (readOnly_) return;
    {
        std::lock_guard lock(queueMutex_);
        queued_.push_back({key, std::move(change)});
        if (!writer_.joinable()) writer_ = std::thread([this] { writeQueued(); });
    }
    queueChanged_.notify_all();
}

void SqliteDefaults::writeQueued() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        queueChanged_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty()) return;  // stopping, and everything written
        std::vector<Step> batch(std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.end()));
        queued_.clear();
        writing_ = true;
        lock.unlock();
        // Everything queued so far in one transaction: under contention a batch costs one wait for
        // the lock instead of one per change.
        (void)transact(batch, true);  // a failure is in the system log
        lock.lock();
        writing_ = false;
        queueChanged_.notify_all();
    }
}

void SqliteDefaults::waitForQueuedChanges() const {
    std::unique_lock lock(queueMutex_);
    queueChanged_.wait(lock, [this] { return queued_.empty() && !writing_; });
}

platform::WriteFailure SqliteDefaults::transact(std::vector<Step>& steps, bool readFirst) {
    std::lock_guard lock(mutex_);
    if (readOnly_) return "the defaults were opened to read only";
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ensureCurrentLocked()) return "the database " + file_.string() + " cannot be opened";
        // IMMEDIATE takes the write lock up front, so each read below sees the value that the write
        // after it replaces.
        int rc = execLocked("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK && !holdsCurrentFileLocked()) {
            // Moved aside while this connection waited for the lock.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            continue;
        }
        // Steps on one key follow each other; the key is read once and written once.
        for (std::size_t i = 0; rc == SQLITE_OK && i < steps.size();) {
            const std::string& key = steps[i].key;
            std::optional<DefaultsValue> value;
            if (readFirst) rc = readLocked(key, value);
            std::size_t j = i;
            for (; rc == SQLITE_OK && j < steps.size() && steps[j].key == key; ++j) value = steps[j].change(std::move(value));
            if (rc == SQLITE_OK) rc = writeLocked(key, value);
            i = j;
        }
        // Checked again just before the commit: a write must land in the file everyone sees.
        if (rc == SQLITE_OK && !holdsCurrentFileLocked()) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            continue;
        }
        if (rc == SQLITE_OK) rc = execLocked("COMMIT");
        if (rc == SQLITE_OK) return std::nullopt;
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        // The frames of a write that did not fit stay in the log file and hold the space the user
        // frees next; a checkpoint gives it back to the file system.
        if ((rc & 0xff) == SQLITE_FULL) checkpointLocked();
        if (!isDamage(rc)) {
            report("write", rc);
            return std::string(sqlite3_errstr(rc));
        }
        reconnectLocked(sqlite3_errstr(rc));
    }
    report("write", SQLITE_CORRUPT);
    return std::string(sqlite3_errstr(SQLITE_CORRUPT));
}

SqliteDefaultsStore::SqliteDefaultsStore(platform::Containers& containers, platform::SystemLog* log,
                                         std::string standardDomain)
    : containers_(containers), log_(log), standardDomain_(std::move(standardDomain)) {}

std::optional<fs::path> SqliteDefaultsStore::fileFor(const std::string& domain) {
    bool plain = !domain.empty() && domain != "." && domain != "..";
    for (char c : domain) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        plain = plain && ok;
    }
    if (!plain) return std::nullopt;
    if (domain.rfind("group.", 0) == 0) {
        auto container = containers_.containerURL(domain);
        if (!container) return std::nullopt;
        return *container / "Library" / "Preferences" / (domain + ".sqlite");
    }
    return containers_.preferencesDirectory() / (domain + ".sqlite");
}

std::shared_ptr<platform::Defaults> SqliteDefaultsStore::openDomain(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (auto existing = open_[name].lock()) return existing;
    auto file = fileFor(name);
    if (!file) return nullptr;
    std::shared_ptr<platform::Defaults> d = SqliteDefaults::open(*file, name, log_);
    if (d) open_[name] = d;
    return d;
}

std::shared_ptr<platform::Defaults> SqliteDefaultsStore::suite(const std::string& name) { return openDomain(name); }

std::shared_ptr<platform::Defaults> SqliteDefaultsStore::standard() {
    std::lock_guard lock(mutex_);
    if (standardInMemory_) return standardInMemory_;
    if (auto existing = open_[standardDomain_].lock()) return existing;
    std::string why = "its name is not a plain identifier";
    std::shared_ptr<platform::Defaults> d;
    if (auto file = fileFor(standardDomain_)) d = SqliteDefaults::open(*file, standardDomain_, log_, &why);
    if (d) {
        open_[standardDomain_] = d;
        return d;
    }
    // The program works on without its own file: settings and history last as long as it runs.
    standardInMemory_ = std::make_shared<platform::MemoryDefaults>(standardDomain_);
    standardNotKept_ = why;
    if (log_)
        log_->log("Settings will not be kept: the defaults " + standardDomain_ + " cannot be stored (" + why +
                  "); running on the standard defaults in memory");
    return standardInMemory_;
}

std::optional<std::string> SqliteDefaultsStore::standardNotKept() const {
    std::lock_guard lock(mutex_);
    return standardNotKept_;
}

}  // namespace velmora::linux_backend
