#include "velmora/linux/SqliteDefaults.hpp"

#include <sqlite3.h>

#include <ctime>
#include <limits>
#include <string_view>

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Date;
using platform::DefaultsValue;

namespace {

// How each type is tagged in the `kind` column. Stored files depend on these numbers.
enum Kind : int { kBool = 1, kFloat = 2, kDouble = 3, kInteger = 4, kString = 5, kDate = 6, kData = 7 };

constexpr int kBusyTimeoutMs = 10000;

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
};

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
    sqlite3_busy_timeout(r.db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(r.db, 1);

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
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            rc = (text && std::string_view(text) == "ok") ? SQLITE_OK : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return fail(rc);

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

std::shared_ptr<SqliteDefaults> SqliteDefaults::open(const fs::path& file, std::string domain,
                                                     platform::SystemLog* log) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    OpenResult r = tryOpen(file);
    if (!r.db && r.damaged) {
        // Keep the damaged file for inspection and start with an empty domain.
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
            log->log("Defaults database " + file.string() + " is damaged (" + r.error + "); moved it to " +
                     aside.string() + " and started a new one");
        }
        r = tryOpen(file);
    }
    if (!r.db) {
        if (log) log->log("Defaults database " + file.string() + " cannot be opened: " + r.error);
        return nullptr;
    }
    return std::shared_ptr<SqliteDefaults>(new SqliteDefaults(r.db, file, std::move(domain), log));
}

SqliteDefaults::SqliteDefaults(sqlite3* db, fs::path file, std::string domain, platform::SystemLog* log)
    : db_(db), file_(std::move(file)), domain_(std::move(domain)), log_(log) {}

SqliteDefaults::~SqliteDefaults() {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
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

bool SqliteDefaults::exec(const char* sql) const {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) report(sql, rc);
    return rc == SQLITE_OK;
}

std::optional<DefaultsValue> SqliteDefaults::readLocked(const std::string& key) const {
    Statement st(preparedLocked(kSelectSql));
    if (!st) {
        report("read", sqlite3_errcode(db_));
        return std::nullopt;
    }
    sqlite3_bind_text64(st.get(), 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) return columnValue(st.get(), 0, 1);
    if (rc != SQLITE_DONE) report("read", rc);
    return std::nullopt;
}

bool SqliteDefaults::writeLocked(const std::string& key, const std::optional<DefaultsValue>& value) {
    Statement st(preparedLocked(value ? kUpsertSql : kDeleteSql));
    if (!st) {
        report("write", sqlite3_errcode(db_));
        return false;
    }
    sqlite3_bind_text64(st.get(), 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (value) bindValue(st.get(), 2, 3, *value);
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) {
        report("write", rc);
        return false;
    }
    return true;
}

std::optional<DefaultsValue> SqliteDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return readLocked(key);
}

void SqliteDefaults::set(const std::string& key, const DefaultsValue& value) {
    std::lock_guard lock(mutex_);
    writeLocked(key, value);
}

void SqliteDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    writeLocked(key, std::nullopt);
}

void SqliteDefaults::update(const std::string& key,
                            const std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>& change) {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock up front, so the read below sees the value that the write replaces.
    if (!exec("BEGIN IMMEDIATE")) return;
    auto next = change(readLocked(key));
    if (writeLocked(key, next)) {
        if (exec("COMMIT")) return;
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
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

std::shared_ptr<platform::Defaults> SqliteDefaultsStore::standard() { return openDomain(standardDomain_); }

}  // namespace velmora::linux_backend
