#include "service_engine/epc/CborItem.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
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

// Builds the value of bytes that cbor_item_shape has passed, so heads and
// lengths are known to be sound. Strings are made once at their final size
// (the library's reader grows them byte by byte, which costs up to twice a
// string's size on top), and tags are skipped in place.
class Decoder {
public:
    Decoder(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // False where the value model has no place for the item.
    bool Item(nlohmann::json& out) {
        int major = 0;
        std::uint64_t argument = 0;
        bool indefinite = false;
        std::uint8_t initial = 0;
        do {
            if (pos_ >= size_) return false;
            initial = bytes_[pos_];
            if (!read_head(bytes_, size_, pos_, major, argument, indefinite)) return false;
        } while (major == Tag);
        switch (major) {
            case Unsigned:
                out = static_cast<nlohmann::json::number_unsigned_t>(argument);
                return true;
            case Negative:
                // -1 - argument, wrapping as the library's reader does.
                out = static_cast<nlohmann::json::number_integer_t>(~argument);
                return true;
            case Bytes: {
                nlohmann::json::binary_t::container_type data;
                if (!String(Bytes, argument, indefinite, data)) return false;
                out = nlohmann::json::binary(std::move(data));
                return true;
            }
            case Text: {
                std::string text;
                if (!String(Text, argument, indefinite, text)) return false;
                out = std::move(text);
                return true;
            }
            case Array: {
                out = nlohmann::json::array();
                auto& items = out.get_ref<nlohmann::json::array_t&>();
                if (!indefinite) items.reserve(static_cast<std::size_t>(argument));
                for (std::uint64_t i = 0; indefinite ? !Break() : i < argument; ++i)
                    if (!Item(items.emplace_back())) return false;
                return true;
            }
            case Map: {
                out = nlohmann::json::object();
                auto& members = out.get_ref<nlohmann::json::object_t&>();
                for (std::uint64_t i = 0; indefinite ? !Break() : i < argument; ++i) {
                    nlohmann::json key;
                    if (!Item(key) || !key.is_string()) return false;
                    // A repeated key keeps its last value, as with the library.
                    if (!Item(members[key.get_ref<const std::string&>()])) return false;
                }
                return true;
            }
            default:
                return Simple(initial & 0x1f, argument, out);
        }
    }

private:
    // Consumes a break byte when one comes next.
    bool Break() {
        if (pos_ < size_ && bytes_[pos_] == 0xFF) {
            ++pos_;
            return true;
        }
        return false;
    }

    // A definite string, or the chunks of an indefinite one joined.
    template <class Buffer>
    bool String(int major, std::uint64_t length, bool indefinite, Buffer& out) {
        using Unit = typename Buffer::value_type;
        if (!indefinite) {
            if (length > size_ - pos_) return false;
            const auto* first = reinterpret_cast<const Unit*>(bytes_ + pos_);
            out.assign(first, first + length);
            pos_ += static_cast<std::size_t>(length);
            return true;
        }
        // The chunks' sizes first, so the joined string is made once.
        std::size_t total = 0;
        for (std::size_t at = pos_; at < size_ && bytes_[at] != 0xFF;) {
            int chunk_major = 0;
            std::uint64_t chunk = 0;
            bool chunk_indefinite = false;
            if (!read_head(bytes_, size_, at, chunk_major, chunk, chunk_indefinite) || chunk_major != major ||
                chunk_indefinite || chunk > size_ - at)
                return false;
            at += static_cast<std::size_t>(chunk);
            total += static_cast<std::size_t>(chunk);
        }
        out.reserve(total);
        while (!Break()) {
            if (pos_ >= size_) return false;
            int chunk_major = 0;
            std::uint64_t chunk = 0;
            bool chunk_indefinite = false;
            read_head(bytes_, size_, pos_, chunk_major, chunk, chunk_indefinite);
            const auto* first = reinterpret_cast<const Unit*>(bytes_ + pos_);
            out.insert(out.end(), first, first + chunk);
            pos_ += static_cast<std::size_t>(chunk);
        }
        return true;
    }

    // false, true, null and the three float widths; other simple values have
    // no place in the value model.
    static bool Simple(int info, std::uint64_t argument, nlohmann::json& out) {
        switch (info) {
            case 20: out = false; return true;
            case 21: out = true; return true;
            case 22: out = nullptr; return true;
            case 25: out = half_to_double(static_cast<std::uint16_t>(argument)); return true;
            case 26: {
                const auto bits = static_cast<std::uint32_t>(argument);
                float f = 0;
                std::memcpy(&f, &bits, sizeof f);
                out = static_cast<double>(f);
                return true;
            }
            case 27: {
                double d = 0;
                std::memcpy(&d, &argument, sizeof d);
                out = d;
                return true;
            }
            default: return false;
        }
    }

    static double half_to_double(std::uint16_t half) {
        const int exponent = (half >> 10) & 0x1f;
        const int mantissa = half & 0x3ff;
        double value = 0;
        if (exponent == 0) value = std::ldexp(mantissa, -24);
        else if (exponent == 31) value = mantissa == 0 ? std::numeric_limits<double>::infinity()
                                                       : std::numeric_limits<double>::quiet_NaN();
        else value = std::ldexp(mantissa + 1024, exponent - 25);
        return (half & 0x8000) ? -value : value;
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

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
    if (!cbor_item_shape(bytes, size).ok) return std::nullopt;
    try {
        nlohmann::json item;
        Decoder decoder(bytes, size);
        if (!decoder.Item(item)) return std::nullopt;
        return item;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vantle
