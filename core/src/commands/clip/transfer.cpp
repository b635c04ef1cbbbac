/*
 * Moves the clip history out and in as JSON, one clip to a line, and sets a clip's pin. Export
 * copies the stored objects out under the lock and writes them after releasing it. Import goes the
 * other way: it reads and checks the whole input before it takes the lock, then stores the clips
 * in one write transaction. Both use the same keys, so an exported line can be imported again;
 * firstSavedAt alone is written and not read back.
 */
#include "vessly/core/transfer.hpp"

#include <regex>
#include <vector>

#include "commands/clip/common.hpp"
#include "vessly/core/expiry.hpp"
#include "vessly/core/commands.hpp"

namespace vessly::core {

using namespace detail;

// Returns the number of lines written. A stored body that does not read ends the export with an
// error, and the lines before it have already gone to write.
Result<std::uint64_t> export_history(DbState& db, const std::function<void(std::string_view)>& write) {
    std::vector<stashd::MemoryObject> objects;
    {
        // The lock ends with this block, so however long write takes below, the store is free for
        // other commands.
        auto guard = db.lock();
        if (!guard) return std::unexpected(guard.error());
        stashd::ListObjectsOptions options;
        options.order_by = "created_at";
        auto listed = guard->store().list_objects(std::vector<std::string>{kClipsCollection}, options);
        if (!listed) return std::unexpected(listed.error().display());
        objects = std::move(*listed);
    }
    std::uint64_t count = 0;
    for (const auto& object : objects) {
        auto clip = deserialize_clip(object.body);
        if (!clip) return std::unexpected(clip.error());
        nlohmann::ordered_json line;
        line["content"] = clip->content;
        line["contentType"] = to_string(clip->content_type);
        // An absent source app is written as null, which the import reads as absent again.
        line["sourceApp"] = clip->source_app ? nlohmann::ordered_json(*clip->source_app) : nullptr;
        line["pinned"] = clip->is_pinned;
        line["createdAt"] = clip->created_at;
        // createdAt comes from the clip's body and moves forward when the same text is saved
        // again; this is the time the stored object carries beside the body.
        line["firstSavedAt"] = object.created_at;
        try {
            // dump() without an indent escapes line breaks inside strings, so a text of three
            // lines still takes one line here. It throws on text that is not valid UTF-8.
            write(line.dump() + "\n");
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
        ++count;
    }
    return count;
}

namespace {

// One checked line of input. The defaults stand for keys that are absent or null; content has to
// be given, and an empty created_at means the time of the import.
struct ImportLine {
    std::string content;
    ClipContentType content_type = ClipContentType::Text;
    std::optional<std::string> source_app;
    bool pinned = false;
    std::optional<std::string> created_at;
};

// Keys not read here are ignored. The error text names no line; import_history puts the number in
// front.
Result<ImportLine> read_import_line(std::string_view text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string("not a JSON object"));
    }
    if (!value.is_object()) return std::unexpected(std::string("not a JSON object"));
    ImportLine line;
    auto content = value.find("content");
    if (content == value.end() || !content->is_string()) return std::unexpected(std::string("`content` must be a string"));
    line.content = content->get<std::string>();
    if (auto type = value.find("contentType"); type != value.end() && !type->is_null()) {
        if (!type->is_string()) return std::unexpected(std::string("`contentType` must be a string"));
        line.content_type = content_type_from_argument(type->get<std::string>());
    }
    if (auto source = value.find("sourceApp"); source != value.end() && !source->is_null()) {
        if (!source->is_string()) return std::unexpected(std::string("`sourceApp` must be a string"));
        line.source_app = source->get<std::string>();
    }
    if (auto pinned = value.find("pinned"); pinned != value.end() && !pinned->is_null()) {
        if (!pinned->is_boolean()) return std::unexpected(std::string("`pinned` must be true or false"));
        line.pinned = pinned->get<bool>();
    }
    if (auto created = value.find("createdAt"); created != value.end() && !created->is_null()) {
        // The times this program writes; anything else would sort wrongly beside them.
        static const std::regex kTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2}))");
        // The type is tested first because get<std::string>() throws on any other type. The whole
        // text must match: "2024-05-01T10:00:00Z" passes, the same with a space for the T does
        // not.
        if (!created->is_string() || !std::regex_match(created->get<std::string>(), kTime)) {
            return std::unexpected(std::string("`createdAt` must be an RFC 3339 time"));
        }
        line.created_at = created->get<std::string>();
    }
    return line;
}

// An imported time in the form this program writes (UTC, "+00:00"): the listing orders clips by
// comparing these texts, which matches their order in time only within that one form.
std::string normalized_time(const std::string& text) {
    // For example, 12:00:00+02:00 becomes 10:00:00 in UTC. Left as it was, it would compare as
    // later than 11:00:00+00:00, although it is an hour earlier.
    const auto time = parse_rfc3339(text);
    if (!time) return text;
    return format_rfc3339(std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count());
}

}  // namespace

// Of two lines with the same content the first is added and the second counts as already present.
// The added count is taken before the history limit runs.
Result<ImportSummary> import_history(DbState& db, std::istream& in) {
    std::vector<ImportLine> lines;
    std::string text;
    // Blank lines are skipped but still counted, so the number in an error is the one an editor
    // shows.
    for (std::uint64_t number = 1; std::getline(in, text); ++number) {
        // getline removes only the line feed; input with CRLF line ends keeps the carriage return.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        auto line = read_import_line(text);
        if (!line) return std::unexpected("line " + std::to_string(number) + ": " + line.error());
        lines.push_back(std::move(*line));
    }
    // getline stops the loop on a read error just as at the end of the input; without this test a
    // partly read file would be imported as if whole.
    if (in.bad()) return std::unexpected(std::string("unable to read the input"));

    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();
    // One transaction: another program's writes come before or after the whole import, and a
    // failure half-way leaves the history as it was.
    return store.write_transaction([&]() -> Result<ImportSummary> {
        ImportSummary summary;
        auto settings = load_settings(store);
        if (!settings) return std::unexpected(settings.error());
        for (auto& line : lines) {
            if (line.content.size() > settings->max_clip_bytes) {
                ++summary.too_large;
                continue;
            }
            ClipEntry clip;
            clip.content_hash = sha256_hex(line.content);
            clip.id = clip_id_for_hash(clip.content_hash);
            auto existing = store.get_object(kClipsCollection, clip.id);
            if (!existing) return std::unexpected(existing.error().display());
            // The stored clip stays as it is: the line's pin, time and source app are not merged
            // into it.
            if (*existing) {
                ++summary.already_present;
                continue;
            }
            clip.content_type = line.content_type;
            clip.source_app = std::move(line.source_app);
            clip.is_pinned = line.pinned;
            clip.byte_size = line.content.size();
            clip.created_at = line.created_at ? normalized_time(*line.created_at) : now_rfc3339();
            clip.content_subtype = detect_content_subtype(line.content);
            // Moved last, because the hash, the size and the subtype are all read from
            // line.content.
            clip.content = std::move(line.content);
            auto body = serialize_clip(clip);
            if (!body) return std::unexpected(body.error());
            auto stored = store.put_object(stashd::MemoryObject::create(kClipsCollection, clip.id, std::move(*body)));
            if (!stored) return std::unexpected(stored.error().display());
            ++summary.added;
        }
        // Runs nested in the import's transaction. An error here fails the whole import, whereas
        // save_clip only logs it.
        if (auto limited = enforce_history_limit(store); !limited) return std::unexpected(limited.error());
        return summary;
    });
}

// Asking for the state the clip already has writes nothing and returns the clip. The read and the
// rewrite share one transaction, so no other process's change falls between them.
Result<ClipEntry> set_pinned(DbState& db, std::string_view clip_id, bool pinned) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    const stashd::SqliteStashStore& store = guard->store();
    return store.write_transaction([&]() -> Result<ClipEntry> {
        auto clip = find_clip(store, clip_id);
        if (!clip || clip->is_pinned == pinned) return clip;
        clip->is_pinned = pinned;
        auto body = serialize_clip(*clip);
        if (!body) return std::unexpected(body.error());
        auto stored = store.put_object(stashd::MemoryObject::create(kClipsCollection, clip->id, std::move(*body)));
        if (!stored) return std::unexpected(stored.error().display());
        return clip;
    });
}

}  // namespace vessly::core
