/*
 * Decides whether an address may be launched and hands a permitted one to the desktop's default
 * handler. An address is tested against the URL pattern first, and otherwise looked up in the set
 * of recorded files and turned back into a file URI. Recording and looking up normalize a path in
 * the same way, so a change to one needs the same change in the other. The mutex guards just the
 * set, not the filesystem calls or the launch.
 */
#include "services/opener.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include "gtk/gobject_ptr.hpp"
#include "services/url_policy.hpp"

namespace vessly::shell {

void Opener::allow_file(const std::filesystem::path& path) {
    std::error_code ignored;
    // On an error the result is an empty path, so the purely textual normal form is stored instead
    // and the file can still be matched.
    const auto normal = std::filesystem::weakly_canonical(path, ignored);
    std::scoped_lock lock(m_mutex);
    m_files.insert(normal.empty() ? path.lexically_normal() : normal);
}

std::optional<std::filesystem::path> Opener::allowed_file(const std::string& url) const {
    std::filesystem::path path;
    if (url.starts_with("file://")) {
        GCharPtr file_name(g_filename_from_uri(url.c_str(), nullptr, nullptr));
        if (!file_name) {
            return std::nullopt;
        }
        path = file_name.get();
    } else if (url.starts_with('/')) {
        path = url;
    } else {
        return std::nullopt;
    }
    std::error_code ignored;
    const auto normal = std::filesystem::weakly_canonical(path, ignored);
    std::scoped_lock lock(m_mutex);
    if (m_files.contains(normal.empty() ? path.lexically_normal() : normal)) {
        return normal.empty() ? path : normal;
    }
    return std::nullopt;
}

platform::Result<void> Opener::open(const std::string& url) {
    std::string uri;
    if (url_allowed_by_pattern(url)) {
        uri = url;
    } else if (const auto file = allowed_file(url)) {
        GCharPtr file_uri(g_filename_to_uri(file->c_str(), nullptr, nullptr));
        if (!file_uri) {
            return std::unexpected(fmt::format("Not allowed to open {}", url));
        }
        uri = file_uri.get();
    } else {
        return std::unexpected(fmt::format("Not allowed to open {}", url));
    }
    GError* raw_error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
    // Takes ownership of the error, so it is freed on each way out.
    GErrorPtr error(raw_error);
    if (ok == FALSE) {
        return std::unexpected(error ? std::string(error->message) : fmt::format("Unable to open {}", url));
    }
    return {};
}

}  // namespace vessly::shell
