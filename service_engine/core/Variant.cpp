/*
 * Holds one named value of a tagged type. Scalars, small vectors and a 4x4 float matrix live as
 * raw bytes in storage_ with type_ and size_, while strings, wide strings and child maps have
 * their own members. Setters either tag and write through set_scalar, or clear the scalar bytes
 * and fill their member; getters copy bytes out without checking the tag. Assign and the copy and
 * move operations dispatch on the source's type the same way. JSON output has two paths:
 * ToJsonValue builds an nlohmann tree, while AppendJson, MapJsonUtf8 and ToJsonText write text
 * directly and fall back to the tree only for vector and matrix types. kTypeNames maps codes to
 * names both ways.
 */
#include "service_engine/core/Variant.h"

#include <cstring>
#include <map>
#include <string>

#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"

namespace vantle {

namespace {

// The 4x4 identity as 16 floats. Scalar storage starts as these bytes and is reset to them, so
// GetFloat4x4 on a fresh variant gives the identity.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const wchar_t* const kInvalidTypeName = L"INVALID VARIANT TYPE";

struct TypeName {
    VariantType type;
    const wchar_t* name;
};

// Codes absent here, such as the KEY_CODE that SetShort writes, have no name: ToJsonValue writes
// nothing for them, AppendJson writes "{}", and variant_type_name logs an error.
constexpr TypeName kTypeNames[] = {
    {VariantType::BOOLEAN, L"BOOLEAN"},
    {VariantType::CHAR, L"CHAR"},
    {VariantType::SHORT, L"SHORT"},
    {VariantType::UNSIGNED_SHORT, L"UNSIGNED_SHORT"},
    {VariantType::INT, L"INT"},
    {VariantType::UNSIGNED_INT, L"UNSIGNED_INT"},
    {VariantType::LONG, L"LONG"},
    {VariantType::UNSIGNED_LONG, L"UNSIGNED_LONG"},
    {VariantType::FLOAT, L"FLOAT"},
    {VariantType::DOUBLE, L"DOUBLE"},
    {VariantType::INT2, L"INT2"},
    {VariantType::INT3, L"INT3"},
    {VariantType::INT4, L"INT4"},
    {VariantType::FLOAT2, L"FLOAT2"},
    {VariantType::FLOAT3, L"FLOAT3"},
    {VariantType::FLOAT4, L"FLOAT4"},
    {VariantType::FLOAT4X4, L"FLOAT4X4"},
    {VariantType::STRING, L"STRING"},
    {VariantType::WSTRING, L"WSTRING"},
    {VariantType::VARIANT_MAP, L"VARIANT_MAP"},
};

// Null for a code without a name; does not log (the JSON writer skips such codes).
const wchar_t* lookup_type_name(int code) {
    for (const auto& entry : kTypeNames)
        if (static_cast<int>(entry.type) == code) return entry.name;
    return nullptr;
}

// The element-wise copy keeps each child's own name.
void copy_children(VariantMap& target, const VariantMap& source) {
    // Cleared first, so keys missing from source do not survive.
    target.clear();
    for (const auto& [key, child] : source) target[key].Assign(child);
}

std::string utf8(const std::wstring& text) { return wide_to_utf8(text); }

template <std::size_t N>
nlohmann::json vector_json(const std::int32_t (&v)[N]) {
    static const char* const kAxes[] = {"x", "y", "z", "w"};
    nlohmann::json out = nlohmann::json::object();
    // Axes are named in order x, y, z, w, so N must not exceed 4. Integers widen to int64 so the
    // JSON holds signed numbers.
    for (std::size_t i = 0; i < N; ++i) out[kAxes[i]] = static_cast<std::int64_t>(v[i]);
    return out;
}

template <std::size_t N>
nlohmann::json vector_json(const float (&v)[N]) {
    static const char* const kAxes[] = {"x", "y", "z", "w"};
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = 0; i < N; ++i) out[kAxes[i]] = static_cast<double>(v[i]);
    return out;
}

}  // namespace

// Only the scalar bytes are set here; the tag and the other members keep their declared initial
// values.
Variant::Variant() { std::memcpy(storage_, kIdentity, sizeof kIdentity); }

// An unset variant that carries only a name.
Variant Variant::Empty(std::wstring name) {
    Variant v;
    v.name_ = std::move(name);
    return v;
}

// Delegating to the default constructor first fills storage with the identity bytes, so a type
// shorter than the buffer leaves the rest of it as identity.
Variant::Variant(bool value, std::wstring name) : Variant() {
    SetBool(value);
    name_ = std::move(name);
}
Variant::Variant(char value, std::wstring name) : Variant() {
    SetChar(value);
    name_ = std::move(name);
}
Variant::Variant(int value, std::wstring name) : Variant() {
    SetInt(value);
    name_ = std::move(name);
}
Variant::Variant(unsigned int value, std::wstring name) : Variant() {
    SetUnsignedInt(value);
    name_ = std::move(name);
}
Variant::Variant(float value, std::wstring name) : Variant() {
    SetFloat(value);
    name_ = std::move(name);
}
Variant::Variant(double value, std::wstring name) : Variant() {
    SetDouble(value);
    name_ = std::move(name);
}
Variant::Variant(int2 value, std::wstring name) : Variant() {
    SetInt2(value);
    name_ = std::move(name);
}
Variant::Variant(short value, std::wstring name) : Variant() {
    SetShort(value);
    name_ = std::move(name);
}
Variant::Variant(std::string value, std::wstring name) : Variant() {
    SetString(std::move(value));
    name_ = std::move(name);
}
// A null pointer becomes an empty string; the wide-pointer constructor below does the same.
Variant::Variant(const char* value, std::wstring name) : Variant(std::string(value ? value : ""), std::move(name)) {}
Variant::Variant(std::wstring value, std::wstring name) : Variant() {
    SetWString(std::move(value));
    name_ = std::move(name);
}
Variant::Variant(const wchar_t* value, std::wstring name)
    : Variant(std::wstring(value ? value : L""), std::move(name)) {}
Variant::Variant(const VariantMap& value, std::wstring name) : Variant() {
    SetMap(value);
    name_ = std::move(name);
}

// Copies the value, then replaces the name that Assign copied with the given one.
Variant::Variant(const Variant& other, std::wstring name) : Variant() {
    Assign(other);
    name_ = std::move(name);
}

Variant::Variant(const Variant& other) : Variant() { Assign(other); }

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_),
      has_value_(other.has_value_),
      string_(std::move(other.string_)),
      wstring_(std::move(other.wstring_)),
      children_(std::move(other.children_)),
      size_(other.size_),
      name_(std::move(other.name_)) {
    // The scalar bytes are copied whole regardless of size_, so a moved-to variant reads back
    // exactly what the source held.
    std::memcpy(storage_, other.storage_, kStorageBytes);
}

Variant& Variant::operator=(const Variant& other) {
    // Self-assignment is skipped here, although Assign also checks for it.
    if (this != &other) Assign(other);
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this == &other) return *this;
    // Goes through the setters, so this object's tag and scalar state are reset as in any other
    // assignment. The source keeps its type and scalar bytes.
    switch (other.Type()) {
        case VariantType::STRING:
            SetString(std::move(other.string_));
            break;
        case VariantType::WSTRING:
            SetWString(std::move(other.wstring_));
            break;
        case VariantType::VARIANT_MAP:
            clear_scalar();
            type_ = other.type_;
            children_ = std::move(other.children_);
            break;
        default:
            set_scalar(other.Type(), other.storage_, static_cast<std::size_t>(other.size_));
            break;
    }
    // The name moves with the value, leaving other with a moved-from name.
    name_ = std::move(other.name_);
    return *this;
}

Variant::~Variant() = default;

void Variant::set_scalar(VariantType type, const void* value, std::size_t size) {
    // Clamps to the buffer. Bytes past size keep what they held: SetInt after SetFloat4x4 leaves
    // the matrix's other 60 bytes in place.
    if (size > kStorageBytes) size = kStorageBytes;
    type_ = static_cast<std::int32_t>(type);
    size_ = size;
    has_value_ = true;
    // memmove tolerates value pointing into this object's own storage.
    std::memmove(storage_, value, size);
}

void Variant::clear_scalar() {
    // A no-op when no scalar is stored, so the string and map setters can call it unconditionally.
    // After SetInt(7) and then SetString("x"), GetFloat reads the identity's first float, 1.0f.
    if (!has_value_) return;
    has_value_ = false;
    size_ = 0;
    std::memcpy(storage_, kIdentity, sizeof kIdentity);
}

template <class T>
T Variant::read() const {
    static_assert(sizeof(T) <= kStorageBytes);
    T out;
    // memcpy avoids alignment and aliasing trouble with the byte buffer, and the static_assert
    // rejects any T larger than the buffer.
    std::memcpy(&out, storage_, sizeof(T));
    return out;
}

bool Variant::SetBool(bool value) {
    set_scalar(VariantType::BOOLEAN, &value, 1);
    return true;
}
bool Variant::SetChar(char value) {
    set_scalar(VariantType::CHAR, &value, 1);
    return true;
}
bool Variant::SetSignedShort(std::int16_t value) {
    set_scalar(VariantType::SHORT, &value, 2);
    return true;
}
bool Variant::SetUnsignedShort(std::uint16_t value) {
    set_scalar(VariantType::UNSIGNED_SHORT, &value, 2);
    return true;
}
bool Variant::SetInt(std::int32_t value) {
    set_scalar(VariantType::INT, &value, 4);
    return true;
}
bool Variant::SetUnsignedInt(std::uint32_t value) {
    set_scalar(VariantType::UNSIGNED_INT, &value, 4);
    return true;
}
bool Variant::SetLong(std::int32_t value) {
    set_scalar(VariantType::LONG, &value, 4);
    return true;
}
bool Variant::SetUnsignedLong(std::uint32_t value) {
    set_scalar(VariantType::UNSIGNED_LONG, &value, 4);
    return true;
}
bool Variant::SetFloat(float value) {
    set_scalar(VariantType::FLOAT, &value, 4);
    return true;
}
bool Variant::SetDouble(double value) {
    set_scalar(VariantType::DOUBLE, &value, 8);
    return true;
}
bool Variant::SetInt2(int2 value) {
    set_scalar(VariantType::INT2, &value, 8);
    return true;
}
bool Variant::SetInt3(int3 value) {
    set_scalar(VariantType::INT3, &value, 12);
    return true;
}
bool Variant::SetInt4(int4 value) {
    set_scalar(VariantType::INT4, &value, 16);
    return true;
}
bool Variant::SetFloat2(float2 value) {
    set_scalar(VariantType::FLOAT2, &value, 8);
    return true;
}
bool Variant::SetFloat3(float3 value) {
    set_scalar(VariantType::FLOAT3, &value, 12);
    return true;
}
bool Variant::SetFloat4(float4 value) {
    set_scalar(VariantType::FLOAT4, &value, 16);
    return true;
}
bool Variant::SetFloat4x4(const float4x4& value) {
    set_scalar(VariantType::FLOAT4X4, &value, 64);
    return true;
}
bool Variant::SetShort(std::int16_t value) {
    // Tagged KEY_CODE, not SHORT, with the same two-byte payload; GetShort reads it back.
    set_scalar(VariantType::KEY_CODE, &value, 2);
    return true;
}
bool Variant::SetString(std::string value) {
    clear_scalar();
    type_ = static_cast<std::int32_t>(VariantType::STRING);
    string_ = std::move(value);
    return true;
}
bool Variant::SetWString(std::wstring value) {
    clear_scalar();
    type_ = static_cast<std::int32_t>(VariantType::WSTRING);
    wstring_ = std::move(value);
    return true;
}
bool Variant::SetMap(const VariantMap& value) {
    clear_scalar();
    type_ = static_cast<std::int32_t>(VariantType::VARIANT_MAP);
    // When a variant's map is set from its own children, copy_children would clear the target and
    // with it the source, so the map is kept as it is.
    if (&value == &children_) return true;
    copy_children(children_, value);
    return true;
}

bool Variant::Assign(const Variant& other) {
    if (this == &other) return true;
    switch (other.Type()) {
        case VariantType::STRING:
            SetString(other.string_);
            break;
        case VariantType::WSTRING:
            SetWString(other.wstring_);
            break;
        case VariantType::VARIANT_MAP: {
            // Copy first: other may be one of our own children.
            VariantMap copy;
            copy_children(copy, other.children_);
            clear_scalar();
            type_ = other.type_;
            children_ = std::move(copy);
            break;
        }
        default:
            // Copies exactly other's size_ bytes; bytes after them keep this object's previous
            // content.
            set_scalar(other.Type(), other.storage_, static_cast<std::size_t>(other.size_));
            break;
    }
    // Assign always copies the name too, which is why the named copy constructor overwrites it
    // afterwards.
    name_ = other.name_;
    return true;
}

// Only the first byte counts; any non-zero value is true.
bool Variant::GetBool() const { return storage_[0] != 0; }
char Variant::GetChar() const { return read<char>(); }
std::int16_t Variant::GetSignedShort() const { return read<std::int16_t>(); }
std::uint16_t Variant::GetUnsignedShort() const { return read<std::uint16_t>(); }
std::int32_t Variant::GetInt() const { return read<std::int32_t>(); }
std::uint32_t Variant::GetUnsignedInt() const { return read<std::uint32_t>(); }
std::int32_t Variant::GetLong() const { return read<std::int32_t>(); }
std::uint32_t Variant::GetUnsignedLong() const { return read<std::uint32_t>(); }
float Variant::GetFloat() const { return read<float>(); }
double Variant::GetDouble() const { return read<double>(); }
int2 Variant::GetInt2() const { return read<int2>(); }
int3 Variant::GetInt3() const { return read<int3>(); }
int4 Variant::GetInt4() const { return read<int4>(); }
float2 Variant::GetFloat2() const { return read<float2>(); }
float3 Variant::GetFloat3() const { return read<float3>(); }
float4 Variant::GetFloat4() const { return read<float4>(); }
float4x4 Variant::GetFloat4x4() const { return read<float4x4>(); }
std::int16_t Variant::GetShort() const { return read<std::int16_t>(); }

int Variant::ToJsonValue(nlohmann::json& target, const std::wstring& name_override) const {
    // An unknown code returns 0 with target untouched.
    const wchar_t* type_name = lookup_type_name(type_);
    if (!type_name) return 0;

    nlohmann::json value;
    switch (Type()) {
        case VariantType::BOOLEAN: value = GetBool(); break;
        // Goes through signed char so that 0xFF gives -1 whatever char's signedness.
        case VariantType::CHAR: value = static_cast<std::int64_t>(static_cast<signed char>(GetChar())); break;
        case VariantType::SHORT: value = static_cast<std::int64_t>(GetSignedShort()); break;
        case VariantType::INT: value = static_cast<std::int64_t>(GetInt()); break;
        case VariantType::LONG: value = static_cast<std::int64_t>(GetLong()); break;
        case VariantType::UNSIGNED_SHORT: value = static_cast<std::uint64_t>(GetUnsignedShort()); break;
        case VariantType::UNSIGNED_INT: value = static_cast<std::uint64_t>(GetUnsignedInt()); break;
        case VariantType::UNSIGNED_LONG: value = static_cast<std::uint64_t>(GetUnsignedLong()); break;
        case VariantType::FLOAT: value = static_cast<double>(GetFloat()); break;
        case VariantType::DOUBLE: value = GetDouble(); break;
        // Each vector is packed into a plain array so that vector_json picks the integer or float
        // overload and the right length.
        case VariantType::INT2: { auto v = GetInt2(); value = vector_json({v.x, v.y}); break; }
        case VariantType::INT3: { auto v = GetInt3(); value = vector_json({v.x, v.y, v.z}); break; }
        case VariantType::INT4: { auto v = GetInt4(); value = vector_json({v.x, v.y, v.z, v.w}); break; }
        case VariantType::FLOAT2: { auto v = GetFloat2(); value = vector_json({v.x, v.y}); break; }
        case VariantType::FLOAT3: { auto v = GetFloat3(); value = vector_json({v.x, v.y, v.z}); break; }
        case VariantType::FLOAT4: { auto v = GetFloat4(); value = vector_json({v.x, v.y, v.z, v.w}); break; }
        case VariantType::FLOAT4X4: {
            auto m = GetFloat4x4();
            value = nlohmann::json::object();
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col) {
                    // Built in place: "_" + std::string trips a false -Wrestrict in g++ 12's Release build.
                    const char key[] = {'_', static_cast<char>('1' + row), static_cast<char>('1' + col), '\0'};
                    // Keys are "_" followed by the 1-based row and column, read row-major: row 1,
                    // column 2 writes "_23" from m.m[6].
                    value[key] = static_cast<double>(m.m[row * 4 + col]);
                }
            break;
        }
        case VariantType::STRING: value = utf8(utf8_to_wide(string_)); break;  // bad bytes become U+FFFD
        case VariantType::WSTRING: value = utf8(wstring_); break;
        case VariantType::VARIANT_MAP:
            value = nlohmann::json::object();
            for (const auto& [key, child] : children_) {
                nlohmann::json child_json = nlohmann::json::object();
                child.ToJsonValue(child_json);
                // Keyed by each child's own name, not by its map key. A child iterated later with
                // the same name replaces an earlier one.
                value[utf8(child.Name())] = std::move(child_json);
            }
            break;
        default: return 0;
    }
    target["name"] = utf8(name_override.empty() ? name_ : name_override);
    // The type name comes from the table, so a written object always carries a known type string.
    target["type"] = utf8(type_name);
    target["value"] = std::move(value);
    return 0;
}

namespace {

std::string json_dump(const nlohmann::json& doc) {
    // Compact output; invalid UTF-8 is replaced rather than raised as an error.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text is valid UTF-8 (it comes from wide text): only what JSON must
// escape is escaped, as the JSON library writes it.
void append_json_string(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Children by the name they are written under, in the JSON library's order;
// of two with one name the later is written.
std::map<std::string, const Variant*> children_by_name(const VariantMap& map) {
    std::map<std::string, const Variant*> named;
    for (const auto& [key, child] : map) named[utf8(child.Name())] = &child;
    return named;
}

}  // namespace

// Writes what ToJsonValue makes, straight into text: the reply of every
// request is written so, and building the library's tree first cost more
// than the rest of the request. Vectors and matrices, which replies seldom
// hold, still go through the tree.
void Variant::AppendJson(std::string& out, const std::wstring& name) const {
    const wchar_t* type_name = lookup_type_name(type_);
    // A type with no name writes an empty object, where ToJsonValue would write nothing.
    if (!type_name) {
        out += "{}";
        return;
    }
    const auto head = [&] {
        out += "{\"name\":";
        // An empty name argument falls back to the variant's own name.
        append_json_string(out, utf8(name.empty() ? name_ : name));
        out += ",\"type\":";
        append_json_string(out, utf8(type_name));
        out += ",\"value\":";
    };
    // Each case writes the head and the bare value; the shared closing brace follows the switch.
    switch (Type()) {
        case VariantType::BOOLEAN: head(); out += GetBool() ? "true" : "false"; break;
        case VariantType::CHAR: head(); out += std::to_string(static_cast<signed char>(GetChar())); break;
        case VariantType::SHORT: head(); out += std::to_string(GetSignedShort()); break;
        case VariantType::INT: head(); out += std::to_string(GetInt()); break;
        case VariantType::LONG: head(); out += std::to_string(GetLong()); break;
        case VariantType::UNSIGNED_SHORT: head(); out += std::to_string(GetUnsignedShort()); break;
        case VariantType::UNSIGNED_INT: head(); out += std::to_string(GetUnsignedInt()); break;
        case VariantType::UNSIGNED_LONG: head(); out += std::to_string(GetUnsignedLong()); break;
        // The library's own number text (its shortest form, null for NaN).
        case VariantType::FLOAT: head(); out += json_dump(nlohmann::json(static_cast<double>(GetFloat()))); break;
        case VariantType::DOUBLE: head(); out += json_dump(nlohmann::json(GetDouble())); break;
        // Raw string bytes are decoded and re-encoded, so malformed bytes reach the reply as
        // U+FFFD instead of invalid UTF-8.
        case VariantType::STRING: head(); append_json_string(out, utf8(utf8_to_wide(string_))); break;
        case VariantType::WSTRING: head(); append_json_string(out, utf8(wstring_)); break;
        case VariantType::VARIANT_MAP: {
            head();
            out += '{';
            bool first = true;
            // Iterates a sorted copy keyed by child name, so the text matches the tree's key
            // order.
            for (const auto& [child_name, child] : children_by_name(children_)) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, child_name);
                out += ':';
                // Each child is written under its name as a full object with its own name, type
                // and value.
                child->AppendJson(out, child->Name());
            }
            out += '}';
            break;
        }
        default: {
            nlohmann::json value = nlohmann::json::object();
            ToJsonValue(value, name);
            out += json_dump(value);
            // Returns early because json_dump has already written the closing brace of the whole
            // object.
            return;
        }
    }
    out += '}';
}

std::string Variant::MapJsonUtf8(const VariantMap& map, const std::wstring& name) {
    auto named = children_by_name(map);
    // The map's own name, written among its children; null marks it.
    if (!map.empty()) named["name"] = nullptr;
    // std::map ordering places the "name" entry among the sorted children, and it replaces any
    // child named "name". An empty map gives "{}" with no name.
    std::string out = "{";
    bool first = true;
    for (const auto& [child_name, child] : named) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, child_name);
        out += ':';
        // The null entry writes the given name as a plain string.
        if (child) child->AppendJson(out, child->Name());
        else append_json_string(out, utf8(name));
    }
    out += '}';
    return out;
}

int Variant::ToJsonText(std::wstring& out, const std::wstring& name_override) const {
    // Only the map case uses this resolved name. The other path passes name_override, and
    // AppendJson falls back to name_ itself.
    const std::wstring& name = name_override.empty() ? name_ : name_override;
    if (Is(VariantType::VARIANT_MAP)) {
        // The children are written as the top-level object with the name among them, whereas
        // AppendJson nests them under "value".
        out = utf8_to_wide(MapJsonUtf8(children_, name));
        return 0;
    }
    std::string text;
    AppendJson(text, name_override);
    // Always 0; the text is built as UTF-8 and converted once.
    out = utf8_to_wide(text);
    return 0;
}

std::shared_ptr<Variant> make_variant_int(int value) { return std::make_shared<Variant>(value); }
std::shared_ptr<Variant> make_variant_char(char value) { return std::make_shared<Variant>(value); }
std::shared_ptr<Variant> make_variant_int2(int2 value) { return std::make_shared<Variant>(value); }
// Resolves to the Variant(short) constructor, so the result is tagged KEY_CODE.
std::shared_ptr<Variant> make_variant_short(short value) { return std::make_shared<Variant>(value); }

std::wstring variant_type_name(int code) {
    // An unknown code logs an error and returns the fixed invalid-type name.
    if (const wchar_t* name = lookup_type_name(code)) return name;
    log_wide(Error, L"Invalid Variant Type");
    return kInvalidTypeName;
}

int variant_type_from_name(const std::wstring& name) {
    // Requires an exact, case-sensitive match against the table; returns -1 with an error logged
    // when none matches.
    for (const auto& entry : kTypeNames)
        if (name == entry.name) return static_cast<int>(entry.type);
    log_wide(Error, L"Invalid Variant Type");
    return -1;
}

std::shared_ptr<VariantMap> copy_named(const VariantMap& map) {
    auto copy = std::make_shared<VariantMap>();
    // Each value is copied with its own name, and the new map reuses the source's keys.
    for (const auto& [key, value] : map) copy->emplace(key, Variant(value, value.Name()));
    return copy;
}

}  // namespace vantle
