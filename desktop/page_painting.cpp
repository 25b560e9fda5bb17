#include "desktop/page_painting.hpp"

#include <glib.h>

#include "desktop/web_policy.hpp"

namespace desktop {

// WebKitGTK 2.50 paints a page's tiles through GL on two painting threads of its own ("SkiaGPUWorker"), each with a
// GL context of its own; under a software GL driver each context's compiled shaders, command buffers and glyph
// atlas are the web process's memory. Read per thread at 10,000 notes a second after a start-up's tree was painted,
// each painting thread held 12 to 26 MiB, nearly all in use, and as much behind the small sign-in window: the cost
// is the painting contexts', not the page's layers. With the engine's raster painting those threads hold under 1 MiB
// and host + web process came to 483 against 529 MiB; scrolling the long tree and opening notes were no slower.
// The compositor keeps GL, so scrolling, transforms and animations stay off the page's main thread.
// With a GPU those contexts are the driver's and painting through them is the faster path, so it is left alone there.
// FIXME: the engine offers this as an environment variable only; use a WebKitSettings property once there is one.
void choose_page_painting()
{
    if (gl_is_software("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE")))
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

} // namespace desktop
