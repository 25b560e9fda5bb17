#pragma once

#include <string>
#include <string_view>

namespace desktop {

// A desktop notification's body as the server is sent it. Servers may read the body as markup (links, formatting,
// pictures), and its texts may come from a page or from someone who shares a list with the user, so it is
// escaped: it shows as written. The summary is plain text on every server and is sent as it is.
[[nodiscard]] std::string notification_body(std::string_view text);

} // namespace desktop
