#pragma once
// Tagged value passed through verbs, events and frame-source metadata, and
// its JSON form for clients.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vantle {

// The type field is a plain 32-bit code; codes outside the named set (10, 18,
// 1003, ...) may be held but have no name and write no JSON.
enum class VariantType : std::int32_t {
    BOOLEAN = 0,
    CHAR = 1,
    SHORT = 2,
    UNSIGNED_SHORT = 3,
    INT = 4,
    UNSIGNED_INT = 5,
    LONG = 6,
    UNSIGNED_LONG = 7,
    FLOAT = 8,
    DOUBLE = 9,
    EMPTY = 10,  // no value yet; unnamed
    INT2 = 11,
    INT3 = 12,
    INT4 = 13,
    FLOAT2 = 14,
    FLOAT3 = 15,
    FLOAT4 = 16,
    FLOAT4X4 = 17,
    KEY_CODE = 18,  // 16-bit key code of keyboard events; unnamed
    STRING = 1001,
    WSTRING = 1002,
    VARIANT_MAP = 1004,
};

struct int2 { std::int32_t x, y; };
struct int3 { std::int32_t x, y, z; };
struct int4 { std::int32_t x, y, z, w; };
struct float2 { float x, y; };
struct float3 { float x, y, z; };
struct float4 { float x, y, z, w; };
// Row order: m[0] is _11, m[1] is _12, ... m[15] is _44.
struct float4x4 { float m[16]; };

class Variant;
// Ordered by the key; a child's own name is separate from its key.
using VariantMap = std::map<std::wstring, Variant>;

class Variant {
public:
    static constexpr std::size_t kStorageBytes = 64;

    // An empty Variant named "value" (code EMPTY until a value is set).
    Variant();
    // An empty Variant with the given name.
    static Variant Empty(std::wstring name);

    Variant(bool value, std::wstring name = L"value");
    Variant(char value, std::wstring name = L"value");
    Variant(int value, std::wstring name = L"value");
    Variant(unsigned int value, std::wstring name = L"value");
    Variant(float value, std::wstring name = L"value");
    Variant(double value, std::wstring name = L"value");
    Variant(int2 value, std::wstring name = L"value");
    Variant(short value, std::wstring name = L"value");  // code 18
    Variant(std::string value, std::wstring name = L"value");
    // Without it a string literal would convert to bool.
    Variant(const char* value, std::wstring name = L"value");
    Variant(std::wstring value, std::wstring name = L"value");
    Variant(const wchar_t* value, std::wstring name = L"value");
    Variant(const VariantMap& value, std::wstring name = L"value");
    // A copy under another name.
    Variant(const Variant& other, std::wstring name);
    // The copy constructor keeps the name, so copied maps keep their
    // children's names.
    Variant(const Variant& other);
    // A move is not a copy: it keeps the name, so Variants moved into
    // containers keep theirs.
    Variant(Variant&& other) noexcept;
    // Both assignments keep the source's name, like Assign.
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    virtual ~Variant();

    bool SetBool(bool value);
    bool SetChar(char value);
    bool SetSignedShort(std::int16_t value);  // SHORT
    bool SetUnsignedShort(std::uint16_t value);
    bool SetInt(std::int32_t value);
    bool SetUnsignedInt(std::uint32_t value);
    bool SetLong(std::int32_t value);
    bool SetUnsignedLong(std::uint32_t value);
    bool SetFloat(float value);
    bool SetDouble(double value);
    bool SetInt2(int2 value);
    bool SetInt3(int3 value);
    bool SetInt4(int4 value);
    bool SetFloat2(float2 value);
    bool SetFloat3(float3 value);
    bool SetFloat4(float4 value);
    bool SetFloat4x4(const float4x4& value);
    bool SetShort(std::int16_t value);  // code 18
    bool SetString(std::string value);
    bool SetWString(std::wstring value);
    bool SetMap(const VariantMap& value);

    // Copies other's value and name; a scalar copies only other's size bytes.
    bool Assign(const Variant& other);

    VariantType Type() const { return static_cast<VariantType>(type_); }
    std::int32_t TypeCode() const { return type_; }
    bool Is(VariantType t) const { return type_ == static_cast<std::int32_t>(t); }
    std::uint64_t Size() const { return size_; }
    const std::wstring& Name() const { return name_; }
    void SetName(std::wstring name) { name_ = std::move(name); }
    // Inline storage once a scalar or vector value is set, else null.
    const void* ValuePointer() const { return has_value_ ? storage_ : nullptr; }

    // Scalar and vector getters read the inline storage at their own width,
    // whatever the code; check Type() first where it matters.
    bool GetBool() const;
    char GetChar() const;
    std::int16_t GetSignedShort() const;
    std::uint16_t GetUnsignedShort() const;
    std::int32_t GetInt() const;
    std::uint32_t GetUnsignedInt() const;
    std::int32_t GetLong() const;
    std::uint32_t GetUnsignedLong() const;
    float GetFloat() const;
    double GetDouble() const;
    int2 GetInt2() const;
    int3 GetInt3() const;
    int4 GetInt4() const;
    float2 GetFloat2() const;
    float3 GetFloat3() const;
    float4 GetFloat4() const;
    float4x4 GetFloat4x4() const;
    std::int16_t GetShort() const;  // code 18
    const std::string& GetString() const { return string_; }
    const std::wstring& GetWString() const { return wstring_; }
    const VariantMap& GetMap() const { return children_; }
    VariantMap& GetMap() { return children_; }

    // Writes "name", "type" and "value" into target (an object); an unnamed
    // code writes nothing. Always 0.
    int ToJsonValue(nlohmann::json& target, const std::wstring& name_override = L"") const;
    // Compact text. A map writes its children at top level plus "name". Always 0.
    int ToJsonText(std::wstring& out, const std::wstring& name_override = L"") const;
    // ToJsonText of a map of that name, in UTF-8, without a copy of the map.
    static std::string MapJsonUtf8(const VariantMap& map, const std::wstring& name);
    // ToJsonValue's object, as text, added to `out`.
    void AppendJson(std::string& out, const std::wstring& name) const;

private:
    void set_scalar(VariantType type, const void* value, std::size_t size);
    // A string or map replaces a scalar: no inline value is left behind.
    void clear_scalar();
    template <class T>
    T read() const;

    std::int32_t type_ = static_cast<std::int32_t>(VariantType::EMPTY);
    bool has_value_ = false;
    std::string string_;
    std::wstring wstring_;
    VariantMap children_;
    std::uint64_t size_ = 0;
    alignas(8) unsigned char storage_[kStorageBytes];
    std::wstring name_ = L"value";
};

// Shared payloads for input events, named "value".
std::shared_ptr<Variant> make_variant_int(int value);
std::shared_ptr<Variant> make_variant_char(char value);
std::shared_ptr<Variant> make_variant_int2(int2 value);
std::shared_ptr<Variant> make_variant_short(short value);

// "INVALID VARIANT TYPE" (and an Error log line) for a code without a name.
std::wstring variant_type_name(int code);
// Exact, case-sensitive; -1 (and an Error log line) for an unknown name.
int variant_type_from_name(const std::wstring& name);

// A shared copy of the map; its children keep their names.
std::shared_ptr<VariantMap> copy_named(const VariantMap& map);

}  // namespace vantle
