#include <cstdio>

#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "src/launch_reason.hpp"
#include "src/startup.hpp"

int main()
{
    launch_reason::mark_started();
    const auto context = startup::build_context_or_exit(shell::generated_app_config(), shell::embedded_assets());
    std::printf("%.*s %.*s: the application context and %zu embedded files are ready.\n",
        static_cast<int>(context.config->product_name.size()), context.config->product_name.data(),
        static_cast<int>(context.config->version.size()), context.config->version.data(), context.assets->files.size());
    std::puts("This build has no desktop window yet; it stops here.");
    return 0;
}
