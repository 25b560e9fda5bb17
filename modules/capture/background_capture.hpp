#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/capture/capture_store.hpp"
#include "modules/capture/clip_images.hpp"
#include "modules/capture/rich_clip.hpp"
#include "shell/core/app_handle.hpp"

// Captures that reach the queue from outside the front end (a clipboard pasted as a note, files opened with the
// application), stored in the background. Each reports its outcome twice: success sends "capture-queued" with the
// id to every page, then the toast "capture.saved"; failure shows the failure toast, then sends "capture-failed"
// with the bare code.
namespace capture {

// The code of a capture error: the text before its first ":".
[[nodiscard]] std::string capture_code(std::string_view error);

// Where a capture came from: a refusal of what the clipboard held is reported in the clipboard's own words.
enum class Origin { handed, clipboard };

// Stores text, or files when there are any, on the blocking pool; returns at once. Without the queue's managed
// state nothing is stored, sent or shown.
void capture_in_background(shell::AppHandle app, std::string title, std::string text,
    std::vector<capture_store::FileSource> files, Origin origin = Origin::handed);

// Collects the clip's images (downloads through `fetcher`, by default the process's one image client) and stores
// the clip, as one task on the blocking pool; a task that fails reports "CAPTURE_IO".
void capture_rich_in_background(shell::AppHandle app, rich_clip::RichClip clip, std::string captured_at,
    std::shared_ptr<capture_store::CaptureStore> store, clip_images::Fetcher fetcher = {},
    Origin origin = Origin::clipboard);

// The process's image client, made on first use and kept until the process ends.
[[nodiscard]] const std::shared_ptr<clip_images::Client>& image_client();

// Hands a read clipboard to the background captures: files and a single image as files, rich content with its
// images, and nothing usable as the failure "CAPTURE_EMPTY" (toast, then "capture-failed"). What the store refuses
// as unsupported is reported as "CAPTURE_CLIP_UNSUPPORTED" (a copied folder, say), never in the words for a drop.
void capture_clip(shell::AppHandle app, rich_clip::Clip clip, clip_images::Fetcher fetcher = {});

} // namespace capture
