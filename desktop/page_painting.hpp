#pragma once

namespace desktop {

// Has the web processes paint their pages' tiles with the CPU, leaving GL to the compositor alone. Call before the
// first web process starts and before GTK starts threads of its own: it sets the environment the web processes
// inherit. A value the user set for the engine's variable is kept.
void paint_pages_with_the_cpu();

} // namespace desktop
