#pragma once

// The system clipboard's text through the toolkit. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "vessly/core/ports.hpp"

namespace vessly::shell {

class GtkClipboardText final : public core::ClipboardWriter {
public:
    // Owns CLIPBOARD with the text; the toolkit answers other applications while the process runs.
    core::Result<void> write_text(const std::string& text) override;
    // Asks the clipboard's owner for text without blocking the main loop; done receives the text,
    // or none when the clipboard holds no text.
    static void read_text(std::function<void(std::optional<std::string>)> done);
};

}  // namespace vessly::shell
