#pragma once

#include <string>

#include <webkit2/webkit-web-extension.h>

namespace reply_extension {

// Answers the host's "quillmark.collect" on `page` when it shows a document of `app_origin`: a full collection of
// the page's script heap, then the engine's and the C library's allocators hand their free memory back to the system.
// Looks up the engine's entry points once; a step without its entry point is left out. The answer, "collected", comes
// after the last step and carries which of the two ran, as "(bb)"; both false for a page that does not show the app.
void answer_collections(WebKitWebPage* page, const std::string* app_origin);

} // namespace reply_extension
