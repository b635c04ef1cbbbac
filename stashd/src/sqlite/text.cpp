// The text the full-text index holds for a body, and the sanitizing of search queries.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stashd/sqlite_store.hpp"
#include "unicode.hpp"

namespace stashd {

namespace {

void append_separated(std::string& out, std::string_view piece) {
    if (!out.empty()) {
        out.push_back(' ');
    }
    out.append(piece);
}

}  // namespace

void collect_strings(const nlohmann::json& value, std::string& out) {
    // An explicit stack instead of recursion: a body nested a million levels deep must not
    // exhaust the thread's stack. A key is pushed as its own item so it lands before its value.
    using Item = std::variant<const nlohmann::json*, const std::string*>;
    std::vector<Item> pending{&value};
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        if (const auto* const* key = std::get_if<const std::string*>(&item)) {
            append_separated(out, **key);
            continue;
        }
        const nlohmann::json& node = *std::get<const nlohmann::json*>(item);
        switch (node.type()) {
            case nlohmann::json::value_t::boolean:
                append_separated(out, node.get_ref<const bool&>() ? "true" : "false");
                break;
            case nlohmann::json::value_t::number_integer:
                append_separated(out, fmt::format("{}", node.get_ref<const std::int64_t&>()));
                break;
            case nlohmann::json::value_t::number_unsigned:
                append_separated(out, fmt::format("{}", node.get_ref<const std::uint64_t&>()));
                break;
            case nlohmann::json::value_t::number_float:
                // fmt's default form is the shortest text that reads back as the same double.
                append_separated(out, fmt::format("{}", node.get_ref<const double&>()));
                break;
            case nlohmann::json::value_t::string:
                append_separated(out, node.get_ref<const std::string&>());
                break;
            case nlohmann::json::value_t::array: {
                const auto& elements = node.get_ref<const nlohmann::json::array_t&>();
                for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
                    pending.emplace_back(&*it);
                }
                break;
            }
            case nlohmann::json::value_t::object: {
                // The object map is ordered by the key's bytes, which is the order the text wants.
                const auto& members = node.get_ref<const nlohmann::json::object_t&>();
                for (auto it = members.rbegin(); it != members.rend(); ++it) {
                    pending.emplace_back(&it->second);
                    pending.emplace_back(&it->first);
                }
                break;
            }
            case nlohmann::json::value_t::null:
            case nlohmann::json::value_t::binary:
            case nlohmann::json::value_t::discarded:
                break;
        }
    }
}

std::string extract_text_from_json(std::string_view body) {
    try {
        const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
        if (document.is_discarded()) {
            return std::string(body);
        }
        std::string out;
        collect_strings(document, out);
        return std::string(detail::trim_white_space(out));
    } catch (...) {
        // Only allocation can fail here; the body itself is the best text there is.
        return std::string(body);
    }
}

std::string sanitize_fts_query(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    std::size_t pos = 0;
    while (pos < query.size()) {
        const std::size_t start = pos;
        const char32_t cp = detail::decode_utf8(query, pos);
        if (cp != detail::kInvalidCodePoint && (detail::is_alphanumeric(cp) || detail::is_white_space(cp))) {
            out.append(query.substr(start, pos - start));
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

}  // namespace stashd
