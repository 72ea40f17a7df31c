// libFuzzer target for the model of the clipboard's readers. The input is read as a run of
// claims, requests, silences and departures from up to four readers at once, played
// against the model the way the delivery plays it (a link is claimed again when the hold
// says so). Besides crashes and undefined behaviour it checks what no batch may lose:
// - every hold ends by its deadline, and no later than the longest hold after its claim;
// - a reader that has left, or whose process ended for good, is not waited for;
// - with nobody reading, nothing waits but the first claim of a batch;
// - a reader that read each of the last links is waited for on the next one;
// - after other programs took the clipboard over, a link is claimed again a few times at
//   most, and only while its batch goes on.
//
// Two readers ask always in one order of their own (formats then text, the text first, a
// refused format first, the text alone, with or without a check), once a link at most;
// the other two ask anything at any time, and their processes end.

#include "ClipboardReaders.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Time = ClipboardReaders::Time;
using Request = ClipboardReaders::Request;

namespace {

constexpr ClipboardReaders::Format textFormat = 1;
constexpr ClipboardReaders::Format otherText = 2; // another format of the text
constexpr ClipboardReaders::Format refused = 3;   // a format not on offer

struct Step
{
    Request what;
    ClipboardReaders::Format format;
};

// The orders real readers ask in, one look each.
const std::array<std::vector<Step>, 6> patterns = {{
    {{Request::Formats, 0}, {Request::Text, textFormat}},
    {{Request::Text, textFormat}, {Request::Formats, 0}},
    {{Request::Other, refused}, {Request::Text, textFormat}, {Request::Formats, 0}},
    {{Request::Text, otherText}},
    {{Request::Formats, 0},
     {Request::Other, refused},
     {Request::Text, textFormat},
     {Request::Text, otherText},
     {Request::Text, textFormat}},
    {{Request::Text, textFormat}, {Request::Text, textFormat}},
}};

class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_clipboardreaders: %s\n", what);
    std::abort();
}

struct Patterned
{
    ClipboardReaders::Reader id;
    const std::vector<Step> *look;
    int lookedAtLink = -1;
    int readStreak = 0; // links in a row it read, up to the last
};

struct Noisy
{
    ClipboardReaders::Reader id;
    int goneAtLink = -1; // its process ended then, and it asked nothing since
    bool cameBack = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    ClipboardReaders readers;
    Time now{1000};
    Time claimedAt{0};
    int links = 0;
    bool anyRequest = false;
    bool owner = false;
    bool batchStart = false;
    bool inBatch = false;
    int reclaims = 0;                                    // of the current link
    std::optional<ClipboardReaders::Offer> pendingOffer; // of the latest take-over
    std::array<Patterned, 2> patterned{{{1, &patterns[input.next() % patterns.size()]},
                                        {2, &patterns[input.next() % patterns.size()]}}};
    std::array<Noisy, 2> noisy{{{3}, {4}}};

    const auto check = [&] {
        const std::optional<ClipboardReaders::Hold> hold = readers.hold(now);
        if (!hold)
            return;
        if (hold->until <= now)
            fail("a hold that has already ended");
        if (hold->until > claimedAt + ClipboardReaders::longestHold)
            fail("a hold longer than the longest");
        if (hold->renewAt && *hold->renewAt >= hold->until)
            fail("a claim renewed after its hold ends");
        if (readers.hold(hold->until))
            fail("a hold outlasts its deadline");
        if (!anyRequest && (!hold->readers.isEmpty() || !batchStart))
            fail("a hold with nobody reading, past the first claim of a batch");
        for (const ClipboardReaders::Reader reader : hold->readers) {
            if (!readers.profile(reader))
                fail("a reader that left is waited for");
        }
        for (const Noisy &reader : noisy) {
            if (reader.goneAtLink >= 0 && !reader.cameBack && links - reader.goneAtLink >= 2 &&
                hold->readers.contains(reader.id))
                fail("a reader whose process ended for good is waited for");
        }
    };

    while (!input.empty()) {
        const uint8_t op = input.next();
        const uint8_t arg = input.next();
        switch (op % 8) {
        case 0: { // the next link
            batchStart = arg & 1;
            if (batchStart)
                readers.startBatch();
            inBatch = batchStart || (inBatch && (arg & 2));
            reclaims = 0;
            for (Patterned &reader : patterned)
                reader.readStreak = reader.lookedAtLink == links ? reader.readStreak + 1 : 0;
            readers.claimed(now);
            claimedAt = now;
            owner = true;
            ++links;
            const std::optional<ClipboardReaders::Hold> hold = readers.hold(now);
            for (const Patterned &reader : patterned) {
                if (reader.readStreak >= 3 && (!hold || !hold->readers.contains(reader.id)))
                    fail("a reader that read each of the last links is not waited for");
            }
            break;
        }
        case 1: { // a look of a reader that asks in one order
            Patterned &reader = patterned[arg % patterned.size()];
            if (!owner || reader.lookedAtLink == links)
                break;
            reader.lookedAtLink = links;
            for (const Step &step : *reader.look) {
                readers.requested(reader.id, step.what, step.format, now);
                now += Time(arg % 7);
            }
            anyRequest = true;
            break;
        }
        case 2: { // anything from another reader
            Noisy &reader = noisy[arg % noisy.size()];
            const Request what =
                std::array{Request::Formats, Request::Text, Request::Other}[arg / 2 % 3];
            readers.requested(reader.id, what, ClipboardReaders::Format(arg / 6 % 4), now);
            if (reader.goneAtLink >= 0)
                reader.cameBack = true;
            reader.goneAtLink = -1;
            anyRequest = true;
            break;
        }
        case 3: { // its process ends
            Noisy &reader = noisy[arg % noisy.size()];
            readers.gone(reader.id);
            if (reader.goneAtLink < 0)
                reader.goneAtLink = links;
            break;
        }
        case 4: // another program takes the clipboard: one of the readers, or a stranger
            if (arg < 32) {
                readers.released();
            } else {
                using Offer = ClipboardReaders::Offer;
                const ClipboardReaders::Reader by = arg % 5 + 1;
                const Offer offer = std::array{Offer::Link, Offer::EarlierLink, Offer::Other,
                                               Offer::Unknown}[arg / 5 % 4];
                readers.takenOver(by, now);
                // What it offers is told at once (Wayland), a little later, or not at all
                // when we claimed meanwhile (X11).
                if (arg % 3 == 0)
                    readers.offered(offer, inBatch, now);
                else if (arg % 3 == 1)
                    pendingOffer = offer;
            }
            owner = false;
            break;
        case 5: // a short silence, after which a take-over's offer may be known
            now += Time(arg);
            if (pendingOffer && arg % 2)
                readers.offered(*std::exchange(pendingOffer, std::nullopt), inBatch, now);
            break;
        case 6: // a long one
            now += Time(arg) * 40;
            break;
        case 7: // the delivery's timer: the hold's end or its renewal
            if (const std::optional<ClipboardReaders::Hold> hold = readers.hold(now)) {
                now = std::max(now, hold->renewAt.value_or(hold->until));
                if (hold->reclaim && (++reclaims > ClipboardReaders::mostReclaims || !inBatch))
                    fail("a link claimed again too often, or after its batch");
                if (hold->renewAt) {
                    readers.renewed(now);
                    owner = true;
                }
            }
            break;
        }
        check();
    }
    return 0;
}
