#include "service_engine/epc/CborItem.h"

#include <vector>

namespace vantle {
namespace {

enum Major : int { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, Array = 4, Map = 5, Tag = 6, Simple = 7 };

// One open item that waits for more: a container's members, a tag's item,
// or the chunks of an indefinite-length string.
struct Level {
    bool indefinite = false;
    bool map = false;
    bool key_waits = false;     // indefinite map: a key without its value yet
    int chunk_major = -1;       // indefinite string: the major type its chunks must have
    std::uint64_t remaining = 0;  // definite: items still to come
};

// Reads the head at pos: major type, argument and whether the length is
// indefinite. False when the head is cut off or reserved.
bool read_head(const std::uint8_t* bytes, std::size_t size, std::size_t& pos, int& major, std::uint64_t& argument,
               bool& indefinite) {
    const std::uint8_t initial = bytes[pos++];
    major = initial >> 5;
    const int info = initial & 0x1f;
    indefinite = false;
    argument = 0;
    if (info < 24) {
        argument = static_cast<std::uint64_t>(info);
    } else if (info <= 27) {
        const std::size_t n = std::size_t{1} << (info - 24);
        if (size - pos < n) return false;
        for (std::size_t i = 0; i < n; ++i) argument = (argument << 8) | bytes[pos + i];
        pos += n;
    } else if (info == 31) {
        if (major != Bytes && major != Text && major != Array && major != Map) return false;
        indefinite = true;
    } else {
        return false;
    }
    return true;
}

// A copy without the tag heads. The bytes are known to be well formed, and
// only definite strings carry payload, so a flat walk over the heads does.
std::vector<std::uint8_t> without_tags(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t head = pos;
        if (bytes[pos] == 0xFF) {
            out.push_back(bytes[pos++]);
            continue;
        }
        int major = 0;
        std::uint64_t argument = 0;
        bool indefinite = false;
        read_head(bytes, size, pos, major, argument, indefinite);
        if (major == Tag) continue;
        if ((major == Bytes || major == Text) && !indefinite) pos += static_cast<std::size_t>(argument);
        out.insert(out.end(), bytes + head, bytes + pos);
    }
    return out;
}

}  // namespace

CborItemShape cbor_item_shape(const std::uint8_t* bytes, std::size_t size, int max_nesting) {
    CborItemShape shape;
    if (!bytes) return shape;
    std::vector<Level> open;
    open.reserve(static_cast<std::size_t>(max_nesting > 0 ? max_nesting : 0));
    std::size_t pos = 0;
    std::size_t items = 0;
    std::size_t byte_string_contents = 0;
    while (pos < size) {
        if (pos - byte_string_contents > kMaxCborStructureBytes) return shape;
        if (bytes[pos] == 0xFF) {
            ++pos;
            if (open.empty() || !open.back().indefinite || open.back().key_waits) return shape;
            open.pop_back();
        } else {
            int major = 0;
            std::uint64_t argument = 0;
            bool indefinite = false;
            if (!read_head(bytes, size, pos, major, argument, indefinite)) return shape;
            if (++items > kMaxCborItems) return shape;
            if (!open.empty() && open.back().chunk_major >= 0 && (major != open.back().chunk_major || indefinite))
                return shape;
            const std::uint64_t left = size - pos;
            const bool nests = major == Array || major == Map || major == Tag || indefinite;
            if (nests && open.size() >= static_cast<std::size_t>(max_nesting)) return shape;
            Level level;
            level.indefinite = indefinite;
            level.map = major == Map;
            if (major == Tag) {
                shape.tagged = true;
                level.remaining = 1;
            } else if (indefinite) {
                if (major == Bytes || major == Text) level.chunk_major = major;
            } else if (major == Bytes || major == Text) {
                if (argument > left) return shape;
                pos += static_cast<std::size_t>(argument);
                if (major == Bytes) byte_string_contents += static_cast<std::size_t>(argument);
            } else if (major == Array || major == Map) {
                // Every member takes a byte at least, so a count beyond the
                // bytes left is refused before anything is walked.
                if (argument > left || (major == Map && argument > left / 2)) return shape;
                level.remaining = major == Map ? argument * 2 : argument;
            }
            if (major == Tag || indefinite || level.remaining > 0) {
                open.push_back(level);
                continue;
            }
        }
        // An item is complete: count it against the levels it closes.
        while (!open.empty()) {
            Level& top = open.back();
            if (top.indefinite) {
                if (top.map) top.key_waits = !top.key_waits;
                break;
            }
            if (--top.remaining > 0) break;
            open.pop_back();
        }
        if (open.empty()) {
            shape.ok = pos == size && pos - byte_string_contents <= kMaxCborStructureBytes;
            return shape;
        }
    }
    return shape;
}

std::optional<nlohmann::json> decode_cbor_item(const std::uint8_t* bytes, std::size_t size) {
    const CborItemShape shape = cbor_item_shape(bytes, size);
    if (!shape.ok) return std::nullopt;
    try {
        if (shape.tagged) {
            const std::vector<std::uint8_t> plain = without_tags(bytes, size);
            return nlohmann::json::from_cbor(plain.begin(), plain.end(), true, true,
                                             nlohmann::json::cbor_tag_handler_t::ignore);
        }
        return nlohmann::json::from_cbor(bytes, bytes + size, true, true, nlohmann::json::cbor_tag_handler_t::ignore);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vantle
