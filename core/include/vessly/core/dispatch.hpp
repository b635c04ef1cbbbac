#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vessly/core/ports.hpp"

namespace vessly::core {

class DbState;

// A command's answer. Objects keep their keys in the order the records declare them, so the text
// the page receives is `answer.dump()`.
using JsonAnswer = nlohmann::ordered_json;

// Receives a command's answer exactly once: a JSON value, or the error text. For download_update it
// is called later, on a worker thread; for every other command before dispatch returns.
using Responder = std::function<void(Result<JsonAnswer>)>;

// The text the caller answers when dispatch returns false: "Command {name} not found".
[[nodiscard]] std::string command_not_found_text(std::string_view name);

// Looks commands up by exact name, reads their camel-case arguments and runs them.
// Thread-safety: call dispatch from one thread at a time (the shell's main thread); the answers of
// download_update arrive on worker threads.
class Dispatcher {
public:
    Dispatcher(DbState& db, Ports ports);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False when the name is not a command of the core; the responder is then not called and the
    // caller answers command_not_found_text(name). Otherwise the responder is called exactly once,
    // with the command's answer or error text (bad arguments: "invalid args `{key}` for command
    // `{name}`: {reason}"). An object is expected for args; anything else counts as no keys at all.
    // Never throws.
    bool dispatch(std::string_view command, const nlohmann::json& args, Responder respond) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vessly::core
