/*
 * Moves one read-back through Idle, Armed and Ready under one mutex. Request or ArmTest arms it,
 * ArmedPlace gives the render side the place, Fill makes it Ready, and Take hands out the
 * callback, image and test flag and returns it to Idle.
 */
#include "service_engine/snorvel/renderer/ReadbackState.h"

#include <utility>

#include "service_engine/pictures/Image.h"

namespace vantle {

bool ReadbackState::Request(ReadbackCallback callback, std::wstring place) {
    std::lock_guard lock(mutex_);
    if (state_ != Idle) return false;
    callback_ = std::move(callback);
    place_ = std::move(place);
    state_ = Armed;
    return true;
}

void ReadbackState::ArmTest(const std::wstring& fallback) {
    std::lock_guard lock(mutex_);
    test_ = true;
    if (place_.empty()) place_ = fallback;
    // When idle, a test arms without a callback. During a request it rides along, and Take reports
    // it with that request's picture.
    if (state_ == Idle) state_ = Armed;
}

bool ReadbackState::ArmedPlace(std::wstring& place) {
    std::lock_guard lock(mutex_);
    if (state_ != Armed) return false;
    place = place_;
    return true;
}

void ReadbackState::Fill(std::shared_ptr<Image> image) {
    std::lock_guard lock(mutex_);
    // A fill arriving with nothing armed is dropped.
    if (state_ != Armed) return;
    image_ = std::move(image);
    state_ = Ready;
}

bool ReadbackState::Take(Delivery& delivery) {
    std::lock_guard lock(mutex_);
    if (state_ != Ready) return false;
    delivery.callback = std::exchange(callback_, nullptr);
    delivery.image = std::exchange(image_, nullptr);
    delivery.test = std::exchange(test_, false);
    state_ = Idle;
    return true;
}

bool ReadbackState::SeeSource(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    if (path == seen_path_) return false;
    seen_path_ = path;
    return true;
}

}  // namespace vantle
