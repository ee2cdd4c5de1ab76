#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "velmora/platform/Containers.hpp"
#include "velmora/platform/Defaults.hpp"
#include "velmora/platform/SystemLog.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::linux_backend {

/// One defaults domain in one SQLite database file (WAL), so that several processes can read and
/// write it at once. A file that is not a sound database (an emptied one included) is moved aside
/// with a time-stamped name and replaced by a fresh one; the system log says so. Before each read
/// and around each write the connection checks that the path still names the file it holds (device
/// and inode), and follows the path when another process has moved the file aside. A write waits for
/// another connection's lock as long as it takes.
class SqliteDefaults : public platform::Defaults {
public:
    /// Opens or creates the database; nullptr when no usable database can be had at that path.
    static std::shared_ptr<SqliteDefaults> open(const std::filesystem::path& file, std::string domain,
                                                platform::SystemLog* log, std::string* why = nullptr);
    /// Opens an existing database to read only: nothing is created, checked beyond opening, or
    /// repaired. nullptr (and `error` says why) when there is no such file or it does not open.
    static std::shared_ptr<SqliteDefaults> openReadOnly(const std::filesystem::path& file, std::string domain,
                                                        std::string& error);
    ~SqliteDefaults() override;

    std::string domain() const override { return domain_; }
    std::optional<platform::DefaultsValue> object(const std::string& key) const override;
    platform::WriteFailure set(const std::string& key, const platform::DefaultsValue& value) override;
    platform::WriteFailure remove(const std::string& key) override;
    using Change = std::function<std::optional<platform::DefaultsValue>(std::optional<platform::DefaultsValue>)>;
    platform::WriteFailure update(const std::string& key, const Change& change) override;
    /// Queued on the domain's writer thread (started on first use); see `platform::Defaults`.
    void updateLater(const std::string& key, Change change) override;

    const std::filesystem::path& file() const { return file_; }

    /// Empties the write-ahead log into the database and cuts its file to nothing (a TRUNCATE
    /// checkpoint), after what this process queued; gives up after some 100 ms when another process
    /// still reads.
    void compact() override;

    /// The busy handler's report: `tries` counts from 0 for each wait. False: stop waiting.
    bool noteBusy(int tries) const;

private:
    SqliteDefaults(sqlite3* db, std::filesystem::path file, std::string domain, platform::SystemLog* log);
    struct Step {
        std::string key;
        Change change;
    };
    /// The steps in one write transaction, retried when the file moved or turned out damaged.
    platform::WriteFailure transact(std::vector<Step>& steps, bool readFirst);
    void writeQueued();
    /// Until everything this process queued has been written.
    void waitForQueuedChanges() const;
    int readLocked(const std::string& key, std::optional<platform::DefaultsValue>& out) const;
    int writeLocked(const std::string& key, const std::optional<platform::DefaultsValue>& value);
    int execLocked(const char* sql) const;
    sqlite3_stmt* preparedLocked(const char* sql) const;
    void report(const char* what, int rc) const;
    bool holdsCurrentFileLocked() const;
    bool ensureCurrentLocked() const;
    /// Opens the path again; with `damage`, the file this connection holds is moved aside first
    /// (when it is still the one at the path).
    void reconnectLocked(const std::string& damage) const;
    void closeLocked() const;
    void checkpointLocked() const;

    mutable sqlite3* db_;
    std::filesystem::path file_;
    std::string domain_;
    platform::SystemLog* log_;
    // The file the connection holds, to notice when the path names another one.
    mutable dev_t device_ = 0;
    mutable ino_t inode_ = 0;
    mutable std::chrono::steady_clock::time_point busySince_;
    mutable bool busyReported_ = false;
    mutable bool boundedWait_ = false;
    bool readOnly_ = false;
    // One connection per domain and process; SQLite connections must not run two statements or
    // transactions from different threads at once.
    mutable std::mutex mutex_;
    mutable std::map<const char*, sqlite3_stmt*> statements_;

    // Changes queued by updateLater, written in order by `writer_`.
    mutable std::mutex queueMutex_;
    mutable std::condition_variable queueChanged_;
    std::deque<Step> queued_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

/// Domains under the preferences folder; a suite named after an application group lives in that
/// group's container (Library/Preferences), so every program of the group finds the same file.
class SqliteDefaultsStore : public platform::DefaultsStore {
public:
    SqliteDefaultsStore(platform::Containers& containers, platform::SystemLog* log, std::string standardDomain);
    std::shared_ptr<platform::Defaults> suite(const std::string& name) override;
    /// The standard domain; when its file cannot be opened, defaults in memory (the system log says
    /// so once, and why).
    std::shared_ptr<platform::Defaults> standard() override;
    std::optional<std::string> standardNotKept() const override;

    /// Where the database of a domain lives; nullopt for a name that is not a plain identifier.
    std::optional<std::filesystem::path> fileFor(const std::string& domain);

private:
    std::shared_ptr<platform::Defaults> openDomain(const std::string& name);
    platform::Containers& containers_;
    platform::SystemLog* log_;
    std::string standardDomain_;
    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<platform::Defaults>> open_;
    // The standard domain held in memory, and why, once its file turned out unusable.
    std::shared_ptr<platform::Defaults> standardInMemory_;
    std::optional<std::string> standardNotKept_;
};

}  // namespace velmora::linux_backend
