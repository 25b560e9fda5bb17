#pragma once

namespace desktop {

// Where this machine's GL is a software renderer, has the web processes paint their pages' tiles with the CPU,
// leaving GL to the compositor alone; with a GPU the engine's own choice (painting through GL) stays. Call before
// the first web process starts and before GTK starts threads of its own: it sets the environment the web processes
// inherit. A value the user set for the engine's variable is kept.
void choose_page_painting();

} // namespace desktop
