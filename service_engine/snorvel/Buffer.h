#pragma once
// A GPU buffer of a fixed byte size.
#include <cstdint>

namespace vantle {

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::int32_t size) : size_(size) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    virtual ~Buffer() = default;
    virtual std::uint32_t* GetHandle() = 0;

    std::int32_t GetSize() const { return size_; }

protected:
    std::int32_t size_ = 0;
};

}  // namespace vantle
