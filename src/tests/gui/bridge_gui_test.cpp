#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "http-bridge/bridge.hpp"
#include "http-bridge/extra_ca.hpp"
#include "http-bridge/scope.hpp"
#include "http-bridge/tests/test_server.hpp"
#include "modules/capture/capture.hpp"
#include "modules/capture/tests/capture_test_support.hpp"
#include "modules/vault/desktop_vault.hpp"
#include "modules/video/media_handler.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"
#include "shell/core/ipc_codec.hpp"
#include "src/tests/gui/gui_harness.hpp"
#include "src/tests/gui/stand_in_process.hpp"
#include "vault-core/memory_secret_store.hpp"

// The command bridge, the events and the page policy through a real WebKitGTK view (run under Xvfb with a D-Bus
// session): the test pages call commands and report every check by name.
namespace {

using gui_testing::grant;
using gui_testing::Harness;
using nlohmann::json;
using shell::CommandContext;
using shell::CommandMode;
using shell::CommandResponse;
using shell::Rejection;
using shell::ReplyKind;

bool gtk_ready = false;

// The test commands, granted to "main" (and the report to "quick-note" too), and what they saw. "unserved" is
// granted but never defined.
struct TestCommands {
    std::atomic<int> echo_calls{0};
    std::optional<json> report;
    std::optional<shell::Reply> held;

    static std::vector<shell::GrantRule> rules()
    {
        std::vector<shell::GrantRule> rules;
        for (const char* name : {"plugin:test|echo", "plugin:test|reject", "plugin:test|echo_async",
                 "plugin:test|raw_echo", "plugin:test|emit", "plugin:test|hold", "plugin:test|report",
                 "plugin:test|unserved", "plugin:test|large"})
            rules.push_back(grant(name, "main"));
        rules.push_back(grant("plugin:test|report", "quick-note"));
        return rules;
    }

    void define(Harness& harness)
    {
        auto& registry = harness.registry;
        auto& main_thread = harness.main_thread;
        const auto sync = [&](std::string_view name, shell::CommandHandler handler) {
            ASSERT_TRUE(registry.define_plugin(name, CommandMode::sync, ReplyKind::json, std::move(handler)));
        };
        sync("plugin:test|echo", shell::returning([this](CommandContext& context) -> CommandResponse {
            ++echo_calls;
            return json{{"args", context.call().args}, {"window", context.window_label()}};
        }));
        sync("plugin:test|reject", shell::returning([](CommandContext& context) -> CommandResponse {
            return Rejection{context.call().args.value("text", "")};
        }));
        ASSERT_TRUE(registry.define_plugin("plugin:test|echo_async", CommandMode::async, ReplyKind::json,
            shell::returning([&main_thread](CommandContext& context) -> CommandResponse {
                return json{{"args", context.call().args}, {"ran_on_main_thread", main_thread.is_main_thread()}};
            })));
        ASSERT_TRUE(registry.define_plugin("plugin:test|raw_echo", CommandMode::async, ReplyKind::bytes,
            shell::returning([](CommandContext& context) -> CommandResponse {
                const auto& call = context.call();
                const auto tag = call.headers.find("qm-test-tag");
                std::string prefix = (tag == call.headers.end() ? "no tag" : tag->second) + "|";
                shell::Bytes answer(prefix.begin(), prefix.end());
                if (call.body_form != shell::BodyForm::raw)
                    return Rejection{"expected a raw body"};
                answer.insert(answer.end(), call.raw_body.rbegin(), call.raw_body.rend());
                return answer;
            })));
        // A reply of args.size bytes, byte i being (i * 7 + (i >> 16) + args.seed) & 0xff.
        ASSERT_TRUE(registry.define_plugin("plugin:test|large", CommandMode::async, ReplyKind::bytes,
            shell::returning([](CommandContext& context) -> CommandResponse {
                const auto size = context.call().args.at("size").get<std::size_t>();
                const auto seed = context.call().args.at("seed").get<std::size_t>();
                shell::Bytes answer(size);
                for (std::size_t i = 0; i < size; ++i)
                    answer[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16) + seed);
                return answer;
            })));
        sync("plugin:test|emit", shell::returning([](CommandContext& context) -> CommandResponse {
            const json& args = context.call().args;
            const auto target = args.contains("target") ? shell::EventTarget::window(args["target"].get<std::string>())
                                                        : shell::EventTarget::all_webviews();
            if (auto sent = context.app().events.emit(args["event"].get<std::string>(), args["payload"], target); !sent)
                return Rejection{sent.error().message};
            return nullptr;
        }));
        sync("plugin:test|hold", [this](CommandContext&, shell::Reply reply) { held.emplace(std::move(reply)); });
        sync("plugin:test|report", shell::returning([this](CommandContext& context) -> CommandResponse {
            report = context.call().args;
            return nullptr;
        }));
    }
};

// Every check the page reported passed; a failure names the check and what the page saw.
void expect_all_passed(const json& report, std::size_t expected_checks)
{
    const json& results = report.at("results");
    EXPECT_EQ(results.size(), expected_checks) << report.dump(2);
    for (const auto& [name, result] : results.items()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(result.at("ok").get<bool>()) << result.at("detail").get<std::string>();
    }
}

class BridgeGui : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_ready) << "the GUI tests need a display (run them under xvfb-run)"; }
};

TEST_F(BridgeGui, PageUnderThePolicyCallsCommandsAndReceivesEvents)
{
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    harness.open_window("main", "/index.html?suite=bridge");

    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); })) << "the page never reported";
    EXPECT_EQ(commands.report->at("suite"), "bridge");
    EXPECT_EQ(commands.report->at("origin"), "quillmark-app://localhost");
    expect_all_passed(*commands.report, 19);
    EXPECT_EQ(harness.page_loads, std::vector<std::string>{"main"}) << "the page must never have been replaced";
}

TEST_F(BridgeGui, WindowWithoutTheGrantIsRefused)
{
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    harness.open_window("quick-note", "/index.html?suite=quick-note");

    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); })) << "the page never reported";
    expect_all_passed(*commands.report, 4);
    EXPECT_EQ(commands.echo_calls, 0);
}

// The foreign page answers to this scheme: its files from the test table, and its report.
struct ForeignOrigin {
    std::optional<json> report;

    static void handle(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* self = static_cast<ForeignOrigin*>(data);
        const std::string path = webkit_uri_scheme_request_get_path(request);
        shell::Bytes body;
        std::string type = "text/plain";
        if (path == "/report") {
            g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
            std::string text;
            char chunk[4096];
            gssize read = 0;
            while (stream != nullptr && (read = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
                text.append(chunk, static_cast<std::size_t>(read));
            self->report = json::parse(text, nullptr, false);
        } else if (auto asset = shell::get_asset(gui_test_page::embedded_assets(), path, "")) {
            body = std::move(asset->bytes);
            type = asset->mime_type.substr(0, asset->mime_type.find(';'));
        }
        auto* copy = g_memdup2(body.data(), body.size());
        g_autoptr(GInputStream) stream =
            g_memory_input_stream_new_from_data(copy, static_cast<gssize>(body.size()), g_free);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
    }
};

TEST_F(BridgeGui, ForeignPageNeverReachesACommand)
{
    Harness harness(TestCommands::rules(), {"qm-foreign://test"});
    TestCommands commands;
    commands.define(harness);
    ForeignOrigin foreign;
    webkit_web_context_register_uri_scheme(
        harness.web.context(), "qm-foreign", ForeignOrigin::handle, &foreign, nullptr);

    ::testing::internal::CaptureStderr();
    harness.open_window("main", "/index.html?suite=none");
    ASSERT_TRUE(harness.run_until([&] { return harness.page_loads.size() == 1; }));
    webkit_web_view_load_uri(harness.web.view("main"), "qm-foreign://test/foreign.html");
    const bool reported = harness.run_until([&] { return foreign.report.has_value(); });
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(reported) << "the foreign page never reported";
    EXPECT_EQ(commands.echo_calls, 0) << foreign.report->dump();
    // A script of another origin can send only what a form can (a text/plain body), so the call is refused as
    // malformed before its grant is even looked at.
    EXPECT_NE(log.find("[bridge] refused a malformed call for window \"main\" (page origin qm-foreign://test)"),
        std::string::npos)
        << "the call reached the bridge and was refused there; log:\n"
        << log;
    EXPECT_NE(foreign.report->value("cors", ""), R"({"args":{},"window":"main"})");
}

TEST_F(BridgeGui, AnswerToAReloadedPageIsDroppedAndItsListenersForgotten)
{
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    harness.open_window("main", "/index.html?suite=hold");
    ASSERT_TRUE(harness.run_until([&] { return commands.held.has_value(); })) << "the page never called hold";
    EXPECT_FALSE(harness.web.listeners().recipients("main", "test-event", shell::EventTarget::all_webviews()).empty());

    ::testing::internal::CaptureStderr();
    harness.web.load_app_page("main", "/index.html?suite=after-reload");
    ASSERT_TRUE(harness.run_until([&] { return harness.page_loads.size() == 2; }));
    commands.held->resolve(json{{"stale", true}});
    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); })) << "the new page never reported";
    const std::string log = ::testing::internal::GetCapturedStderr();

    expect_all_passed(*commands.report, 1);
    EXPECT_NE(
        log.find("[bridge] dropped the answer to plugin:test|hold: the page that asked is gone"), std::string::npos)
        << log;
    EXPECT_TRUE(harness.web.listeners().recipients("main", "test-event", shell::EventTarget::all_webviews()).empty());
    EXPECT_EQ(harness.page_loads, (std::vector<std::string>{"main", "main"}));
}

TEST_F(BridgeGui, EmittingWithoutAnyWebViewFails)
{
    Harness harness({});
    auto sent = harness.web.events().emit("quit-requested", nullptr, shell::EventTarget::all_webviews());
    ASSERT_FALSE(sent.has_value());
    harness.open_window("main", "/index.html?suite=none");
    EXPECT_TRUE(harness.web.events().emit("quit-requested", nullptr, shell::EventTarget::all_webviews()));
    EXPECT_FALSE(harness.web.events().emit("quick-note-shown", nullptr, shell::EventTarget::window("quick-note")));
}

TEST_F(BridgeGui, MainWindowOpensAtItsDefinedSizeAndKeepsItsMinimum)
{
    Harness harness({});
    GtkWindow* window = harness.open_window("main", "/index.html?suite=none");
    ASSERT_TRUE(harness.run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE; }));
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 440);
    EXPECT_EQ(height, 580);

    gtk_window_resize(window, 100, 100);
    harness.run_until([] { return false; }, std::chrono::seconds(1));
    gtk_window_get_size(window, &width, &height);
    EXPECT_GE(width, 400);
    EXPECT_GE(height, 520);
}

TEST_F(BridgeGui, VaultMediaTravelsAsRawBytesBothWays)
{
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    harness.state.manage(std::make_shared<vault::DesktopVaultState>(
        harness.directory.path() / "offline-vault", std::make_unique<vault_core::MemorySecretStore>()));
    harness.open_window("main", "/index.html?suite=vault");

    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); })) << "the page never reported";
    EXPECT_EQ(commands.report->at("suite"), "vault");
    expect_all_passed(*commands.report, 8);
}

// Large replies and replies of sizes around WebKit's read size reach the page whole, several at once too.
TEST_F(BridgeGui, LargeRepliesReachThePageByteForByte)
{
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    harness.open_window("main", "/index.html?suite=large");

    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); }, std::chrono::seconds(240)))
        << "the page never reported";
    EXPECT_EQ(commands.report->at("suite"), "large");
    expect_all_passed(*commands.report, 2);
}

// Large bodies asked for as memory: the extension hands them over, each once; a refused call stays refused; small
// bodies come in the reply. Without the extension, the same requests get every body in the reply.
TEST_F(BridgeGui, LargeRepliesAskedForAsMemoryArriveWholeWithAndWithoutTheExtension)
{
    struct Case {
        gui_testing::ReplyExtension extension;
        const char* body;
        std::size_t checks;
    };
    for (const Case& test : {Case{gui_testing::ReplyExtension::loaded, "memory", 6},
             Case{gui_testing::ReplyExtension::absent, "scheme", 5}}) {
        SCOPED_TRACE(test.body);
        Harness harness(TestCommands::rules(), {}, nullptr, test.extension);
        TestCommands commands;
        commands.define(harness);
        harness.open_window("main", std::string("/index.html?suite=large&body=") + test.body);

        ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); }, std::chrono::seconds(240)))
            << "the page never reported";
        EXPECT_EQ(commands.report->at("suite"), "large");
        expect_all_passed(*commands.report, test.checks);
    }
}

// Runs a script in the view's page and gives its result as text ("error: ..." when it threw).
std::string evaluate(Harness& harness, WebKitWebView* view, const std::string& script)
{
    std::optional<std::string> result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* done, gpointer data) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), done, &error);
            g_autofree char* text = value != nullptr ? jsc_value_to_string(value) : nullptr;
            *static_cast<std::optional<std::string>*>(data) =
                text != nullptr ? std::string(text) : std::string("error: ") + (error ? error->message : "?");
        },
        &result);
    harness.run_until([&] { return result.has_value(); }, std::chrono::seconds(20));
    return result.value_or("<no result>");
}

// Sends the host's collection message to the view's page and gives the answer's name and what it carries (the steps
// the page's process took), or the error's text.
std::string ask_collection(Harness& harness, WebKitWebView* view)
{
    std::optional<std::string> answer;
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(desktop::collect_message, nullptr), nullptr,
        [](GObject* source, GAsyncResult* done, gpointer data) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(WebKitUserMessage) reply =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), done, &error);
            if (reply == nullptr) {
                *static_cast<std::optional<std::string>*>(data) =
                    std::string("error: ") + (error ? error->message : "?");
                return;
            }
            GVariant* steps = webkit_user_message_get_parameters(reply);
            g_autofree char* printed = steps != nullptr ? g_variant_print(steps, FALSE) : nullptr;
            *static_cast<std::optional<std::string>*>(data) =
                std::string(webkit_user_message_get_name(reply)) + " " + (printed != nullptr ? printed : "()");
        },
        &answer);
    harness.run_until([&] { return answer.has_value(); }, std::chrono::seconds(20));
    return answer.value_or("<no answer>");
}

// Asked by the host, the page's web process collects its garbage in full: objects the page let go of are gone (no
// weak reference reaches them any more) once the extension has answered. The engine would not have collected them
// on its own in so short a time: a page that allocates this little sees no collection for many seconds. The answer
// comes once both steps are done and says each ran (collection, the allocators): the engine's entry points are
// looked up by name, and a WebKit without one would otherwise drop its step unseen.
TEST_F(BridgeGui, ThePageProcessCollectsItsGarbageWhenTheHostAsks)
{
    Harness harness(TestCommands::rules());
    GtkWindow* window = harness.open_window("main", "/index.html");
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    // The view shows an empty document first; the script's objects must be the test page's.
    ASSERT_TRUE(harness.run_until([&] {
        return evaluate(harness, view, "location.pathname + ' ' + document.readyState") == "/index.html complete";
    }));

    const std::string alive = "String(window.__weak.filter((ref) => ref.deref() !== undefined).length)";
    EXPECT_EQ(
        evaluate(harness, view,
            "window.__weak = Array.from({ length: 100 }, (_, i) => new WeakRef({ i, list: new Array(64).fill(i) })); "
            "'made'"),
        "made");
    EXPECT_EQ(evaluate(harness, view, alive), "100");
    EXPECT_EQ(ask_collection(harness, view), "collected (true, true)");
    // The collector scans the stack conservatively, so a stray word may keep one or two alive.
    EXPECT_LE(std::stoi(evaluate(harness, view, alive)), 2);
}

std::size_t count_of(const std::string& text, std::string_view what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The application's policy without one directive, as a configuration the harness serves its pages under.
struct ConfigWithout {
    explicit ConfigWithout(std::string_view directive)
        : config(shell::generated_app_config())
    {
        std::string_view rest = config.content_security_policy;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(';'), rest.size());
            std::string_view part = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            while (part.starts_with(' '))
                part.remove_prefix(1);
            if (!part.empty() && !part.starts_with(directive))
                policy += (policy.empty() ? "" : "; ") + std::string(part);
        }
        config.content_security_policy = policy;
    }
    std::string policy;
    shell::AppConfig config;
};

// Markup in the page posts forms to the command path (empty, urlencoded, multipart and JSON smuggled in
// text/plain; into the page and into a frame) and loads it: each is a navigation, refused before any request is
// sent, and a fetch with a form's body type is refused by the bridge. The vault and the capture queue, which an
// empty call of vault_discard or capture_clear would remove, are untouched. The application's policy stops every
// form submission before it becomes a navigation (form-action 'none'); the page is served here without that
// directive, so that what holds is the host's own refusal.
TEST_F(BridgeGui, FormsAndLoadsAimedAtTheBridgeRunNothing)
{
    namespace fs = std::filesystem;
    const ConfigWithout without_form_action("form-action");
    ASSERT_NE(without_form_action.policy, shell::generated_app_config().content_security_policy);
    Harness harness(TestCommands::rules(), {}, &without_form_action.config);
    TestCommands commands;
    commands.define(harness);
    const fs::path vault_directory = harness.directory.path() / "offline-vault";
    harness.state.manage(
        std::make_shared<vault::DesktopVaultState>(vault_directory, std::make_unique<vault_core::MemorySecretStore>()));
    const fs::path capture_directory = harness.directory.path() / "incoming-share";
    fs::create_directories(capture_directory);
    std::ofstream(capture_directory / "waiting") << "a capture waiting to be imported";
    harness.state.manage(std::make_shared<capture::CaptureState>(std::make_shared<capture_store::CaptureStore>(
        capture_directory, std::make_shared<capture_testing::MemoryKeys>())));

    ::testing::internal::CaptureStderr();
    harness.open_window("main", "/forms.html");
    const bool reported = harness.run_until([&] { return commands.report.has_value(); });
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(reported) << "the page never reported; log:\n" << log;
    EXPECT_EQ(commands.report->at("suite"), "forms");
    expect_all_passed(*commands.report, 11);
    EXPECT_EQ(harness.page_loads, std::vector<std::string>{"main"}) << "the page must never have been replaced";
    EXPECT_TRUE(fs::exists(vault_directory));
    EXPECT_FALSE(fs::is_empty(vault_directory));
    EXPECT_TRUE(fs::exists(capture_directory / "waiting"));
    // 18 forms, a script load and a followed link.
    EXPECT_GE(count_of(log, "refused a load of quillmark-app://localhost (the command bridge)"), 20u) << log;
}

// The media path answers a registered session's ranged fetch in the main window's view, and 404 in any other
// view, whose page never reaches the session. A frame aimed at it is refused as a navigation, and logged.
TEST_F(BridgeGui, MediaPathAnswersOnlyTheMainWindow)
{
    namespace fixture = video_fixture;
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    auto sessions = std::make_shared<native_video::NativeVideoSessions>();
    harness.state.manage(sessions);
    const auto session = fixture::session_for(fixture::download_url(), 65536, 132072);
    sessions->insert(session);
    auto fetcher = std::make_shared<fixture::MemoryFetcher>(fixture::encrypt_file(fixture::plaintext(132072), 65536));
    harness.web.set_media_route("main",
        native_video::media_route(
            harness.handle, [fetcher]() -> std::shared_ptr<native_video::CipherFetcher> { return fetcher; }));

    harness.open_window("quick-note", "/index.html?suite=media&expect=404&token=" + session->token);
    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); })) << "the other window never reported";
    expect_all_passed(*commands.report, 3);
    EXPECT_TRUE(fetcher->ranges.empty()) << "nothing was fetched for the other window";

    commands.report.reset();
    ::testing::internal::CaptureStderr();
    harness.open_window("main", "/index.html?suite=media&expect=206&token=" + session->token);
    const bool reported = harness.run_until([&] { return commands.report.has_value(); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reported) << "the main window never reported; log:\n" << log;
    expect_all_passed(*commands.report, 6);
    EXPECT_EQ(fetcher->ranges.size(), 3u) << "the frame fetched nothing";
    EXPECT_NE(
        log.find("window \"main\" stays on the app: refused a load of quillmark-app://localhost (the media path)"),
        std::string::npos)
        << log;
}

// The HTTP bridge as the application sets it up, but scoped to the loopback test service and trusting its
// throw-away authority (the application takes both from its configuration).
void manage_http_bridge(Harness& harness, const std::string& origin, const std::filesystem::path& ca_file)
{
    auto scope = http_bridge::parse_scope(json::array({http_bridge::service_scope_entry(origin)}), nullptr);
    ASSERT_TRUE(scope) << scope.error().message;
    auto extra_ca = http_bridge::ExtraCertificates::load(ca_file);
    ASSERT_TRUE(extra_ca) << extra_ca.error().message;
    shell::Executors* executors = &harness.executors;
    auto jar = http_bridge::CookieJar::open(harness.directory.path() / "cookies.json",
        [executors](std::function<void()> job) { executors->blocking.spawn(std::move(job)); });
    const shell::AppConfig& config = shell::generated_app_config();
    harness.state.manage(std::make_shared<http_bridge::HttpBridge>(
        http_bridge::BridgeSettings{std::make_shared<const http_bridge::Scope>(std::move(*scope)),
            std::string(config.app_origin), "quillmark-gui-test", std::move(*extra_ca)},
        std::move(jar)));
}

TEST_F(BridgeGui, PageFetchesThroughTheHttpBridgeWithinItsScope)
{
    auto server = http_bridge::testing::TestServer::start();
    ASSERT_TRUE(server) << server.error().message;
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    manage_http_bridge(harness, (*server)->https_base(), (*server)->ca_file);
    ASSERT_FALSE(HasFatalFailure());
    const std::string other_host = "https://localhost:" + std::to_string((*server)->https_port);
    harness.open_window("main",
        "/index.html?suite=http&service=" + (*server)->https_base() + "&outside=" + (*server)->http_base() +
            "&other_host=" + other_host);

    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); })) << "the page never reported";
    EXPECT_EQ(commands.report->at("suite"), "http");
    expect_all_passed(*commands.report, 9);

    // The refused addresses are served by this same server: had the bridge connected, it would have counted them.
    auto stats = (*server)->get((*server)->https_base() + "/stats");
    ASSERT_TRUE(stats) << stats.error().message;
    const json hits = json::parse(*stats).at("hits");
    EXPECT_FALSE(hits.contains("/out-of-scope")) << hits.dump();
    EXPECT_EQ(hits.value("/echo", 0), 2) << hits.dump();
}

// The real service client in the page (the front end's own code, bundled for this test) moves a 32 MiB attachment
// to the stand-in service and back: sealed in chunks, its body sent to the host as raw bytes, over the HTTP bridge
// both ways, read back chunk by chunk and opened.
TEST_F(BridgeGui, AttachmentOf32MiBGoesUpAndDownThroughTheWebView)
{
    auto service = gui_testing::StandInProcess::start();
    ASSERT_TRUE(service) << service.error().message;
    Harness harness(TestCommands::rules());
    TestCommands commands;
    commands.define(harness);
    manage_http_bridge(harness, (*service)->origin, (*service)->ca_file);
    ASSERT_FALSE(HasFatalFailure());
    harness.open_window("main", "/attachments.html?service=" + (*service)->origin);

    ASSERT_TRUE(harness.run_until([&] { return commands.report.has_value(); }, std::chrono::seconds(240)))
        << "the page never reported";
    EXPECT_EQ(commands.report->at("suite"), "attachments") << commands.report->dump(2);
    expect_all_passed(*commands.report, 4);
    std::cout << "[attachments] " << commands.report->at("results").at("timings").at("detail").get<std::string>()
              << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display; running them does, and each test says so.
    gtk_ready = gtk_init_check(&argc, &argv) != FALSE;
    return RUN_ALL_TESTS();
}
