#include "data/db/hide.hpp"

#include <utility>

#include "base/text.hpp"

namespace orvella::data::db {

std::string redact_text(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    std::size_t at = text.find(secret);
    if (at == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + kMask.size());
    std::size_t from = 0;
    while (at != std::string::npos) {
        out.append(text, from, at - from);
        out.append(kMask);
        from = at + secret.size();
        at = text.find(secret, from);
    }
    out.append(text, from, std::string::npos);
    return out;
}

namespace error {

DataError hide_password(DataError e, std::string_view secret) {
    if (secret.empty() || e.text().find(secret) == std::string::npos) return e;
    std::string text = redact_text(e.text(), secret);
    switch (e.kind()) {
        case DataError::Kind::Io:
            if (!e.code()) return DataError::io(std::move(text));
            // The system's own wording of a code holds nothing of ours.
            if (e.text() == e.code().message()) return e;
            return DataError::io(e.code(), std::move(text));
        case DataError::Kind::Message:
            return DataError::message(std::move(text));
        case DataError::Kind::PasswordRequired:
            return DataError::password_required(std::move(text));
        case DataError::Kind::Unsupported:
            return DataError::unsupported(std::move(text));
        case DataError::Kind::UnsupportedFileType:
            return DataError::unsupported_file_type(std::move(text));
        case DataError::Kind::NoReadableChunks:
            return DataError::no_readable_chunks(std::move(text));
    }
    return e;
}

DataError shorten(DataError e, std::size_t limit) {
    if (e.text().size() <= limit) return e;
    std::string text = e.text();
    base::text::keep_first_chars(text, limit);
    if (e.kind() == DataError::Kind::PasswordRequired)
        return DataError::password_required(std::move(text));
    if (e.kind() == DataError::Kind::Message) return DataError::message(std::move(text));
    return e;
}

}  // namespace error

}  // namespace orvella::data::db
