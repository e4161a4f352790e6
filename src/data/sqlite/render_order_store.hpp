#pragma once
// A disposable, file-backed store that keeps drawable shapes with a numeric
// priority and hands them back sorted by it, so a layer's shapes can be drawn
// in depth order without holding them all in memory.
//
// Each store is an SQLite database in a folder of its own under the system's
// temporary folder ("orvella-render-" and six random letters and digits). The
// whole life of a store is one transaction that is never committed; memory
// stays bounded (about 2 MiB of page cache, sorting structures on disk) and
// the database never grows beyond 4 GiB. One thread uses a store; dropping it
// closes the database and deletes the folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvella::data {

class RenderOrderStore;

// Creates the folder, opens the database and sets it up. A folder that cannot
// be created gives the system's error text; an open or setup failure gives
// "render ordering: " and the database's message, with the folder removed.
base::Result<RenderOrderStore> open_render_order_store();

class RenderOrderStore {
  public:
    // Receives one payload; an error ends the read with that error.
    using Visit = std::function<base::Result<void>(std::span<const std::uint8_t> payload)>;

    RenderOrderStore(RenderOrderStore&& other) noexcept;
    RenderOrderStore& operator=(RenderOrderStore&& other) noexcept;
    RenderOrderStore(const RenderOrderStore&) = delete;
    RenderOrderStore& operator=(const RenderOrderStore&) = delete;
    // Closes the database and deletes the folder (a failure to delete is ignored).
    ~RenderOrderStore();

    // Adds one shape. Smaller priorities come back first; equal ones in the
    // order they were inserted. A NaN priority is refused. Errors (also a full
    // store or disk) are "render ordering: " and the database's message.
    base::Result<void> insert(double priority, std::span<const std::uint8_t> payload);
    // Hands every payload to `visit` in priority order. The rows stay: a
    // second read gives the same sequence.
    base::Result<void> read_in_order(const Visit& visit);

    // The store's own folder (deleted when the store is dropped).
    const std::filesystem::path& folder() const { return folder_; }

  private:
    friend base::Result<RenderOrderStore> open_render_order_store();
    RenderOrderStore(sqlite3* db, std::filesystem::path folder)
        : db_(db), folder_(std::move(folder)) {}
    void close() noexcept;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    std::filesystem::path folder_;
};

}  // namespace orvella::data
