#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

// A launch handed to the running instance by a small program that loads neither GTK nor WebKit: a note link, a file
// or the capture request reaches the instance over the session bus (the interface GApplication exports) in the time
// it takes to start a GLib program, where the full program first spends a second or more mapping its libraries.
namespace hand_over {

// What a launch asks of the running instance.
struct Request {
    enum class Kind { activate, open, action };
    Kind kind = Kind::activate;
    std::vector<std::string> uris; // open: the files and links, as GApplication would send them
};

// The request these arguments (the program's name left out) make, or nothing when only the full program may read
// them: any option but the capture request, the capture request beside anything else, or an empty argument.
[[nodiscard]] std::optional<Request> read_request(const std::vector<std::string>& arguments);

// The object path GApplication exports an application's interface at.
[[nodiscard]] std::string object_path(std::string_view identifier);

enum class Outcome {
    handed_over, // the instance answered: it has acted on the request
    no_instance, // nobody holds the name; nothing was delivered
    failed, // the instance refused or did not answer
};

struct Sent {
    Outcome outcome;
    std::string error; // failed: why
};

// Hands the request to the instance that holds the identifier's name on the bus, waiting for its answer.
[[nodiscard]] Sent send(GDBusConnection* bus, std::string_view identifier, const Request& request);

} // namespace hand_over
