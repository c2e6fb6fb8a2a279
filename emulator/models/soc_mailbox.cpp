// The firmware's property mailbox as far as VideoCore memory goes: allocate,
// lock, unlock, release.
#include "soc_model.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

// Answers property messages in place, keeping a table of VideoCore blocks by handle.
// Mailbox_Property checks the header and walks the tags, Answer_Tag turns a tag's value words into
// its answer, and Allocate places new blocks through Find_Space. The table in the model is the
// shared state: a handle must come from an allocation before lock, unlock or release can find it.
constexpr uint32_t VC_PAGE = 4096;

bool Power_Of_Two(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The alignment must not be zero. With 5000 and 4096, 9095 / 4096 gives 2, so the result is 8192.
uint32_t Round_Up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// First fit in whole pages, at the alignment asked for or a page's.
std::optional<uint32_t> Find_Space(const Soc_Model &model, uint32_t size, uint32_t alignment) {
    std::vector<Vc_Allocation> taken;
    for (const auto &[handle, allocation] : model.allocations) {
        taken.push_back(allocation);
    }
    // The map runs in handle order, while the gap scan below needs the blocks by rising address.
    std::sort(taken.begin(), taken.end(),
              [](const Vc_Allocation &a, const Vc_Allocation &b) { return a.phys < b.phys; });
    const uint64_t end = uint64_t{model.memory.videocore_phys} + model.memory.videocore_size;
    uint32_t candidate = Round_Up(model.memory.videocore_phys, alignment);
    for (const Vc_Allocation &allocation : taken) {
        // The sum is widened to 64 bits so that it cannot wrap and pass for a fit.
        if (uint64_t{candidate} + size <= allocation.phys) {
            break;
        }
        candidate = std::max(candidate, Round_Up(allocation.phys + allocation.size, alignment));
    }
    if (uint64_t{candidate} + size > end) {
        return std::nullopt;
    }
    return candidate;
}

uint32_t Allocate(Soc_Model &model, uint32_t size, uint32_t alignment, uint32_t flags) {
    if (flags != model.soc.mem_flags || size == 0 || size > model.memory.videocore_size ||
        !(alignment == 0 || Power_Of_Two(alignment))) {
        return 0;
    }
    const uint32_t pages = Round_Up(size, VC_PAGE);
    const auto phys = Find_Space(model, pages, std::max(alignment, VC_PAGE));
    if (!phys) {
        return 0;
    }
    if (model.memory.videocore != nullptr) {
        std::memset(model.memory.videocore + (*phys - model.memory.videocore_phys),
                    VIDEOCORE_LEFTOVER, pages);
    }
    // Handles count up from 1 and a release does not give its number back, so 0 stays free to mean
    // failure.
    const uint32_t handle = model.next_handle++;
    model.allocations[handle] = Vc_Allocation{*phys, pages, false};
    return handle;
}

// A tag's answer in place of its request values: its length in bytes, or
// none for a tag the firmware does not answer.
std::optional<uint32_t> Answer_Tag(Soc_Model &model, uint32_t tag, std::span<uint32_t> values) {
    const size_t needed = tag == MBOX_TAG_ALLOCATE ? 3 : 1;
    if (values.size() < needed) {
        return std::nullopt;
    }
    // For an allocate tag the first word is a size, not a handle, and this lookup's result goes
    // unused.
    const auto found = model.allocations.find(values[0]);
    const bool known = found != model.allocations.end();
    switch (tag) {
    case MBOX_TAG_ALLOCATE:
        values[0] = Allocate(model, values[0], values[1], values[2]);
        return 4;
    case MBOX_TAG_LOCK:
        if (known) {
            found->second.locked = true;
        }
        // The answer is a bus address, the physical one combined with the SoC's base, or 0 for an
        // unknown handle.
        values[0] = known ? found->second.phys | model.soc.videocore_base : 0;
        return 4;
    case MBOX_TAG_UNLOCK:
        if (known) {
            found->second.locked = false;
        }
        values[0] = known ? 0 : 1;
        return 4;
    case MBOX_TAG_RELEASE:
        if (known) {
            // A block still locked is released all the same.
            model.allocations.erase(found);
        }
        values[0] = known ? 0 : 1;
        return 4;
    default:
        return std::nullopt;
    }
}

} // namespace

void Mailbox_Property(Soc_Model &model, std::span<uint32_t> message) {
    if (model.switches.mailbox_refused || message.size() < 3 || message[0] != message.size() * 4 ||
        message[1] != MBOX_REQUEST) {
        if (message.size() >= 2) {
            message[1] = MBOX_PARSE_ERROR;
        }
        return;
    }
    size_t i = 2;
    while (i < message.size() && message[i] != 0) {
        const size_t value_words = i + 3 <= message.size() ? message[i + 1] / 4 : SIZE_MAX;
        if (value_words > message.size() - i - 3) {
            message[1] = MBOX_PARSE_ERROR;
            return;
        }
        const auto answer = Answer_Tag(model, message[i], message.subspan(i + 3, value_words));
        // A tag without an answer keeps its response word as it was, and the walk goes on.
        if (answer) {
            message[i + 2] = MBOX_TAG_RESPONSE | *answer;
        }
        i += 3 + value_words;
    }
    // Success needs the zero end tag: a walk that runs off the message's end is a parse error.
    message[1] = i < message.size() ? MBOX_SUCCESS : MBOX_PARSE_ERROR;
}
