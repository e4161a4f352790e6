// wabt's interpreter under the plugin sandbox. wabt runs a call to its end
// and has no fuel of its own, so a call is pushed onto a thread by hand and
// run in chunks of instructions, each chunk taken off the fuel; the start
// function is taken out of the module and run the same way. The members this
// needs are private, and are reached through pointers to members named in an
// explicit instantiation, where access is not checked.
#include "plugins/runtime/wabt/interp.hpp"

#include <wabt/binary-reader.h>
#include <wabt/error-formatter.h>
#include <wabt/interp/binary-reader-interp.h>
#include <wabt/interp/interp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace orvella::plugins::runtime::interp {

namespace wi = wabt::interp;

namespace reach {

template <typename Tag, typename Tag::type Member>
struct Reach {
    friend typename Tag::type reached(Tag) { return Member; }
};

// One tag per member: its pointer type, told apart by `N`. Each tag's
// `reached` is meant as a plain function, defined by its Reach.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
#endif
template <typename T, int N>
struct Tag {
    using type = T;
    friend type reached(Tag);
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using PushValues = Tag<void (wi::Thread::*)(const wi::ValueTypes&, const wi::Values&), 0>;
using PopValues = Tag<void (wi::Thread::*)(const wi::ValueTypes&, wi::Values*), 1>;
using PushCall = Tag<wi::RunResult (wi::Thread::*)(const wi::DefinedFunc&, wi::Trap::Ptr*), 2>;
using Frames = Tag<std::vector<wi::Frame> wi::Thread::*, 3>;
using Values = Tag<std::vector<wi::Value> wi::Thread::*, 4>;
using Desc = Tag<wi::ModuleDesc wi::Module::*, 5>;
using MemoryData = Tag<wi::Buffer wi::Memory::*, 6>;
using MemoryPages = Tag<wi::u64 wi::Memory::*, 7>;
using MemoryTypeOf = Tag<wi::MemoryType wi::Memory::*, 8>;

template struct Reach<PushValues, &wi::Thread::PushValues>;
template struct Reach<PopValues, &wi::Thread::PopValues>;
template struct Reach<PushCall, &wi::Thread::PushCall>;
template struct Reach<Frames, &wi::Thread::frames_>;
template struct Reach<Values, &wi::Thread::values_>;
template struct Reach<Desc, &wi::Module::desc_>;
template struct Reach<MemoryData, &wi::Memory::data_>;
template struct Reach<MemoryPages, &wi::Memory::pages_>;
template struct Reach<MemoryTypeOf, &wi::Memory::type_>;

}  // namespace reach

namespace {

// Instructions run between two looks at the fuel and the value stack: a run
// starts with small chunks, doubled up to the largest, since a chunk in which
// the function returns is charged whole (wabt does not say how much of it
// ran), so a short call costs little more fuel than it used.
constexpr std::uint64_t kFirstChunk = 1 << 10;
constexpr std::uint64_t kChunk = 1 << 20;
// Copies of a module's description, and memories, kept for the next stores
// (see Module).
constexpr std::size_t kMaxSpares = 1;

// Without bulk memory and reference types every instruction left costs
// O(1) but memory.grow, whose total the store's limit caps, so fuel (one per
// instruction) bounds a run's time: memory.fill, memory.copy, table.fill and
// the like would do work in proportion to an operand on one unit.
wabt::Features make_features() {
    wabt::Features value;
    value.disable_reference_types();
    value.disable_bulk_memory();
    return value;
}

const wabt::Features& features() {
    static const wabt::Features value = make_features();
    return value;
}

// Spares are kept only while small enough, and all of the process's
// together stay under a cap, so idle plugins hold little memory.
constexpr std::uint64_t kMaxSpareBytes = 64ULL << 20;
constexpr std::uint64_t kMaxAllSpareBytes = 256ULL << 20;
std::atomic<std::uint64_t> all_spare_bytes{0};

// Counts `bytes` among the spares when they fit under both caps.
bool reserve_spare(std::uint64_t bytes) {
    if (bytes > kMaxSpareBytes) {
        return false;
    }
    std::uint64_t held = all_spare_bytes.load(std::memory_order_relaxed);
    do {
        if (held + bytes > kMaxAllSpareBytes) {
            return false;
        }
    } while (!all_spare_bytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void release_spare(std::uint64_t bytes) {
    all_spare_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

std::string one_message(const wabt::Errors& errors) {
    std::string text = wabt::FormatErrorsToString(errors, wabt::Location::Type::Binary);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "; ";
        } else {
            out += c;
        }
    }
    return out.empty() ? "unreadable module" : out;
}

wi::ValueType value_type(ValType type) {
    return type == ValType::I32 ? wabt::Type(wabt::Type::I32) : wabt::Type(wabt::Type::I64);
}

wi::ValueTypes value_types(const std::vector<ValType>& types) {
    wi::ValueTypes out;
    out.reserve(types.size());
    for (ValType type : types) {
        out.push_back(value_type(type));
    }
    return out;
}

std::string type_list(const wi::ValueTypes& types) {
    std::string out = "(";
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += wi::GetName(types[i]);
    }
    return out + ")";
}

std::string type_text(const wi::FuncType& type) {
    return type_list(type.params) + " -> " + type_list(type.results);
}

std::uint64_t word(const wi::Value& value, wi::ValueType type) {
    if (type == wabt::Type::I32) {
        return value.Get<wi::u32>();
    }
    if (type == wabt::Type::I64) {
        return value.Get<wi::u64>();
    }
    return 0;
}

wi::Value value_of(std::uint64_t raw, wi::ValueType type) {
    if (type == wabt::Type::I64) {
        return wi::Value::Make(static_cast<wi::u64>(raw));
    }
    return wi::Value::Make(static_cast<wi::u32>(raw));
}

}  // namespace

struct Module {
    // Validated, with the store's limits written into its memories and
    // tables and without its start function, which `start` keeps.
    wi::ModuleDesc desc;
    std::optional<wi::Index> start;
    std::vector<std::string> exports;
    std::vector<ImportName> imports;
    // Most values one instruction can add to the stack: a function's locals.
    std::uint64_t widest_frame = 1;
    // Why no store can hold an instance of it, when that is so.
    std::string over_limits;

    // wabt's module takes its description by value, data segments and code
    // included; a store gives its copy back here when it ends, so the next
    // store (of up to kMaxSpares at a time) takes it instead of copying
    // `desc` again. wabt only reads the description.
    //
    // The same holds for the bytes of its memory: a fresh memory of wabt's
    // is a fresh allocation the system hands out page by page, which for a
    // large memory costs more than the rest of the set-up. So the module's
    // one memory is taken out of `desc` (into `memory`) and given to the
    // instance as its last import, made by the store from bytes an earlier
    // store left (cleared to zero) when there are some; data segments,
    // limits and exports work on it as on a memory of the module's own.
    //
    // A spare is kept only when it is at most kMaxSpareBytes and all the
    // process's spares stay within kMaxAllSpareBytes; the vectors are
    // reserved when the module is compiled, so giving back (in a store's
    // destructor) never allocates.
    std::optional<wi::MemoryType> memory;
    // About what a copy of `desc` holds: its code and data segments.
    std::uint64_t desc_bytes = 0;
    mutable std::mutex spares_lock;
    mutable std::vector<wi::ModuleDesc> spares;
    mutable std::vector<wi::Buffer> spare_memories;

    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
        release_spare(spares.size() * desc_bytes);
        for (const wi::Buffer& bytes : spare_memories) {
            release_spare(bytes.size());
        }
    }

    wi::ModuleDesc take_desc() const {
        {
            std::lock_guard<std::mutex> hold(spares_lock);
            if (!spares.empty()) {
                wi::ModuleDesc out = std::move(spares.back());
                spares.pop_back();
                release_spare(desc_bytes);
                return out;
            }
        }
        return desc;
    }
    void give_back(wi::ModuleDesc&& used) const {
        std::lock_guard<std::mutex> hold(spares_lock);
        if (spares.size() < kMaxSpares && reserve_spare(desc_bytes)) {
            spares.push_back(std::move(used));
        }
    }
    // `bytes` zero bytes.
    wi::Buffer take_memory(std::uint64_t bytes) const {
        wi::Buffer out;
        {
            std::lock_guard<std::mutex> hold(spares_lock);
            if (!spare_memories.empty()) {
                out = std::move(spare_memories.back());
                spare_memories.pop_back();
                release_spare(out.size());
            }
        }
        if (out.size() != bytes) {
            return wi::Buffer(bytes);
        }
        std::fill(out.begin(), out.end(), 0);
        return out;
    }
    // Kept only when the memory did not grow: a grown one's bytes are not
    // worth holding while no call runs.
    void give_back_memory(wi::Buffer&& used) const {
        if (!memory || used.size() != memory->limits.initial * kPageBytes) {
            return;
        }
        std::lock_guard<std::mutex> hold(spares_lock);
        if (spare_memories.size() < kMaxSpares && reserve_spare(used.size())) {
            spare_memories.push_back(std::move(used));
        }
    }
};

Compiled compile(const std::uint8_t* bytes, std::size_t size) {
    auto module = std::make_shared<Module>();
    wabt::Errors errors;
    const wabt::ReadBinaryOptions options(features(), nullptr, false, true, true);
    if (wabt::Failed(wi::ReadBinaryInterp("", bytes, size, options, &errors, &module->desc))) {
        return {nullptr, one_message(errors)};
    }
    wi::ModuleDesc& desc = module->desc;
    for (std::size_t i = 0; i < desc.funcs.size(); ++i) {
        const wi::FuncDesc& func = desc.funcs[i];
        std::uint64_t locals = func.type.params.size();
        for (const wi::LocalDesc& local : func.locals) {
            locals = std::max<std::uint64_t>(locals, local.end);
        }
        if (locals > kMaxFunctionLocals) {
            return {nullptr, "function " + std::to_string(i) + " has " + std::to_string(locals) +
                                 " parameters and locals, more than the " +
                                 std::to_string(kMaxFunctionLocals) + " allowed"};
        }
        module->widest_frame = std::max(module->widest_frame, locals);
    }
    if (!desc.starts.empty()) {
        module->start = desc.starts.front().func_index;
        desc.starts.clear();
    }
    if (desc.memories.size() > kMaxMemories) {
        module->over_limits = std::to_string(desc.memories.size()) + " memories, at most " +
                              std::to_string(kMaxMemories) + " allowed";
    }
    if (desc.tables.size() > kMaxTables) {
        module->over_limits = std::to_string(desc.tables.size()) + " tables, at most " +
                              std::to_string(kMaxTables) + " allowed";
    }
    for (wi::MemoryDesc& memory : desc.memories) {
        wabt::Limits& limits = memory.type.limits;
        if (limits.initial > kMaxMemoryPages) {
            module->over_limits = "a memory of " + std::to_string(limits.initial) +
                                  " pages, larger than the limit of " +
                                  std::to_string(kMaxMemoryPages) + " pages (512 MiB)";
        } else if (!limits.has_max || limits.max > kMaxMemoryPages) {
            limits.max = kMaxMemoryPages;
            limits.has_max = true;
        }
    }
    for (wi::TableDesc& table : desc.tables) {
        wabt::Limits& limits = table.type.limits;
        if (limits.initial > kMaxTableElements) {
            module->over_limits = "a table of " + std::to_string(limits.initial) +
                                  " elements, larger than the limit of " +
                                  std::to_string(kMaxTableElements);
        } else if (!limits.has_max || limits.max > kMaxTableElements) {
            limits.max = kMaxTableElements;
            limits.has_max = true;
        }
    }
    for (const wi::ExportDesc& exported : desc.exports) {
        module->exports.push_back(exported.type.name);
    }
    bool imports_memory = false;
    for (const wi::ImportDesc& import : desc.imports) {
        module->imports.push_back({import.type.module, import.type.name});
        imports_memory = imports_memory || import.type.type->kind == wi::ExternKind::Memory;
    }
    if (module->over_limits.empty() && desc.memories.size() == 1 && !imports_memory) {
        // Imported memories come first in the index space; with none, the
        // memory keeps its index 0.
        module->memory = desc.memories.front().type;
        desc.imports.push_back(
            wi::ImportDesc{wi::ImportType("", "memory", module->memory->Clone())});
        desc.memories.clear();
    }
    module->desc_bytes = desc.istream.end();
    for (const wi::DataDesc& data : desc.datas) {
        module->desc_bytes += data.data.size();
    }
    module->spares.reserve(kMaxSpares);
    module->spare_memories.reserve(kMaxSpares);
    return {std::move(module), {}};
}

const std::vector<std::string>& export_names(const Module& module) {
    return module.exports;
}

const std::vector<ImportName>& import_names(const Module& module) {
    return module.imports;
}

struct Session::Impl {
    explicit Impl(std::shared_ptr<const Module> m, std::uint64_t f)
        : module(std::move(m)), fuel(f), store(features()) {}
    ~Impl() {
        // Nothing runs any more: the description can serve the next store.
        if (compiled) {
            module->give_back(std::move(compiled.get()->*reached(reach::Desc{})));
        }
        if (own_memory) {
            module->give_back_memory(std::move(own_memory.get()->*reached(reach::MemoryData{})));
        }
    }

    std::shared_ptr<const Module> module;
    std::uint64_t fuel;
    // What host functions charged since the fuel was last taken from.
    std::uint64_t charged = 0;
    bool charges_ran_out = false;
    // First, so that every handle below lets go of it before it goes.
    wi::Store store;
    struct Definition {
        std::string module;
        std::string field;
        wi::HostFunc::Ptr func;
    };
    std::vector<Definition> definitions;
    wi::Module::Ptr compiled;
    wi::Memory::Ptr own_memory;  // made here for the module (see Module)
    wi::Instance::Ptr instance;
    wi::Memory::Ptr memory;
    std::vector<wi::Func::Ptr> functions;

    Outcome run(const wi::Func::Ptr& func, const wi::Values& params);
    // Takes `used` and the host functions' charges off the fuel.
    void take_fuel(std::uint64_t used) {
        fuel -= std::min(fuel, used);
        fuel -= std::min(fuel, charged);
        charged = 0;
    }
};

Session::Session(std::shared_ptr<const Module> module, std::uint64_t fuel)
    : impl_(std::make_unique<Impl>(std::move(module), fuel)) {}

Session::~Session() = default;

std::string Session::define(const std::string& module, const std::string& field,
                            Signature signature, HostFunction function) {
    wi::FuncType type(value_types(signature.params), value_types(signature.results));
    Impl* impl = impl_.get();
    auto callback = [impl, type, fn = std::move(function)](wi::Thread&, const wi::Values& params,
                                                           wi::Values& results,
                                                           wi::Trap::Ptr* trap) {
        std::vector<std::uint64_t> args(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            args[i] = word(params[i], type.params[i]);
        }
        std::vector<std::uint64_t> out(results.size());
        MemoryView view;
        const MemoryView* memory = nullptr;
        if (impl->memory) {
            view = {impl->memory->UnsafeData(), impl->memory->ByteSize()};
            memory = &view;
        }
        fn(memory, args, out);
        if (impl->charged > 0 && impl->charged >= impl->fuel) {
            // Its work used up the fuel: the run stops here.
            impl->charges_ran_out = true;
            *trap = wi::Trap::New(impl->store, "out of fuel");
            return wabt::Result::Error;
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            results[i] = value_of(out[i], type.results[i]);
        }
        return wabt::Result::Ok;
    };
    for (const Impl::Definition& definition : impl_->definitions) {
        if (definition.module == module && definition.field == field) {
            return "'" + module + "." + field + "' is defined already";
        }
    }
    impl_->definitions.push_back(
        {module, field, wi::HostFunc::New(impl_->store, type, std::move(callback))});
    return {};
}

Outcome Session::instantiate() {
    const Module& module = *impl_->module;
    if (!module.over_limits.empty()) {
        return {Outcome::Kind::Error, "the store's limits don't allow " + module.over_limits, {}};
    }
    wi::RefVec imports;
    for (const ImportName& import : module.imports) {
        auto found = std::find_if(impl_->definitions.begin(), impl_->definitions.end(),
                                  [&](const Impl::Definition& d) {
                                      return d.module == import.module && d.field == import.field;
                                  });
        if (found == impl_->definitions.end()) {
            return {Outcome::Kind::Error,
                    "unknown import '" + import.module + "." + import.field + "'",
                    {}};
        }
        imports.push_back(found->func.ref());
    }
    if (module.memory) {
        const wabt::Limits& limits = module.memory->limits;
        wabt::Limits empty = limits;
        empty.initial = 0;
        impl_->own_memory = wi::Memory::New(impl_->store, wi::MemoryType(empty));
        wi::Memory& memory = *impl_->own_memory;
        memory.*reached(reach::MemoryData{}) = module.take_memory(limits.initial * kPageBytes);
        memory.*reached(reach::MemoryPages{}) = limits.initial;
        (memory.*reached(reach::MemoryTypeOf{})).limits.initial = limits.initial;
        imports.push_back(impl_->own_memory.ref());
    }
    impl_->compiled = wi::Module::New(impl_->store, module.take_desc());
    const wi::Module::Ptr& compiled = impl_->compiled;
    wi::Trap::Ptr trap;
    impl_->instance = wi::Instance::Instantiate(impl_->store, compiled.ref(), imports, &trap);
    if (!impl_->instance) {
        return {Outcome::Kind::Trap, trap ? trap->message() : "instantiation failed", {}};
    }
    const std::vector<wi::ExportType>& types = compiled->export_types();
    const wi::RefVec& refs = impl_->instance->exports();
    for (std::size_t i = 0; i < types.size() && i < refs.size(); ++i) {
        if (types[i].name == "memory" && types[i].type->kind == wi::ExternKind::Memory) {
            impl_->memory = impl_->store.UnsafeGet<wi::Memory>(refs[i]);
            break;
        }
    }
    if (module.start && *module.start < impl_->instance->funcs().size()) {
        wi::Func::Ptr start =
            impl_->store.UnsafeGet<wi::Func>(impl_->instance->funcs()[*module.start]);
        return impl_->run(start, {});
    }
    return {};
}

bool Session::has_memory() const {
    return static_cast<bool>(impl_->memory);
}

MemoryView Session::memory() const {
    if (!impl_->memory) {
        return {};
    }
    return {impl_->memory->UnsafeData(), impl_->memory->ByteSize()};
}

Session::Lookup Session::function(const std::string& name, const Signature& signature) {
    if (!impl_->instance) {
        return {-1, "no instance"};
    }
    wi::Module::Ptr compiled = impl_->store.UnsafeGet<wi::Module>(impl_->instance->module());
    const std::vector<wi::ExportType>& types = compiled->export_types();
    const wi::RefVec& refs = impl_->instance->exports();
    for (std::size_t i = 0; i < types.size() && i < refs.size(); ++i) {
        if (types[i].name != name) {
            continue;
        }
        if (types[i].type->kind != wi::ExternKind::Func) {
            return {-1, std::string("the export '") + name + "' is a " +
                            wi::GetName(types[i].type->kind) + ", not a function"};
        }
        wi::Func::Ptr func = impl_->store.UnsafeGet<wi::Func>(refs[i]);
        const wi::FuncType wanted(value_types(signature.params), value_types(signature.results));
        if (func->type().params != wanted.params || func->type().results != wanted.results) {
            return {-1, "type mismatch: expected " + type_text(wanted) + ", found " +
                            type_text(func->type())};
        }
        impl_->functions.push_back(func);
        return {static_cast<int>(impl_->functions.size() - 1), {}};
    }
    return {-1, "the module exports nothing named '" + name + "'"};
}

Outcome Session::call(int handle, const std::vector<std::uint64_t>& args) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= impl_->functions.size()) {
        return {Outcome::Kind::Error, "no such function", {}};
    }
    const wi::Func::Ptr& func = impl_->functions[static_cast<std::size_t>(handle)];
    const wi::ValueTypes& types = func->type().params;
    if (args.size() != types.size()) {
        return {Outcome::Kind::Error, "wrong number of arguments", {}};
    }
    wi::Values params;
    params.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        params.push_back(value_of(args[i], types[i]));
    }
    return impl_->run(func, params);
}

std::uint64_t Session::fuel_left() const {
    return impl_->fuel;
}

void Session::charge(std::uint64_t units) {
    // Held at the fuel, which is all the run can be charged.
    impl_->charged += std::min(units, impl_->fuel - std::min(impl_->charged, impl_->fuel));
}

Outcome Session::Impl::run(const wi::Func::Ptr& func, const wi::Values& params) {
    const wi::FuncType& type = func->type();
    wi::Trap::Ptr trap;
    wi::Values results;
    auto finish = [&]() {
        Outcome out;
        for (std::size_t i = 0; i < results.size() && i < type.results.size(); ++i) {
            out.results.push_back(word(results[i], type.results[i]));
        }
        return out;
    };
    auto trapped = [&](const char* fallback) {
        return Outcome{Outcome::Kind::Trap, trap ? trap->message() : std::string(fallback), {}};
    };
    wi::Thread thread(store);
    if (func->kind() != wi::ObjectKind::DefinedFunc) {
        // A host function exported again: it runs at once, on no fuel.
        const bool failed = wabt::Failed(func->Call(thread, params, results, &trap));
        take_fuel(0);
        if (charges_ran_out) {
            return {Outcome::Kind::OutOfFuel, "out of fuel", {}};
        }
        if (failed) {
            return trapped("the host function failed");
        }
        return finish();
    }
    {
        // The call stack is full at this many frames (wabt traps when no
        // room is left), so recursion ends in a trap, not in memory use.
        std::vector<wi::Frame> frames;
        frames.reserve(kMaxCallDepth);
        (thread.*reached(reach::Frames{})).swap(frames);
    }
    const std::vector<wi::Value>& values = thread.*reached(reach::Values{});
    (thread.*reached(reach::PushValues{}))(type.params, params);
    wi::DefinedFunc::Ptr defined = store.UnsafeGet<wi::DefinedFunc>(func.ref());
    if ((thread.*reached(reach::PushCall{}))(*defined, &trap) == wi::RunResult::Trap) {
        return trapped("call stack exhausted");
    }
    std::uint64_t largest = kFirstChunk;
    for (;;) {
        if (fuel == 0) {
            return {Outcome::Kind::OutOfFuel, "out of fuel", {}};
        }
        if (values.size() > kMaxStackValues) {
            return {Outcome::Kind::Trap, "value stack exhausted", {}};
        }
        // No one instruction adds more than a frame's locals, so the stack
        // can pass its bound by one frame at most before the next look.
        const std::uint64_t room = (kMaxStackValues - values.size()) / module->widest_frame;
        const std::uint64_t chunk = std::min({fuel, largest, std::max<std::uint64_t>(room, 1)});
        largest = std::min(largest * 2, kChunk);
        const wi::RunResult result = thread.Run(static_cast<int>(chunk), &trap);
        take_fuel(chunk);
        if (charges_ran_out) {
            return {Outcome::Kind::OutOfFuel, "out of fuel", {}};
        }
        switch (result) {
            case wi::RunResult::Ok:
                continue;
            case wi::RunResult::Return:
                (thread.*reached(reach::PopValues{}))(type.results, &results);
                return finish();
            case wi::RunResult::Trap:
                return trapped("trap");
            case wi::RunResult::Exception:
                return {Outcome::Kind::Trap, "uncaught exception", {}};
        }
    }
}

}  // namespace orvella::plugins::runtime::interp
