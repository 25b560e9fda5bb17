// The application with the browser bench page in place of its front end: the same shell, scheme, bridge and
// content security policy, so that the bench's cases see the web view as the application's page does. It always
// lets WebKitWebDriver drive it (and takes "--automation" as the application does), and exists only for the tests.
#include <string_view>

#include "modules/app/launch_reason.hpp"
#include "modules/app/startup.hpp"
#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "src/application.hpp"

namespace browser_bench_page {
const shell::AssetTable& embedded_assets();
}

int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) != "--automation")
            argv[kept++] = argv[i];
    argv[kept] = nullptr;
    argc = kept;
    launch_reason::mark_started();
    const auto context =
        startup::build_context_or_exit(shell::generated_app_config(), browser_bench_page::embedded_assets());
    return application::run_application(context, {.automation = desktop::Automation::allowed}, argc, argv);
}
