// Data control clients that misbehave, for the tests of what they may cost the program.
//
//   hostile_data_control stuck-reader N   asks for the text of the program's selection N times,
//                                         each into a pipe it filled beforehand and never reads
//   hostile_data_control endless-owner    takes the clipboard over and serves a text that never
//                                         ends to whoever asks for it
//
// Each prints one line to stdout when it has done its part ("asked N", "served N bytes") and
// then stays until it is ended.

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// What the program offers its own selections with.
constexpr char ProgramsOwnType[] = "application/x-vantrel-claim";
constexpr char TextType[] = "text/plain;charset=utf-8";

struct Client
{
    wl_display *display = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    int asks = 0;              // stuck-reader: how many requests to make, once
    std::vector<int> keptEnds; // the read ends it never reads
    std::vector<std::string> offered;
};

void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
                    uint32_t)
{
    auto *client = static_cast<Client *>(data);
    if (!client->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        client->seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!client->manager &&
             std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        client->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}

const wl_registry_listener registryListener = {registryGlobal,
                                               [](void *, wl_registry *, uint32_t) {}};

void offerType(void *data, zwlr_data_control_offer_v1 *, const char *mimeType)
{
    static_cast<Client *>(data)->offered.emplace_back(mimeType);
}

const zwlr_data_control_offer_v1_listener offerListener = {offerType};

void dataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *client = static_cast<Client *>(data);
    client->offered.clear();
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, client);
}

// A pipe whose write end is full, so that every write into it would block.
int fullPipe(int &readEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        std::exit(1);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'f');
    while (write(ends[1], chunk.data(), chunk.size()) > 0) {
    }
    readEnd = ends[0];
    return ends[1];
}

void selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *client = static_cast<Client *>(data);
    const auto offers = [client](const char *type) {
        for (const auto &offered : client->offered)
            if (offered == type)
                return true;
        return false;
    };
    if (!offer || client->asks == 0 || !offers(ProgramsOwnType) || !offers(TextType))
        return;
    for (int i = 0; i < client->asks; ++i) {
        int readEnd;
        const int writeEnd = fullPipe(readEnd);
        zwlr_data_control_offer_v1_receive(offer, TextType, writeEnd);
        close(writeEnd);
        client->keptEnds.push_back(readEnd);
    }
    wl_display_flush(client->display);
    std::printf("asked %d\n", client->asks);
    std::fflush(stdout);
    client->asks = 0;
}

const zwlr_data_control_device_v1_listener deviceListener = {
    dataOffer, selection, [](void *, zwlr_data_control_device_v1 *) { std::exit(1); }, nullptr};

void send(void *, zwlr_data_control_source_v1 *, const char *, int32_t fd)
{
    // Blocking, as fast as the reader takes it, until the reader closes its end.
    const std::string chunk(1 << 16, 'x');
    unsigned long long served = 0;
    ssize_t count;
    while ((count = write(fd, chunk.data(), chunk.size())) > 0)
        served += count;
    close(fd);
    std::printf("served %llu bytes\n", served);
    std::fflush(stdout);
}

const zwlr_data_control_source_v1_listener sourceListener = {
    send, [](void *, zwlr_data_control_source_v1 *) { std::exit(0); }};
} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(mode == "stuck-reader" && argc == 3) && !(mode == "endless-owner" && argc == 2)) {
        std::fprintf(stderr, "usage: %s stuck-reader N | endless-owner\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Client client;
    client.display = wl_display_connect(nullptr);
    if (!client.display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    wl_registry_add_listener(wl_display_get_registry(client.display), &registryListener, &client);
    wl_display_roundtrip(client.display);
    if (!client.seat || !client.manager) {
        std::fprintf(stderr, "the compositor offers no data control\n");
        return 1;
    }
    client.device = zwlr_data_control_manager_v1_get_data_device(client.manager, client.seat);
    zwlr_data_control_device_v1_add_listener(client.device, &deviceListener, &client);
    if (mode == "stuck-reader") {
        client.asks = std::atoi(argv[2]);
    } else {
        auto *source = zwlr_data_control_manager_v1_create_data_source(client.manager);
        zwlr_data_control_source_v1_add_listener(source, &sourceListener, &client);
        zwlr_data_control_source_v1_offer(source, TextType);
        zwlr_data_control_source_v1_offer(source, "text/plain");
        zwlr_data_control_device_v1_set_selection(client.device, source);
    }
    while (wl_display_dispatch(client.display) >= 0) {
    }
    return 0;
}
