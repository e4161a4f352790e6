// Reading plugin.json into the manifest's records.
//
// Every record is one table for the record engine, read in one forward pass
// straight from the text. The two untagged forms (`run` and a group item) are
// the only values looked at twice: each is taken whole from the text first
// (its nesting counted against the document's limit), then tried form by
// form on those bytes alone.
#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/record.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins {
namespace {

// The order has to follow the enumerators of Runtime, because runtime_name uses the enumerator's
// value as the index: Runtime::Process is 1 and gives "process". A new runtime needs its name
// added here at the same position.
constexpr std::string_view kRuntimeNames[] = {"wasm", "process", "skills"};
// Tied to the order of Permission in the same way: Permission::Network is 2 and gives "network".
constexpr std::string_view kPermissionNames[] = {"edit", "files", "network"};

}  // namespace
}  // namespace orvella::plugins

namespace orvella::base::record {

namespace {

namespace p = orvella::plugins;

// Built on the same arrays the name functions index, so the spelling used in JSON and the one
// shown elsewhere come from one table.
constexpr EnumInfo kRuntime{p::kRuntimeNames, {}};
constexpr EnumInfo kPermission{p::kPermissionNames, {}};

using RuntimeCodec = UnitEnum<p::Runtime, kRuntime>;
using PermissionCodec = UnitEnum<p::Permission, kPermission>;

// Whether `body` reads the bytes of one captured value whole.
template <class F>
bool reads_whole(std::string_view bytes, F&& body) {
    // Only success or failure survives the conversion to bool; the message of a failed attempt is
    // dropped here, which is why the untagged readers raise one of their own.
    return static_cast<bool>(read_text(bytes, std::forward<F>(body)));
}

// `run`: the list form, else the per-platform object; whatever went wrong
// inside, a value of neither form gets the one message, placed after it.
struct RunCodec {
    static void read(In& in, p::RunDecl& v);
};

// A group item: a reference text, else a menu.
struct ItemCodec {
    static void read(In& in, p::ItemDecl& v);
};

}  // namespace

// Each of these makes the plain Codec of a type its record reader, so a field or list of that type
// needs no codec named in its schema. They stand ahead of the schemas because a specialization has
// to be declared before the first use that would instantiate it.
template <>
struct Codec<p::PythonDecl> : Rec<p::PythonDecl> {};
template <>
struct Codec<p::RunByPlatform> : Rec<p::RunByPlatform> {};
template <>
struct Codec<p::CommandDecl> : Rec<p::CommandDecl> {};
template <>
struct Codec<p::ParamDecl> : Rec<p::ParamDecl> {};
template <>
struct Codec<p::ToolDecl> : Rec<p::ToolDecl> {};
template <>
struct Codec<p::MenuDecl> : Rec<p::MenuDecl> {};
template <>
struct Codec<p::GroupDecl> : Rec<p::GroupDecl> {};
template <>
struct Codec<p::TabDecl> : Rec<p::TabDecl> {};
template <>
struct Codec<p::PanelItemDecl> : Rec<p::PanelItemDecl> {};
template <>
struct Codec<p::PanelDecl> : Rec<p::PanelDecl> {};
template <>
struct Codec<p::Manifest> : Rec<p::Manifest> {};

template <>
struct Schema<p::PythonDecl> {
    static constexpr std::string_view name = "PythonDecl";
    // In these tables `opt` goes with std::optional members, while `def` goes with plain members
    // whose initial value in manifest.hpp is meaningful, such as "3.12" for the version.
    static constexpr auto fields = std::tuple{
        def("version", &p::PythonDecl::version),
        def("requirements", &p::PythonDecl::requirements),
    };
};

template <>
struct Schema<p::RunByPlatform> {
    static constexpr std::string_view name = "ByPlatform";
    // Two members can't carry their key's name: `default` is a C++ keyword, and `linux` is a
    // predefined macro in GNU dialects.
    static constexpr auto fields = std::tuple{
        opt("windows", &p::RunByPlatform::windows),
        opt("macos", &p::RunByPlatform::macos),
        opt("linux", &p::RunByPlatform::linux_list),
        opt("default", &p::RunByPlatform::fallback),
    };
};

template <>
struct Schema<p::CommandDecl> {
    static constexpr std::string_view name = "CommandDecl";
    static constexpr auto fields = std::tuple{
        req("id", &p::CommandDecl::id),         req("label", &p::CommandDecl::label),
        def("help", &p::CommandDecl::help),     def("icon", &p::CommandDecl::icon),
        def("params", &p::CommandDecl::params),
    };
};

template <>
struct Schema<p::ParamDecl> {
    static constexpr std::string_view name = "ParamDecl";
    // `kind` is bound as plain text and not through an enum codec, unlike `runtime` in the
    // manifest, so an unknown kind gets through reading and is left to the manifest checks.
    static constexpr auto fields = std::tuple{
        req("name", &p::ParamDecl::name),
        req("label", &p::ParamDecl::label),
        req("kind", &p::ParamDecl::kind),
        def("required", &p::ParamDecl::required),
        opt("default", &p::ParamDecl::default_value),
        def("choices", &p::ParamDecl::choices),
        def("extensions", &p::ParamDecl::extensions),
        def("help", &p::ParamDecl::help),
    };
};

template <>
struct Schema<p::ToolDecl> {
    static constexpr std::string_view name = "ToolDecl";
    static constexpr auto fields = std::tuple{
        req("id", &p::ToolDecl::id),           req("name", &p::ToolDecl::name),
        def("summary", &p::ToolDecl::summary), def("toolbox", &p::ToolDecl::toolbox),
        def("params", &p::ToolDecl::params),
    };
};

template <>
struct Schema<p::MenuDecl> {
    static constexpr std::string_view name = "MenuDecl";
    static constexpr auto fields = std::tuple{
        req("menu", &p::MenuDecl::menu),
        def("icon", &p::MenuDecl::icon),
        def("help", &p::MenuDecl::help),
        req("items", &p::MenuDecl::items),
    };
};

template <>
struct Schema<p::GroupDecl> {
    static constexpr std::string_view name = "GroupDecl";
    // ItemDecl is a bare std::variant with no Codec of its own here, so the list has to name
    // ItemCodec as its element reader.
    static constexpr auto fields = std::tuple{
        req("label", &p::GroupDecl::label),
        req<List<p::ItemDecl, ItemCodec>>("items", &p::GroupDecl::items),
    };
};

template <>
struct Schema<p::TabDecl> {
    static constexpr std::string_view name = "TabDecl";
    static constexpr auto fields = std::tuple{
        req("label", &p::TabDecl::label),
        req("groups", &p::TabDecl::groups),
    };
};

template <>
struct Schema<p::PanelItemDecl> {
    static constexpr std::string_view name = "PanelItemDecl";
    // Only `kind` is required. An item without `id` keeps the empty string, which is what
    // effective_id tests for.
    static constexpr auto fields = std::tuple{
        req("kind", &p::PanelItemDecl::kind),
        def("id", &p::PanelItemDecl::id),
        def("label", &p::PanelItemDecl::label),
        def("help", &p::PanelItemDecl::help),
        def("text", &p::PanelItemDecl::text),
        def("command", &p::PanelItemDecl::command),
        opt("default", &p::PanelItemDecl::default_value),
        def("min", &p::PanelItemDecl::min),
        def("max", &p::PanelItemDecl::max),
        def("steps", &p::PanelItemDecl::steps),
    };
};

template <>
struct Schema<p::PanelDecl> {
    static constexpr std::string_view name = "PanelDecl";
    static constexpr auto fields = std::tuple{
        req("title", &p::PanelDecl::title), def("icon", &p::PanelDecl::icon),
        def("help", &p::PanelDecl::help),   def("state", &p::PanelDecl::state),
        req("items", &p::PanelDecl::items),
    };
};

template <>
struct Schema<p::Manifest> {
    static constexpr std::string_view name = "Manifest";
    // The positions matter as well as the keys, since the array form is read in this order:
    // element 0 is `id`, element 8 `runtime`, element 9 `run`. A field inserted in the middle
    // shifts the ones after it. The enum and untagged fields name their codecs explicitly.
    static constexpr auto fields = std::tuple{
        req("id", &p::Manifest::id),
        req("name", &p::Manifest::name),
        req("version", &p::Manifest::version),
        def("description", &p::Manifest::description),
        def("author", &p::Manifest::author),
        def("homepage", &p::Manifest::homepage),
        def("license", &p::Manifest::license),
        def("entry", &p::Manifest::entry),
        def<RuntimeCodec>("runtime", &p::Manifest::runtime),
        opt<Opt<p::RunDecl, RunCodec>>("run", &p::Manifest::run),
        opt("python", &p::Manifest::python),
        def("abi", &p::Manifest::abi),
        def("minOrvellaVersion", &p::Manifest::min_orvella_version),
        def<List<p::Permission, PermissionCodec>>("permissions", &p::Manifest::permissions),
        def("commands", &p::Manifest::commands),
        def("tools", &p::Manifest::tools),
        opt("tab", &p::Manifest::tab),
        opt("panel", &p::Manifest::panel),
        def("skills", &p::Manifest::skills),
        def("i18n", &p::Manifest::i18n),
    };
};

namespace {

// ["python", "main.py"] is taken by the list form; {"linux": ["./tool"]} fails as a list and is
// then read as the object; a bare "python" fits neither. An empty array already matches the list
// form, and is only refused later, when RunDecl::program finds no program in it.
void RunCodec::read(In& in, p::RunDecl& v) {
    // Capturing first moves the main reader past the value, so both attempts can start from its
    // first byte, and a failure in one doesn't disturb the main reader.
    const std::string_view bytes = in.capture_value();
    // Each form is read into a local and moved into `v` only on success, so a half-read list never
    // reaches the record.
    p::ArgList list;
    if (reads_whole(bytes, [&](In& sub) { Codec<p::ArgList>::read(sub, list); })) {
        v.form = std::move(list);
        return;
    }
    p::RunByPlatform by;
    if (reads_whole(bytes, [&](In& sub) { read_record(sub, by); })) {
        v.form = std::move(by);
        return;
    }
    in.fail_here("data did not match any variant of untagged enum RunDecl");
}

// "tool:clip" becomes a reference, {"menu": "More", "items": ["a"]} a menu, and a number fails
// both attempts.
void ItemCodec::read(In& in, p::ItemDecl& v) {
    const std::string_view bytes = in.capture_value();
    std::string reference;
    // The first byte decides whether the string form is worth trying, so an object goes straight
    // to the menu reader. Calling front() relies on the captured value having at least one byte,
    // as a JSON value does.
    if (bytes.front() == '"' &&
        reads_whole(bytes, [&](In& sub) { reference.assign(sub.string()); })) {
        v = std::move(reference);
        return;
    }
    p::MenuDecl menu;
    if (reads_whole(bytes, [&](In& sub) { read_record(sub, menu); })) {
        v = std::move(menu);
        return;
    }
    in.fail_here("data did not match any variant of untagged enum ItemDecl");
}

}  // namespace

}  // namespace orvella::base::record

namespace orvella::plugins {

// The argument has to be a declared enumerator, since it indexes the table directly. The view
// points at a string literal and stays valid for the whole run.
std::string_view runtime_name(Runtime runtime) {
    return kRuntimeNames[static_cast<std::size_t>(runtime)];
}

std::string_view permission_name(Permission permission) {
    return kPermissionNames[static_cast<std::size_t>(permission)];
}

// Keeps the input's order and repeats: Files, Edit, Files gives "files", "edit", "files". An empty
// span gives an empty list.
std::vector<std::string> permission_names(std::span<const Permission> permissions) {
    std::vector<std::string> names;
    names.reserve(permissions.size());
    for (const Permission permission : permissions) names.emplace_back(permission_name(permission));
    return names;
}

// A button with command "run" and no id is known as "run"; a slider without an id yields the empty
// string. The result refers to a member, so it's valid only while the item lives and is unchanged.
const std::string& PanelItemDecl::effective_id() const {
    if (id.empty() && kind == "button") return command;
    return id;
}

// A linear search, so neither the order of the declared permissions nor a repeat affects the
// answer; an empty list grants nothing.
bool Manifest::has_permission(Permission permission) const {
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

// Names no codec, unlike PluginState::parse, because Manifest has its Codec specialization above;
// nested records are reached from there through their schemas.
base::Result<Manifest> Manifest::parse(std::string_view text) {
    return base::record::from_text<Manifest>(text);
}

}  // namespace orvella::plugins
