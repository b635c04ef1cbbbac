#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vessly/core/ports.hpp"

namespace vessly::core {

class DbState;

// Receives a command's answer exactly once: a JSON value, or the error text. For download_update it
// is called later, on a worker thread; for every other command before dispatch returns.
using Responder = std::function<void(Result<nlohmann::json>)>;

// Looks commands up by exact name, reads their camel-case arguments and runs them.
class Dispatcher {
public:
    Dispatcher(DbState& db, Ports ports);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False when the name is not a command of the core; the caller then answers
    // "Command {} not found". Never throws.
    bool dispatch(std::string_view command, const nlohmann::json& args, Responder respond) noexcept;

private:
    DbState& m_db;
    Ports m_ports;
};

}  // namespace vessly::core
