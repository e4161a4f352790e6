#include "assistant/chatgpt/store.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

const StoredAccount* SignInStore::active_account() const {
    throw std::logic_error("Placeholder until its writer lands");
}
FileLock::FileLock(FileLock&&) noexcept {}
FileLock& FileLock::operator=(FileLock&&) noexcept {
    return *this;
}
FileLock::~FileLock() {}
std::optional<std::filesystem::path> store_path() {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<FileLock> lock_file(const std::filesystem::path&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<SignInStore> read_store(const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> save_store(const std::filesystem::path&, const SignInStore&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> write_store(const std::filesystem::path&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<SignInStore> load_store() {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<StoredAccount> active_account(const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<StoredAccount> load_active_account() {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> put_account(const std::filesystem::path&, const StoredAccount&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<StoredAccount> select_account(std::string_view, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<std::optional<Revocation>> sign_out(const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool valid_host_id(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string make_host_id(const std::array<std::uint8_t, 16>&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<std::string> host_id() {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
