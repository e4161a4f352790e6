#pragma once
// The WebAssembly interpreter under `wasm` plugins (wabt), reached only through
// this header. wabt's interpreter headers compile as C++17 only, so no wabt type
// shows here and this header itself is C++17.
//
// A `Module` is decoded and validated once and then only read, by any number of
// sessions on any threads at the same time. A `Session` is one call's store:
// its own memory, tables and globals, the host functions defined for it, and
// one fuel budget drawn on by everything it runs.
//
// Fuel is one unit per wabt instruction, charged by chunks of instructions; a
// run is charged its last chunk whole, so it pays at most twice what it ran
// plus 1024. The modules read have no bulk-memory or reference-types
// instructions, so each instruction is O(1) work but memory.grow, whose total
// is capped. Host functions charge their own work with `Session::charge`; a
// host function after which the fuel is used up stops the run.
//
// The store's limits are kept here: one memory of at most `kMaxMemoryPages`
// pages, at most `kMaxTables` tables of at most `kMaxTableElements` elements;
// a memory.grow or table.grow past them yields -1 to the module. Recursion
// stops with a trap once `kMaxCallDepth` frames are active, and the value
// stack is held to about `kMaxStackValues` values, so a runaway module traps
// instead of exhausting the process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvella::plugins::runtime::interp {

inline constexpr std::uint64_t kPageBytes = 65536;
inline constexpr std::uint64_t kMaxMemoryPages = 8192;  // 512 MiB
inline constexpr std::uint64_t kMaxTableElements = 100000;
inline constexpr std::size_t kMaxMemories = 1;
inline constexpr std::size_t kMaxTables = 16;
inline constexpr std::size_t kMaxCallDepth = 1000;
inline constexpr std::size_t kMaxStackValues = 1000000;
// A function's parameters and locals together; more could not fit the value
// stack in a few frames anyway.
inline constexpr std::uint64_t kMaxFunctionLocals = 50000;

struct Module;

struct Compiled {
    std::shared_ptr<const Module> module;  // null on failure
    std::string error;                     // the decoder's or validator's message
};
Compiled compile(const std::uint8_t* bytes, std::size_t size);

struct ImportName {
    std::string module;
    std::string field;
};
// The module's export names and imports, in the module's order.
const std::vector<std::string>& export_names(const Module& module);
const std::vector<ImportName>& import_names(const Module& module);

enum class ValType : std::uint8_t { I32, I64 };
struct Signature {
    std::vector<ValType> params;
    std::vector<ValType> results;
};

// The bytes of the instance's memory while a host function runs.
struct MemoryView {
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// Arguments and results as raw words (an i32 in the low 32 bits). `memory` is
// null when the instance has no export `memory` that is a memory. A host
// function must not throw.
using HostFunction =
    std::function<void(const MemoryView* memory, const std::vector<std::uint64_t>& args,
                       std::vector<std::uint64_t>& results)>;

struct Outcome {
    enum class Kind : std::uint8_t {
        Ok,
        OutOfFuel,
        Trap,   // a WebAssembly trap: bounds, unreachable, stack exhaustion, ...
        Error,  // anything else, say a link failure
    };
    Kind kind = Kind::Ok;
    std::string message;
    std::vector<std::uint64_t> results;
};

class Session {
  public:
    Session(std::shared_ptr<const Module> module, std::uint64_t fuel);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Defines the import `module`.`field`; an empty text when it was defined.
    std::string define(const std::string& module, const std::string& field, Signature signature,
                       HostFunction function);
    // Instantiates the module with the definitions, then runs its start
    // function, if any, under the fuel.
    Outcome instantiate();
    // The instance's export `memory`, when there is one and it is a memory.
    bool has_memory() const;
    MemoryView memory() const;
    // An exported function of exactly this signature: its handle (>= 0), or
    // -1 and the reason.
    struct Lookup {
        int handle = -1;
        std::string error;
    };
    Lookup function(const std::string& name, const Signature& signature);
    Outcome call(int handle, const std::vector<std::uint64_t>& args);
    std::uint64_t fuel_left() const;
    // Takes `units` of fuel for a host function's work, while it runs.
    void charge(std::uint64_t units);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvella::plugins::runtime::interp
