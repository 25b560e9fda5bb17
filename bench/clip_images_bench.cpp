// Images of a pasted clip, downloaded the way background capture does it (6 at a time, the next batch when the
// whole previous one has finished), against one download at a time: 30 images from a loopback server that
// answers each request after 100 ms. Prints both times and their ratio; never passes or fails.
//
// Usage: qm_clip_images_bench [rounds]   (default 3; best of the rounds)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/capture/clip_images.hpp"
#include "modules/capture/tests/image_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int image_count = 30;
constexpr std::chrono::milliseconds answer_delay{100};

double copy_seconds(const std::string& html, const clip_images::Fetcher& fetcher, std::size_t& images)
{
    const auto start = Clock::now();
    const rich_clip::RichClip copied = clip_images::copy_images(rich_clip::RichClip{"bench", {}, html}, fetcher);
    images = copied.images.size();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    capture_testing::ImageServer server(
        [](const std::string&) {
            return capture_testing::ImageServer::response(
                "200 OK", {"Content-Type: image/png"}, std::string(20'000, 'p'));
        },
        answer_delay);
    // The server stands in for the web under a public name; only the loopback address is let through.
    clip_images::ClientOptions options;
    options.resolve = {"images.example.com:" + std::to_string(server.port) + ":127.0.0.1"};
    options.policy.connect = [](const clip_images::IpAddress& address) { return address.bytes[0] == 127; };
    const auto client = std::make_shared<clip_images::Client>(options);

    std::string html;
    for (int i = 0; i < image_count; ++i)
        html +=
            "<img src=\"http://images.example.com:" + std::to_string(server.port) + "/" + std::to_string(i) + ".png\">";

    const clip_images::Fetcher batched = [&](const http_bridge::ParsedUrl& url) {
        return clip_images::fetch(client, url);
    };
    const clip_images::Fetcher one_at_a_time = [&](const http_bridge::ParsedUrl& url) {
        std::promise<std::optional<rich_clip::ClipImage>> done;
        done.set_value(clip_images::fetch(client, url).get());
        return done.get_future();
    };

    double best_batched = 1e300;
    double best_single = 1e300;
    std::size_t batched_images = 0;
    std::size_t single_images = 0;
    for (int round = 0; round < rounds; ++round) {
        best_batched = std::min(best_batched, copy_seconds(html, batched, batched_images));
        best_single = std::min(best_single, copy_seconds(html, one_at_a_time, single_images));
    }
    std::printf("clip_images_bench: %d images, server answers after %lld ms, best of %d rounds\n", image_count,
        static_cast<long long>(answer_delay.count()), rounds);
    std::printf("  6 at a time      %8.1f ms  (%zu images)\n", best_batched * 1000, batched_images);
    std::printf("  one at a time    %8.1f ms  (%zu images)\n", best_single * 1000, single_images);
    std::printf("  ratio            %8.2fx faster; most requests at once on the server: %d\n",
        best_single / best_batched, server.most_in_flight.load());
    return batched_images == image_count && single_images == image_count ? 0 : 1;
}
