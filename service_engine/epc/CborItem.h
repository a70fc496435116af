#pragma once
// Reading one CBOR item from a client's bytes. The item heads are walked
// first, without recursion, and only a well-formed single item within the
// nesting limit is decoded, by a reader of our own: the JSON library's grows
// each string byte by byte, which costs up to twice an image's size again.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantle {

inline constexpr int kMaxCborNesting = 1024;
// The decoder builds one value per item, some fifty bytes each: bounding the
// items and the bytes outside byte strings (an image is one byte string)
// keeps a request's decoding to a small multiple of its size.
inline constexpr std::size_t kMaxCborItems = 65536;
inline constexpr std::size_t kMaxCborStructureBytes = std::size_t{1} << 20;

struct CborItemShape {
    bool ok = false;
};

// Whether the bytes are exactly one complete, well-formed item whose arrays,
// maps, tags and indefinite-length strings nest at most max_nesting deep
// (an empty container counts as a level), with at most kMaxCborItems heads
// and kMaxCborStructureBytes of bytes besides byte-string contents. Never
// allocates more than the
// nesting limit's worth of bookkeeping, whatever the heads claim.
CborItemShape cbor_item_shape(const std::uint8_t* bytes, std::size_t size, int max_nesting = kMaxCborNesting);

// The item as a JSON value, tags dropped and byte strings as binary values,
// each string made once at its size;
// empty when the bytes fail cbor_item_shape or the value model refuses
// them (keys that are not text, simple values other than true, false and
// null).
std::optional<nlohmann::json> decode_cbor_item(const std::uint8_t* bytes, std::size_t size);

}  // namespace vantle
