#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Bytes = std::vector<std::uint8_t>;

// How the page sent the request body.
enum class BodyForm {
    json, // a JSON object of camelCase arguments
    raw, // raw bytes (Content-Type application/octet-stream)
};

// One command call as the dispatcher receives it. The window label comes from the native side (the web view
// that made the request), never from anything the page sends.
struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    BodyForm body_form = BodyForm::json;
    Bytes raw_body;
    std::map<std::string, std::string> headers; // request headers, names in lower case
    std::string window_label;
};

struct Rejection {
    std::string text;
};

// A JSON value already written as text (a large reply written straight from its source, without a JSON document
// in between). The writer must produce exactly what the value's document would dump: it goes on the wire as is.
struct JsonText {
    std::string text;
};

// What a command answers: a JSON value (null for none), the same as JSON text, raw bytes, or a rejection text.
using CommandResponse = std::variant<nlohmann::json, JsonText, Bytes, Rejection>;

// The reply channel of one call, used exactly once. A reply dropped without an answer rejects the call, so a
// page never waits forever on a command that lost its reply; only `abandon` (the process is ending) sends nothing.
class Reply {
public:
    using Sink = std::function<void(CommandResponse)>;

    Reply() = default;
    // `dropped_text` is the rejection sent when the reply is dropped unanswered; by default it names the command.
    Reply(std::string command, Sink sink, std::string dropped_text = {});
    ~Reply();
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void send(CommandResponse response);
    void resolve(nlohmann::json value) { send(std::move(value)); }
    void resolve_bytes(Bytes bytes) { send(std::move(bytes)); }
    void reject(std::string text) { send(Rejection{std::move(text)}); }

    // The call will never be answered (the process ends before it could be).
    void abandon() { m_sink = nullptr; }

    [[nodiscard]] bool pending() const { return static_cast<bool>(m_sink); }

private:
    void send_dropped();

    std::string m_command;
    std::string m_dropped_text;
    Sink m_sink; // empty once used
};

} // namespace shell
