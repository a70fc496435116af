#pragma once
// One picture handed back to a caller: requested on any thread, taken in one
// PresentFrame and delivered in the next PrepareFrame. The callback always
// runs outside the lock, so it may ask for the next picture at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vantle {

class Image;
using ReadbackCallback = std::function<void(std::shared_ptr<Image>)>;

class ReadbackState {
public:
    enum State : std::int32_t { Idle = 0, Armed = 1, Ready = 2 };

    // False while a request is armed or ready; the first one stays in force.
    bool Request(ReadbackCallback callback, std::wstring place);
    // The pixel test reads what the last request named; `fallback` before
    // any request named a place.
    void ArmTest(const std::wstring& fallback);
    // The place to read when a request is armed.
    bool ArmedPlace(std::wstring& place);
    // An empty image ends the request too, so nobody waits for ever.
    void Fill(std::shared_ptr<Image> image);

    struct Delivery {
        ReadbackCallback callback;
        std::shared_ptr<Image> image;
        bool test = false;
    };
    // Takes a ready picture out and returns to idle.
    bool Take(Delivery& delivery);

    // The source path last seen by RenderFrame; true when `path` is new.
    bool SeeSource(const std::wstring& path);

private:
    std::mutex mutex_;
    State state_ = Idle;
    std::wstring place_;
    std::shared_ptr<Image> image_;
    ReadbackCallback callback_;
    bool test_ = false;
    std::wstring seen_path_;
};

}  // namespace vantle
